// The command-line program: the options, the inputs they name, one pass of
// the analysis over every zone, and the outputs.
#ifndef ORVANTIS_CLI_COMMAND_LINE_H
#define ORVANTIS_CLI_COMMAND_LINE_H

namespace cli {

// Runs the command line `argv` (argv[0] the program) and returns the exit
// code: 0 success, 1 the run could not be done, 2 a usage error.
int run_command_line(int argc, const char* const* argv);

} // namespace cli

#endif
