// The command line's two kinds of failure, one exit code each: a command
// line that cannot be run as given, and a run that cannot be done. The
// readers' raster::InputError is a run error too; so is every output's
// OutputError, which is one, whether the command line or a GDAL writer
// (writers/) throws it.
#ifndef ORVANTIS_CLI_ERRORS_H
#define ORVANTIS_CLI_ERRORS_H

#include <stdexcept>

namespace cli {

// A command line that cannot be run as given (exit code 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A run that cannot be done with these files (exit code 1): the message
// names the file and what is wrong.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An output that cannot be written: the message names the file and the reason.
struct OutputError : RunError {
    using RunError::RunError;
};

} // namespace cli

#endif
