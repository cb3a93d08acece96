#include "output_file.h"

#include "platform.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace cli {

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    // A new file of a name no other file has, in text mode (CR LF on Windows,
    // as the dialogue's report): nothing already there is written through.
    file_ = platform::create_temporary_file(path_, ".tmp", temporary_path_);
    if (file_ == nullptr)
        throw OutputError("cannot write " + path_ + ": " + std::strerror(errno));
    temporary_exists_ = true;
}

OutputFile::~OutputFile()
{
    if (file_ != nullptr)
        std::fclose(file_);
    if (temporary_exists_) {
        platform::remove_file(temporary_path_);
        platform::forget_temporary_file(temporary_path_);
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

void OutputFile::fail(const std::string& reason)
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    platform::remove_file(temporary_path_);
    platform::forget_temporary_file(temporary_path_);
    temporary_exists_ = false;
    throw OutputError("cannot write " + path_ + ": " + reason);
}

void OutputFile::close()
{
    if (file_ == nullptr)
        return;
    if (!failed_ && std::fflush(file_) != 0) {
        failed_ = true;
        error_ = errno;
    }
    const bool closed = std::fclose(file_) == 0;
    const int close_error = errno;
    file_ = nullptr;
    if (failed_)
        fail(std::strerror(error_));
    if (!closed)
        fail(std::strerror(close_error));
    std::error_code ignored;
    if (std::filesystem::is_directory(path_, ignored))
        fail("a folder has that name");
}

void OutputFile::commit()
{
    close();
    std::string reason;
    if (!platform::rename_replacing(temporary_path_, path_, reason))
        fail(reason);
    temporary_exists_ = false;
    platform::forget_temporary_file(temporary_path_);
}

} // namespace cli
