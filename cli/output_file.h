// A file written whole or not at all: the writing goes to a temporary file
// beside it, which takes the file's name only once it is complete. A run
// that stops before leaves any earlier file of that name as it was.
#ifndef ORVANTIS_CLI_OUTPUT_FILE_H
#define ORVANTIS_CLI_OUTPUT_FILE_H

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cli {

// An output that cannot be written: the message names the file and the reason.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // Creates the temporary file; throws OutputError.
    explicit OutputFile(std::string path);
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }

    // Writes bytes; a failure is remembered and reported by commit().
    void write(std::string_view bytes);

    // Flushes and closes the temporary file, and makes sure that the final
    // name can be taken; throws OutputError, the temporary file removed.
    // Closing every output before committing any keeps a failure of one
    // from leaving the others behind.
    void close();

    // Closes the temporary file if still open and gives it the final name;
    // throws OutputError, the temporary file removed.
    void commit();

private:
    [[noreturn]] void fail(const std::string& reason);

    std::string path_;
    std::string temporary_path_;
    std::FILE* file_ = nullptr;
    bool temporary_exists_ = false;
    bool failed_ = false;
    int error_ = 0;
};

} // namespace cli

#endif
