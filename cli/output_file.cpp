#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cli {

namespace fs = std::filesystem;

OutputFile::OutputFile(std::string path) : path_(std::move(path)), target_(platform::output_place(path_))
{
    if (!target_.refusal.empty())
        throw OutputError("cannot write " + path_ + ": " + target_.refusal);
    if (target_.in_place) {
        file_ = platform::open_in_place(target_.path);
        if (file_ == nullptr)
            throw OutputError("cannot write " + path_ + ": " + platform::error_text(errno));
        return;
    }
    // A new file of a name no other file has, in text mode (CR LF on Windows,
    // as the dialogue's report): nothing already there is written through.
    // The part the temporary name adds: ".<process>-<serial>.tmp".
    constexpr std::size_t temporary_room = 32;
    file_ = platform::create_temporary_file(platform::temporary_prefix(target_.path, temporary_room), ".tmp", temporary_path_);
    if (file_ == nullptr)
        throw OutputError("cannot write " + path_ + ": " + platform::error_text(errno));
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
    if (bytes.empty())
        return;
    if (file_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        fail(platform::error_text(file_ == nullptr ? EBADF : errno));
}

void OutputFile::fail(const std::string& reason)
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (temporary_exists_) {
        platform::remove_file(temporary_path_);
        platform::forget_temporary_file(temporary_path_);
        temporary_exists_ = false;
    }
    throw OutputError("cannot write " + path_ + ": " + reason);
}

void OutputFile::close()
{
    if (file_ == nullptr)
        return;
    const bool flushed = std::fflush(file_) == 0;
    const int flush_error = errno;
    const bool closed = std::fclose(file_) == 0;
    const int close_error = errno;
    file_ = nullptr;
    if (!flushed)
        fail(platform::error_text(flush_error));
    if (!closed)
        fail(platform::error_text(close_error));
    std::error_code ignored;
    if (!target_.in_place && fs::is_directory(target_.path, ignored))
        fail("a folder has that name");
}

void OutputFile::commit()
{
    close();
    if (target_.in_place)
        return;
    std::string reason;
    if (!platform::rename_replacing(temporary_path_, target_.path, reason))
        fail(reason);
    temporary_exists_ = false;
    platform::forget_temporary_file(temporary_path_);
}

} // namespace cli
