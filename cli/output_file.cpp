#include "output_file.h"

#include "platform.h"

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

std::string cannot_write(const std::string& path, const std::string& reason)
{
    return "cannot write " + path + ": " + reason;
}

} // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    // A new file of a name no other file has, in text mode (CR LF on Windows,
    // as the dialogue's report): nothing already there is written through.
    file_ = platform::create_temporary_file(path_, ".tmp", temporary_path_);
    if (file_ == nullptr)
        throw OutputError(cannot_write(path_, std::strerror(errno)));
}

OutputFile::~OutputFile()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        platform::remove_file(temporary_path_);
        platform::forget_temporary_file();
    }
}

void OutputFile::write(std::string_view bytes)
{
    if (failed_ || bytes.empty())
        return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        failed_ = true;
        error_ = errno;
    }
}

void OutputFile::commit()
{
    if (!failed_ && std::fflush(file_) != 0) {
        failed_ = true;
        error_ = errno;
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    std::string reason;
    if (failed_)
        reason = std::strerror(error_);
    else if (!closed)
        reason = std::strerror(errno);
    else if (platform::rename_replacing(temporary_path_, path_, reason)) {
        platform::forget_temporary_file();
        return;
    }
    platform::remove_file(temporary_path_);
    platform::forget_temporary_file();
    throw OutputError(cannot_write(path_, reason));
}

} // namespace cli
