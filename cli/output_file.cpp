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

OutputFile::OutputFile(std::string path) : path_(std::move(path)), temporary_path_(path_ + ".tmp")
{
    // Text: Windows gets its CR LF line ends, as the dialogue's report does.
    file_ = std::fopen(temporary_path_.c_str(), "w");
    if (file_ == nullptr)
        throw OutputError(cannot_write(path_, std::strerror(errno)));
}

OutputFile::~OutputFile()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        std::remove(temporary_path_.c_str());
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
    else if (platform::rename_replacing(temporary_path_, path_, reason))
        return;
    std::remove(temporary_path_.c_str());
    throw OutputError(cannot_write(path_, reason));
}

} // namespace cli
