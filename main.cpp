// orvantis_gauge: the dialogue without arguments, the command line with them.
//
// The two front ends are sibling programs over one engine: neither includes
// the other, and this file alone chooses between them.
#include "command_line.h"
#include "orvantis_gauge.h"
#include "platform.h"

int main(int argc, char** argv)
{
    platform::guard_standard_streams();
    platform::stop_on_signals();
    if (argc > 1)
        return cli::run_command_line(argc, argv);
    return run_dialogue();
}
