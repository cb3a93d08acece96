// A file written whole or not at all: the writing goes to a temporary file
// beside it, which takes the file's name only once it is complete. A run
// that stops before leaves any earlier file of that name as it was.
//
// A name that is a symbolic link stands for the file the link leads to: that
// file is replaced (its temporary file made in its folder) and the link
// stays. A name that is no regular file (a device, a FIFO, /dev/stdout) is
// written where it is, every write checked.
#ifndef ORVANTIS_CLI_OUTPUT_FILE_H
#define ORVANTIS_CLI_OUTPUT_FILE_H

#include "errors.h"
#include "platform.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cli {

// An output of a run in two steps, so that every output is complete before
// any takes its name: close() ends and checks the writing, commit() gives
// the name as one of `changes`, those of every output of the run, undone
// together when one fails. Both throw OutputError, the output's temporary
// files removed.
class PendingOutput {
public:
    virtual ~PendingOutput() = default;
    virtual void close() = 0;
    virtual void commit(platform::NameChanges& changes) = 0;
};

class OutputFile final : public PendingOutput {
public:
    // Creates the temporary file; throws OutputError.
    explicit OutputFile(std::string path);
    ~OutputFile() override = default; // the temporary file removed unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }

    // Writes bytes; throws OutputError at the first failure (a run that
    // cannot write its grid stops at once), the temporary file removed.
    void write(std::string_view bytes);

    // Flushes and closes the temporary file, and makes sure that the final
    // name can be taken; throws OutputError, the temporary file removed.
    void close() override;

    // Closes the temporary file if still open and gives it the final name;
    // throws OutputError, the temporary file removed.
    void commit(platform::NameChanges& changes) override;

private:
    [[noreturn]] void fail(const std::string& reason);
    std::FILE* stream() const; // null once closed

    std::string path_;      // as the user named it, for messages
    platform::OutputPlace target_;
    platform::TemporaryFile temporary_; // unless written in place
    platform::File in_place_;           // a device or FIFO written where it is
};

} // namespace cli

#endif
