// The command line with the GIS formats, read and written through GDAL: the
// program orvantis_gauge hands its runs on such files to this one.
#include "command_line.h"
#include "platform.h"

int main(int argc, char** argv)
{
    // Handed over by exec, the run has lost orvantis_gauge's signal handlers.
    platform::guard_standard_streams();
    platform::stop_on_signals();
    return cli::run_command_line(argc, argv);
}
