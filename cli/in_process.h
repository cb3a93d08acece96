// The command line run from within another program (the Python module):
// its results returned instead of written, and the checks of its figures
// applied to an analysis of inputs that the caller opened.
#ifndef ORVANTIS_CLI_IN_PROCESS_H
#define ORVANTIS_CLI_IN_PROCESS_H

#include "inputs.h"
#include "options.h"
#include "results.h"
#include "zone_analysis.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A command line that failed in command_line_results: its exit code, and
// the messages it wrote on standard error.
struct CommandLineFailure : std::runtime_error {
    CommandLineFailure(int code, const std::string& messages) : std::runtime_error(messages), exit_code(code) {}
    int exit_code;
};

// Runs the command line `arguments` (without the program's name) in this
// process and returns what it would write on standard output; throws
// CommandLineFailure. Its warnings still go to standard error.
std::string command_line_results(const std::vector<std::string>& arguments);

// The figures of every zone of `analysis` of `inputs`, checked as the
// command line checks them: throws RunError when they must not be used
// (cells without an elevation that the surface needs, no zone, elevations
// beyond the precision or the range of numbers).
RunResults checked_results(const Options& options, const Inputs& inputs, const zones::Analysis& analysis);

} // namespace cli

#endif
