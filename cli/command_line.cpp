#include "command_line.h"

#include "inputs.h"
#include "options.h"

#include <iostream>

namespace cli {

int run_command_line(int argc, const char* const* argv)
{
    const ParsedCommandLine parsed = parse_command_line(argc, argv, std::cout, std::cerr);
    if (!parsed.options)
        return parsed.exit_code;
    try {
        check_command_line(*parsed.options);
    } catch (const UsageError& error) {
        write_usage_error(std::cerr, error.what());
        return exit_usage;
    }
    std::cerr << "orvantis_gauge: the measurement from the command line is not in this build yet\n";
    return exit_run_failed;
}

} // namespace cli
