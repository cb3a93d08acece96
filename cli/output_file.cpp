/*
 * Sends an output's bytes to a temporary file, or straight to a target that is written in place.
 * The constructor opens one of the two, write() and close() use whichever is open, and commit()
 * renames the temporary one. A failure after opening goes through fail(), which drops both and
 * throws.
 */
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
        in_place_.reset(platform::open_in_place(target_.path));
        if (!in_place_)
            throw OutputError("cannot write " + path_ + ": " + platform::error_text(errno));
        return;
    }
    // A new file of a name no other file has, in text mode (CR LF on Windows,
    // as the dialogue's report): nothing already there is written through.
    // The part the temporary name adds: ".<process>-<serial>.tmp".
    constexpr std::size_t temporary_room = 32;
    if (!temporary_.create(platform::temporary_prefix(target_.path, temporary_room), ".tmp"))
        throw OutputError("cannot write " + path_ + ": " + platform::error_text(errno));
}

std::FILE* OutputFile::stream() const
{
    return target_.in_place ? in_place_.get() : temporary_.get();
}

void OutputFile::write(std::string_view bytes)
{
    if (bytes.empty())
        return;
    std::FILE* const file = stream();
    // No call has failed when the stream is null, so errno would be stale; EBADF stands for it.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        fail(platform::error_text(file == nullptr ? EBADF : errno));
}

void OutputFile::fail(const std::string& reason)
{
    in_place_.reset();
    temporary_.discard();
    throw OutputError("cannot write " + path_ + ": " + reason);
}

void OutputFile::close()
{
    // Makes a second call harmless: commit() closes again after the run's own close().
    if (stream() == nullptr)
        return;
    const bool closed = target_.in_place ? platform::close_checked(in_place_.release()) : temporary_.close();
    if (!closed)
        fail(platform::error_text(errno));
    std::error_code ignored;
    // Found here, before any output is renamed. A query that fails counts as no folder.
    if (!target_.in_place && fs::is_directory(target_.path, ignored))
        fail("a folder has that name");
}

void OutputFile::commit(platform::NameChanges& changes)
{
    close();
    if (target_.in_place)
        return;
    std::string reason;
    if (!temporary_.rename_to(target_.path, changes, reason))
        fail(reason);
}

} // namespace cli
