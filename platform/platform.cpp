// Platform layer: paths, console input and the key wait (see platform.h).
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/syscall.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif
#endif

namespace platform {

namespace {

// What a signal handler may need, set beforehand: the native paths of the
// temporary files while they exist (a run writes a few outputs at most), and
// the terminal as the key wait found it while the wait has changed it.
struct TemporaryRecord {
    // A fixed array, so that the signal handler can read the path without allocating. The creators
    // refuse a native path of 4096 bytes or more, which leaves room for the closing null.
    char native[4096];
    // Set last, once the path and any descriptor are in place, and cleared last. A record whose
    // flag is 0 is free, and its other fields mean nothing.
    volatile std::sig_atomic_t exists;
    int folder = -1; // a descriptor of a temporary folder, -1 for a file
};
// One slot for each temporary file or folder that exists at the same time. When all eight are
// taken, the next creation fails with EMFILE.
TemporaryRecord temporaries[8];
bool standard_output_closed = false;
#ifndef _WIN32
// Valid only while terminal_changed is not 0: read_console_key fills it before it raises the flag.
termios terminal_found{};
volatile std::sig_atomic_t terminal_changed = 0;
#endif

constexpr int stop_signals[] = {
    SIGINT, SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
#ifdef SIGPIPE
    SIGPIPE,
#endif
};

// While a StopSignalsWait exists: the stop signal that came meanwhile, 0 for none.
std::atomic<int> stop_signals_waiting{0};
// Holds one signal, not a queue: a later one replaces an earlier one.
std::atomic<int> waiting_stop_signal{0};
// An atomic that used a lock could hang the run, if the handler interrupted the very code that
// held the lock.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets it");

// Ends the run as the signal would have, after removing the temporary files and putting the
// terminal back. Inside a StopSignalsWait it only notes the signal, and that object's destructor
// calls this function again to finish the work.
extern "C" void on_stop_signal(int signal_number)
{
    // Only async-signal-safe calls here.
    if (stop_signals_waiting.load() != 0) {
        waiting_stop_signal.store(signal_number);
#ifdef _WIN32
        std::signal(signal_number, on_stop_signal); // the system put the default back
#endif
        return;
    }
    // Done before the signal is raised again, since nothing of this process runs after that.
    remove_temporary_files();
#ifndef _WIN32
    if (terminal_changed != 0)
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal_found);
#endif
    // With the default action back, raising the signal ends the process by that signal, so a
    // parent such as a shell sees the true cause and not an ordinary exit code.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

#ifdef _WIN32
// Turns a system error into an errno value, so that callers can use the same tests on each
// platform. The retry loops rely on EEXIST for a name already taken. Anything not listed becomes
// EINVAL.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EINVAL;
    }
}

// Creates `native` only when no file of that name exists, as a text-mode stream.
std::FILE* create_new(const std::string& native)
{
    // CREATE_NEW makes the existence check and the creation one step. FILE_SHARE_DELETE lets
    // remove_temporary_files delete the file by its name while this stream still has it open.
    const HANDLE handle = CreateFileA(native.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    // From here the descriptor owns the handle: the later failure path closes the descriptor
    // alone, while a failure of this very call must still close the handle.
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
    if (descriptor < 0) {
        CloseHandle(handle);
        DeleteFileA(native.c_str());
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* const file = _fdopen(descriptor, "w");
    if (file == nullptr) {
        _close(descriptor);
        DeleteFileA(native.c_str());
    }
    return file;
}

unsigned long process_id()
{
    return GetCurrentProcessId();
}
#else
std::FILE* create_new(const std::string& native)
{
    // O_EXCL makes the call fail with EEXIST when the name is taken, even by a dangling link, so
    // no existing file is ever opened here. The process umask narrows the 0666.
    const int descriptor = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return nullptr;
    std::FILE* const file = fdopen(descriptor, "w");
    if (file == nullptr) {
        // close and unlink may change errno, and the caller must learn why fdopen failed.
        const int reason = errno;
        close(descriptor);
        unlink(native.c_str());
        errno = reason;
    }
    return file;
}

unsigned long process_id()
{
    return static_cast<unsigned long>(getpid());
}

// Holds back the stop signals while the temporary file and its record
// change together.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : stop_signals)
            sigaddset(&held, signal_number);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    // Puts back the mask that was found rather than unblocking the signals, so a caller that had
    // already blocked them keeps them blocked. A signal that arrived meanwhile is delivered at
    // this point.
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_{};
};
#endif

// Finds a slot without claiming it: the slot stays free until the caller sets its flag, so a
// creation that fails has nothing to give back.
TemporaryRecord* free_record()
{
    for (TemporaryRecord& candidate : temporaries)
        if (candidate.exists == 0)
            return &candidate;
    return nullptr;
}

} // namespace

// Tries names of the form prefix.process-serial followed by the suffix. With prefix "out.txt",
// process 4321, serial 0 and suffix ".tmp" the name is "out.txt.4321-0.tmp". A taken name moves on
// to the next serial, up to 1000 times, and any other error stops at once. `created` is set only
// on success, in the program's own path form.
std::FILE* create_temporary_file(const std::string& prefix, const std::string& suffix, std::string& created)
{
    static unsigned long serial = 0;
    TemporaryRecord* const record = free_record();
    if (record == nullptr) {
        errno = EMFILE;
        return nullptr;
    }
    const std::string unique_start = prefix + "." + std::to_string(process_id()) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string path = unique_start + std::to_string(serial++) + suffix;
        const std::string native = native_path(path);
        if (native.size() >= sizeof record->native) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        // The path goes in before the file exists, so that the flag alone is left to set once the
        // creation succeeds.
        std::memcpy(record->native, native.c_str(), native.size() + 1);
#ifndef _WIN32
        // Covers both the creation and the flag. A stop signal between the two would otherwise end
        // the run with a file on disk that no record knows.
        const SignalsHeld held;
#endif
        std::FILE* const file = create_new(native);
        if (file != nullptr) {
            record->exists = 1;
            created = path;
            return file;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

// Only drops the record; the file itself is left as it is. The path is converted in the same way
// as at creation, so it must be spelled as it was given back then.
void forget_temporary_file(const std::string& created)
{
    const std::string native = native_path(created);
    for (TemporaryRecord& record : temporaries)
        if (record.exists != 0 && native == record.native)
            record.exists = 0;
}

namespace {

// Empties and removes the folder of `record`, through the descriptor it
// holds: async-signal-safe, nothing allocated, no descriptor opened.
void remove_folder(TemporaryRecord& record)
{
#if defined(__linux__)
    // Static, so that it takes nothing from the stack the handler runs on, and aligned for the
    // 8-byte fields of the entries.
    alignas(8) static char entries[4096];
    for (;;) {
        // Each pass starts again from the first entry, because deleting while reading may make the
        // system skip some. The loop ends on a pass that removes nothing. unlinkat without flags
        // does not remove a subfolder, so one that stays behind cannot keep the loop going.
        lseek(record.folder, 0, SEEK_SET);
        const long got = syscall(SYS_getdents64, record.folder, entries, sizeof entries);
        bool removed = false;
        for (long offset = 0; offset < got;) {
            // struct linux_dirent64: inode (8), offset (8), length (2), type (1), name.
            unsigned short length = 0;
            // The name follows the fixed fields: 8 + 8 bytes bring us to the length at 16, its 2
            // bytes to the type at 18, and that one byte to the name at 19.
            std::memcpy(&length, entries + offset + 16, sizeof length);
            const char* const name = entries + offset + 19;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                removed = unlinkat(record.folder, name, 0) == 0 || removed;
            offset += length;
        }
        if (got <= 0 || !removed)
            break;
    }
#endif
#ifndef _WIN32
    // Takes effect only on a folder that is empty by now.
    rmdir(record.native);
    close(record.folder);
#endif
    record.folder = -1;
}

} // namespace

// Runs inside the signal handler as well, so it must keep to calls that are allowed there. It
// deletes by name and does not close the streams that are still open on these files.
void remove_temporary_files()
{
    for (TemporaryRecord& record : temporaries) {
        if (record.exists == 0)
            continue;
        if (record.folder >= 0) {
            remove_folder(record);
        } else {
#ifdef _WIN32
            DeleteFileA(record.native);
#else
            unlink(record.native);
#endif
        }
        // A second call, or a later stop signal, then passes this record over.
        record.exists = 0;
    }
}

// Makes a folder with a unique name and hands back its native path, which remove_temporary_folder
// compares as it stands, without converting it. Where folders are not supported it fails with
// ENOSYS.
bool create_temporary_folder(const std::string& prefix, std::string& created)
{
#ifdef _WIN32
    (void)prefix;
    (void)created;
    errno = ENOSYS;
    return false;
#else
    TemporaryRecord* const record = free_record();
    if (record == nullptr) {
        errno = EMFILE;
        return false;
    }
    // mkdtemp overwrites the six X in place, so the length checked below is already the final one.
    std::string pattern = native_path(prefix) + "XXXXXX";
    if (pattern.size() >= sizeof record->native) {
        errno = ENAMETOOLONG;
        return false;
    }
    const SignalsHeld held;
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    // Opened now and kept, because remove_folder must be able to empty the folder from a signal
    // handler without opening anything.
    const int folder = open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const int reason = errno;
        rmdir(pattern.c_str());
        errno = reason;
        return false;
    }
    std::memcpy(record->native, pattern.c_str(), pattern.size() + 1);
    record->folder = folder;
    record->exists = 1;
    created = pattern;
    return true;
#endif
}

// Removes the folder together with the files directly in it. A path that matches no recorded
// folder does nothing.
void remove_temporary_folder(const std::string& created)
{
#ifndef _WIN32
    const SignalsHeld held;
    for (TemporaryRecord& record : temporaries)
        if (record.exists != 0 && record.folder >= 0 && created == record.native) {
            remove_folder(record);
            record.exists = 0;
        }
#else
    (void)created;
#endif
}

namespace {

namespace fs = std::filesystem;

// A bare name has an empty parent path, which system calls do not accept as a folder: "a.txt"
// gives "." and "d/a.txt" gives "d".
fs::path folder_of(const fs::path& path)
{
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// Whether `path` is a name the system gives an open file (/proc/self/fd/1,
// where /dev/stdout and /dev/fd/N lead): such a file is written where it is.
bool names_an_open_file(const fs::path& path)
{
    std::error_code ignored;
    // The folder is resolved rather than the file: /dev/fd leads to a folder below /proc, while
    // the entry itself may lead to a pipe that has no path. The search from position 0 is a test
    // of how the text begins.
    return fs::weakly_canonical(fs::absolute(folder_of(path), ignored), ignored).string().rfind("/proc/", 0) == 0;
}

// The entry `path` names: its folder wherever that folder's links lead, and
// its own name, not followed.
fs::path entry_of(const fs::path& path)
{
    // If "d" is a link to "/data", then "d/x" gives "/data/x", even when x is itself a link. A
    // rename replaces that entry and not what it points to.
    std::error_code ignored;
    const fs::path absolute = fs::absolute(path, ignored);
    return fs::weakly_canonical(folder_of(absolute), ignored) / absolute.filename();
}

std::string lower_case(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether `a` and `b` name one entry of a folder: by their places, or, where
// they differ in case only, by the system's word that they are one file.
bool same_entry(const fs::path& a, const fs::path& b)
{
    // Two hard links to one file are still two entries here, since a rename onto one leaves the
    // other alone. "Out.txt" and "out.txt" are the same entry only when the disk ignores case,
    // which the system is asked only after the lower-case texts agree.
    const fs::path entry = entry_of(a);
    const fs::path other = entry_of(b);
    if (entry == other)
        return true;
    std::error_code error;
    return lower_case(entry.string()) == lower_case(other.string()) && fs::equivalent(a, b, error) && !error;
}

// Returns the reason why the file may not be replaced, or an empty text when there is no
// objection. A file that does not exist gives an empty text.
std::string refusal_of_native(const std::string& native)
{
#ifdef _WIN32
    if (_access(native.c_str(), 0) == 0 && _access(native.c_str(), 2) != 0)
        return error_text(errno);
#else
    struct stat file {};
    if (lstat(native.c_str(), &file) != 0)
        return "";
    // A rename needs write permission on the folder only, so without this test a read-only file
    // would be replaced. ENOENT means that the file went away between the two calls, and then
    // nothing is in the way.
    if (S_ISREG(file.st_mode) && access(native.c_str(), W_OK) != 0 && errno != ENOENT)
        return error_text(errno);
    struct stat folder {};
    const uid_t self = geteuid();
    // In a folder with the sticky bit, the system lets only the file's owner, the folder's owner
    // or root rename over a file. Finding it out here gives a clear reason before the work is
    // done.
    if (stat(folder_of(native).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && self != 0
        && file.st_uid != self && folder.st_uid != self)
        return "it is another user's, in a folder where only a file's owner may replace it";
#endif
    return "";
}

} // namespace

// Tells whether writing `target` by renaming would take away a file that `input` is read through.
// Each name along the chain of links counts: if "a" leads to "b", the input "a" is affected by the
// target "b". The limit of 40 hops ends a circle of links.
bool replaced_by_renaming(const std::string& input, const std::string& target)
{
    const fs::path replaced = native_path(target);
    fs::path path = native_path(input);
    std::error_code error;
    for (int hop = 0; hop < 40; ++hop) {
        if (same_entry(path, replaced))
            return true;
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            return false;
        const fs::path leads_to = fs::read_symlink(path, error);
        if (error)
            return false;
        // A relative link starts from the folder of the link, not from the working directory:
        // "d/a" leading to "b" gives "d/b".
        path = leads_to.is_absolute() ? leads_to : folder_of(path) / leads_to;
    }
    return false;
}

// Follows the links of an output path to the name that a rename should replace, so that a link
// stays a link. The second value of the result is true where the output has to be written in
// place, and the third is the reason for a refusal, empty when there is none.
OutputPlace output_place(const std::string& program_path)
{
    fs::path path = native_path(program_path);
    std::error_code error;
    for (int hop = 0; hop < 40; ++hop) {
        // Tested before the link is read at each hop: such an entry is a link too, but what it
        // leads to may not be a path at all. The name first given is returned, as the system can
        // open that one.
        if (names_an_open_file(path))
            return {native_path(program_path), true, ""};
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            break;
        const fs::path leads_to = fs::read_symlink(path, error);
        if (error)
            break;
        path = leads_to.is_absolute() ? leads_to : folder_of(path) / leads_to;
    }
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status))
        return {path.string(), false, "a folder has that name"};
    // A device or a pipe: renaming a file onto it would put an ordinary file in its place.
    if (fs::exists(status) && !fs::is_regular_file(status))
        return {path.string(), true, ""};
    // Counted in bytes, as the system's limit is, so a name with accented letters reaches it with
    // fewer characters.
    const std::size_t name_bytes = path.filename().string().size();
    const std::size_t longest = longest_name_in(folder_of(path).string());
    if (name_bytes > longest)
        return {path.string(), false,
                "its name is too long (" + std::to_string(name_bytes) + " bytes, the folder takes "
                    + std::to_string(longest) + " at most)"};
    return {path.string(), false, refusal_of_native(path.string())};
}

std::string replacement_refusal(const std::string& program_path)
{
    return refusal_of_native(native_path(program_path));
}

// Shortens the file name so that `room` more bytes still fit. With a limit of 255 and a room of
// 32, a name of 250 bytes is cut to 223, while one of 100 stays whole. At least one byte is kept
// when the room alone fills the limit.
std::string temporary_prefix(const std::string& path, std::size_t room)
{
    const fs::path place = path;
    std::string file_name = place.filename().string();
    const std::size_t longest = longest_name_in(folder_of(place).string());
    if (file_name.size() + room > longest)
        file_name.resize(longest > room ? longest - room : 1);
    return (place.parent_path() / file_name).string();
}

// Returns the descriptor of standard output or standard error when the path names the same file,
// compared by device and inode. 0 can mean "neither" because standard input is not among the
// streams tried.
int standard_stream_of(const std::string& program_path)
{
#ifdef _WIN32
    (void)program_path;
    return 0; // no file identity to compare by
#else
    struct stat named {};
    if (stat(native_path(program_path).c_str(), &named) != 0)
        return 0;
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream_file {};
        if (fstat(stream, &stream_file) == 0 && stream_file.st_dev == named.st_dev && stream_file.st_ino == named.st_ino)
            return stream;
    }
    return 0;
#endif
}

std::FILE* open_in_place(const std::string& program_path)
{
#ifdef _WIN32
    return open_file(program_path, "a");
#else
    // A standard stream's descriptor is shared, not given O_APPEND ("w" leaves its flags as they are).
    const int stream = standard_stream_of(program_path);
    // The duplicate shares the stream's position, so new text follows what was already printed,
    // and closing it leaves the stream open. The other branch has no O_CREAT: a file that is
    // missing is an error and is not created.
    const int descriptor = stream != 0 ? fcntl(stream, F_DUPFD_CLOEXEC, 0)
                                       : open(native_path(program_path).c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    std::FILE* const file = fdopen(descriptor, stream != 0 ? "w" : "a");
    if (file == nullptr) {
        const int reason = errno;
        close(descriptor);
        errno = reason;
    }
    return file;
#endif
}

// Appends the bytes of `from` to what `to` names, or writes them at the position of a standard
// stream. On failure `reason` holds the text of the error, and part of the data may already have
// been written.
bool copy_into(const std::string& from, const std::string& to, std::string& reason)
{
    const File source(open_file(from, "rb"));
    if (!source) {
        reason = error_text(errno);
        return false;
    }
    const File target(open_in_place(to));
    if (!target) {
        reason = error_text(errno);
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, source.get());
        if (got > 0 && std::fwrite(buffer, 1, got, target.get()) != got)
            break;
        // A short read means either the end or an error, and ferror tells which. The flush belongs
        // to the success test, since a full disk may show only when the buffer is written out.
        if (got < sizeof buffer) {
            if (std::ferror(source.get()) == 0 && std::fflush(target.get()) == 0)
                return true;
            break;
        }
    }
    reason = error_text(errno);
    return false;
}

// Looks for a limit that explains a failed write, or that would make one fail, and returns its
// text, or an empty text when neither limit is reached.
std::string write_limit_reached(const std::string& folder, unsigned long long largest_file)
{
#ifdef _WIN32
    (void)folder;
    (void)largest_file;
#else
    struct rlimit limit {};
    // Equality counts as reached: with a limit of 1000 bytes, a file of exactly 1000 cannot take
    // one more.
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && largest_file >= limit.rlim_cur)
        return error_text(EFBIG);
    struct statvfs disk {};
    if (statvfs(native_path(folder).c_str(), &disk) == 0 && disk.f_bavail == 0)
        return error_text(ENOSPC);
#endif
    return "";
}

std::size_t longest_name_in(const std::string& folder)
{
#ifdef _WIN32
    (void)folder;
    return 255;
#else
    // pathconf gives -1 both for an error and for a folder without a limit; 255 serves in both
    // cases.
    const long longest = pathconf(native_path(folder.empty() ? std::string(".") : folder).c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<std::size_t>(longest) : 255;
#endif
}

std::string error_text(int error_number)
{
#ifdef EFBIG
    if (error_number == EFBIG)
        return "file size limit reached";
#endif
    // EMFILE is also what the creators of temporary files and folders set when no record is free.
    if (error_number == EMFILE || error_number == ENFILE)
        return "too many open files";
    return std::strerror(error_number);
}

// Must run before the first file is opened. A new file takes the lowest free descriptor, so with
// standard output closed it could become descriptor 1 and receive the messages printed later.
void guard_standard_streams()
{
#ifdef _WIN32
    const struct {
        DWORD handle;
        std::FILE* stream;
        const char* mode;
    } streams[] = {{STD_INPUT_HANDLE, stdin, "r"}, {STD_OUTPUT_HANDLE, stdout, "w"}, {STD_ERROR_HANDLE, stderr, "w"}};
    for (const auto& standard : streams) {
        const HANDLE handle = GetStdHandle(standard.handle);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
            if (standard.stream == stdout)
                standard_output_closed = true;
            static_cast<void>(std::freopen("NUL", standard.mode, standard.stream));
        }
    }
#else
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // Noted here because, once the null device is in place, printing succeeds and nothing else
        // shows that the output was closed.
        if (descriptor == STDOUT_FILENO)
            standard_output_closed = true;
        // The lowest free descriptor is this one, the ones below being open.
        const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
#endif
}

bool standard_output_was_closed()
{
    return standard_output_closed;
}

void share_heaps()
{
#ifdef __GLIBC__
    // Limits glibc to two heap arenas, where it would otherwise make more as threads are added,
    // each keeping memory of its own.
    mallopt(M_ARENA_MAX, 2);
#endif
}

// The first allocation of a thread sets up its share of the heap. Making one here brings that cost
// forward to a moment the caller chooses.
void settle_thread_heap()
{
    // Through a volatile pointer, so that the pair is not left out as unused.
    void* volatile block = std::malloc(1);
    std::free(block);
}

#if defined(MADV_POPULATE_WRITE) || defined(MADV_HUGEPAGE)
namespace {

// Gives `advice` for the whole pages of `page` bytes inside [data, data +
// bytes): the ones at its ends hold other data. A hint: a failure is no harm.
void advise_whole_pages(void* data, std::size_t bytes, std::uintptr_t page, int advice)
{
    // The start is rounded up and the end down. With pages of 4096, data at 5000 and 10000 bytes,
    // first is 8192 and end is 15000 rounded down to 12288, so one page gets the advice.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    // A block that holds no whole page gives an end at or below the start, and the unsigned
    // difference would then wrap to a huge length.
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, advice);
}

} // namespace
#endif

void map_pages(void* data, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    // Has the system supply the pages now, ready for writing, instead of one fault at a time on
    // first use. What they contain does not change.
    advise_whole_pages(data, bytes, static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)), MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

void use_large_pages(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    // The system gives large pages only to whole ones.
    advise_whole_pages(data, bytes, std::uintptr_t{2} << 20, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void report_file_size_limit()
{
#ifdef SIGXFSZ
    // By default this signal ends the process. Ignored, it lets the write fail with EFBIG, which
    // error_text puts into words.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void stop_on_signals()
{
    for (const int signal_number : stop_signals) {
#ifdef _WIN32
        std::signal(signal_number, on_stop_signal);
#else
        // A signal the run was started to ignore (nohup) stays ignored.
        struct sigaction found {};
        if (sigaction(signal_number, nullptr, &found) != 0 || found.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        // All signals that can be blocked wait while the handler runs, so a second stop signal
        // cannot interrupt the removal of the files.
        sigfillset(&action.sa_mask);
        // Without SA_RESTART, a slow system call that a signal interrupts may return with EINTR,
        // which is why the read and write loops below test for it.
        action.sa_flags = 0;
        sigaction(signal_number, &action, nullptr);
#endif
    }
}

// Converts a path of the program to one the system takes: "c:\data\a.asc" becomes "./data/a.asc".
// A result without backslashes comes through a second conversion unchanged, so paths already
// native can be passed to functions that convert again.
std::string native_path(std::string_view program_path)
{
#ifdef _WIN32
    return std::string(program_path);
#else
    // "c:\" (either case) is the drive root, which stands for the working directory.
    std::string path;
    if (program_path.size() >= 3 && (program_path[0] == 'c' || program_path[0] == 'C')
        && program_path[1] == ':' && program_path[2] == '\\') {
        path = "./";
        program_path.remove_prefix(3);
    }
    for (const char c : program_path)
        path += (c == '\\') ? '/' : c;
    return path;
#endif
}

std::FILE* open_file(const std::string& program_path, const char* mode)
{
    return std::fopen(native_path(program_path).c_str(), mode);
}

std::FILE* create_new_file(const std::string& program_path)
{
    return create_new(native_path(program_path));
}

// `regular` becomes false only when the path opened but is neither a file nor a folder. A null
// result with `regular` still true is an ordinary failure to open. A folder is let through, so
// that the failure comes from using it.
std::FILE* open_input(const std::string& program_path, const char* mode, bool& regular)
{
    regular = true;
#ifdef _WIN32
    std::FILE* const file = open_file(program_path, mode);
    struct _stat64 status {};
    if (file != nullptr && _fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFREG) == 0
        && (status.st_mode & _S_IFDIR) == 0) {
        std::fclose(file);
        regular = false;
        return nullptr;
    }
    return file;
#else
    // Opened without blocking: a FIFO with no writer would hold the open for ever.
    const int descriptor = open(native_path(program_path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))) {
        close(descriptor);
        regular = false;
        return nullptr;
    }
    // Non-blocking mode was wanted for the open alone; the reads that follow should behave as
    // usual.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::FILE* const file = fdopen(descriptor, mode);
    if (file == nullptr)
        close(descriptor);
    return file;
#endif
}

// Returns -1 when the size cannot be had, as for a missing file, so that an empty file's 0 stays
// distinct.
long long file_size(const std::string& program_path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(native_path(program_path), error);
    return error ? -1 : static_cast<long long>(size);
}

// Returns the size when bytes can be read by their offset, as read_at does, and -1 otherwise. A
// pipe has no offsets, and a text-mode stream on Windows translates line ends, so its positions
// would not match the bytes on disk.
long long positioned_size(std::FILE* file)
{
#ifdef _WIN32
    const int descriptor = _fileno(file);
    struct _stat64 status {};
    if (descriptor < 0 || _fstat64(descriptor, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    // The mode is only known by setting one: the stream's own is put back at once.
    const int mode = _setmode(descriptor, _O_BINARY);
    if (mode == -1)
        return -1;
    _setmode(descriptor, mode);
    if ((mode & _O_TEXT) != 0)
        return -1;
#else
    const int descriptor = fileno(file);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
#endif
    return static_cast<long long>(status.st_size);
}

bool write_all(std::FILE* stream, std::span<const std::string_view> pieces)
{
#ifdef _WIN32
    for (const std::string_view piece : pieces)
        if (std::fwrite(piece.data(), 1, piece.size(), stream) != piece.size())
            return false;
    return std::fflush(stream) == 0;
#else
    // writev goes past the stream's buffer, so text still waiting there has to leave first or it
    // would come out after these pieces.
    if (std::fflush(stream) != 0)
        return false;
    constexpr std::size_t most_at_once = 64; // below every system's IOV_MAX
    iovec parts[most_at_once];
    std::size_t next = 0;      // the first piece not wholly written
    std::size_t written = 0;   // of it
    while (next < pieces.size()) {
        std::size_t count = 0;
        for (std::size_t k = next; k < pieces.size() && count < most_at_once; ++k) {
            const std::size_t skipped = k == next ? written : 0;
            // Skips empty pieces. When only those remain, count stays 0 and the loop ends, since a
            // call with nothing to write would return 0 and be taken for a failure.
            if (pieces[k].size() == skipped)
                continue;
            parts[count++] = {const_cast<char*>(pieces[k].data() + skipped), pieces[k].size() - skipped};
        }
        if (count == 0)
            break;
        const ssize_t done = writev(fileno(stream), parts, static_cast<int>(count));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A result of 0 sets no errno, so EIO stands in for it rather than a leftover value.
            errno = done < 0 ? errno : EIO;
            return false;
        }
        auto left = static_cast<std::size_t>(done);
        // Moves past the pieces that were written whole. With pieces of 10, 20 and 5 bytes and 15
        // done, the first takes 10, the remaining 5 fall short of 20, and written becomes 5: the
        // next call starts at byte 5 of the second piece.
        while (next < pieces.size() && left >= pieces[next].size() - written) {
            left -= pieces[next].size() - written;
            written = 0;
            ++next;
        }
        written += left;
    }
    return true;
#endif
}

// Reads exactly `bytes` bytes from `offset`, going on after short reads. False comes with errno 0
// when the file ends too early and with another value on an error. It bypasses the stream's
// buffer, so buffered writes must be flushed before they can be seen.
bool read_at(std::FILE* file, long long offset, void* buffer, std::size_t bytes)
{
    auto* at = static_cast<unsigned char*>(buffer);
    while (bytes > 0) {
#ifdef _WIN32
        const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
        place.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
        DWORD got = 0;
        // ReadFile counts in 32 bits, so a larger request is made in steps of at most 1 GiB.
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes, std::size_t{1} << 30));
        if (ReadFile(handle, at, asked, &got, &place) == 0) {
            errno = EIO;
            return false;
        }
#else
        const ssize_t got = pread(fileno(file), at, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
#endif
        if (got == 0) {
            errno = 0;
            return false;
        }
        at += got;
        offset += static_cast<long long>(got);
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

bool remove_file(const std::string& program_path)
{
    return std::remove(native_path(program_path).c_str()) == 0;
}

// Skips blanks and line ends and reads up to the next one, so an empty line is no answer and the
// wait goes on. Returns false only when the input ends before any character of a word.
bool read_word(std::string& word)
{
    // The question may still be in the buffer and has to be visible before the program waits for
    // the answer.
    std::fflush(stdout);
    word.clear();
    int c = std::fgetc(stdin);
    static bool at_start = true;
    if (at_start) {
        // A byte-order mark, as some shells send first, is no part of an answer.
        at_start = false;
        static constexpr int mark[3] = {0xEF, 0xBB, 0xBF};
        int matched = 0;
        while (matched < 3 && c == mark[matched]) {
            ++matched;
            c = std::fgetc(stdin);
        }
        // An incomplete mark is ordinary input, so the bytes already taken go back into the word:
        // EF BB followed by "x" gives a word of these three bytes. The word is then not empty, and
        // the skipping of blanks below is passed over.
        if (matched < 3)
            for (int k = 0; k < matched; ++k)
                word += static_cast<char>(mark[k]);
    }
    while (word.empty() && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'))
        c = std::fgetc(stdin);
    while (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
        word += static_cast<char>(c);
        c = std::fgetc(stdin);
    }
    // The character that ended the word stays in the stream for the next read. With input that is
    // not a console, it is what wait_key takes next.
    if (c != EOF)
        std::ungetc(c, stdin);
    return !word.empty();
}

namespace {

#ifdef _WIN32
bool input_is_console()
{
    // _isatty also answers yes for the null device; GetConsoleMode does not.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void read_console_key()
{
    _getch();
}
#else
bool input_is_console()
{
    return isatty(STDIN_FILENO) != 0;
}

// One key, without echo and without waiting for Enter.
void read_console_key()
{
    termios saved{};
    // Without terminal settings to change, one character from the stream takes the place of the
    // key.
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        std::fgetc(stdin);
        return;
    }
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // The settings are stored before the flag is raised, and the flag before the terminal changes,
    // so a stop signal at any of these points restores the right state.
    terminal_found = saved;
    terminal_changed = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char key = 0;
    // Reads the descriptor and not stdin, so a line end that read_word put back is not taken for
    // the key. An interrupted read is tried again.
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    terminal_changed = 0;
}
#endif

} // namespace

void wait_key()
{
    std::fflush(stdout);
    if (input_is_console())
        read_console_key();
    else
        std::fgetc(stdin);
}

// Gives memory straight from the system, filled with zeros, or null on failure. It is given back
// with release_pages and the same size, not with free.
void* fresh_pages(std::size_t bytes)
{
#ifdef _WIN32
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* const pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
#endif
}

void release_pages(void* pages, std::size_t bytes)
{
#ifdef _WIN32
    (void)bytes;
    // MEM_RELEASE frees the whole reservation and requires a size of 0.
    VirtualFree(pages, 0, MEM_RELEASE);
#else
    munmap(pages, bytes);
#endif
}

// Gives the memory back but keeps the address range usable. On Linux the pages read as zeros
// afterwards; on Windows nothing happens and the old contents stay, so callers cannot count on
// either.
void discard_pages(void* pages, std::size_t bytes)
{
#ifdef _WIN32
    (void)pages;
    (void)bytes;
#else
    madvise(pages, bytes, MADV_DONTNEED);
#endif
}

// Closes the file in every case and returns true only if each write reached the system. ferror
// also catches a write that failed long before, whose result nobody looked at.
bool close_checked(std::FILE* file)
{
    const bool flushed = std::fflush(file) == 0;
    int error = errno;
    const bool clean = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (flushed && clean) {
        if (closed)
            return true;
        error = errno;
    }
    // fclose may have changed errno since, so the failure found first is put back for the caller.
    errno = error;
    return false;
}

bool TemporaryFile::create(const std::string& prefix, const std::string& suffix)
{
    // The object holds one file at a time: an earlier one that was not renamed is deleted here and
    // its record freed.
    discard();
    file_ = create_temporary_file(prefix, suffix, path_);
    if (file_ == nullptr)
        path_.clear();
    return file_ != nullptr;
}

bool TemporaryFile::close()
{
    std::FILE* const file = file_;
    // Cleared before the close, so that discard cannot close the stream twice. The path stays, and
    // with it the duty to delete the file unless it is renamed.
    file_ = nullptr;
    return file == nullptr || close_checked(file);
}

bool TemporaryFile::rename_to(const std::string& path, NameChanges& changes, std::string& reason)
{
    // On failure the path and the record stay as they were, so the temporary file is still removed
    // by discard or by a stop signal.
    if (!changes.rename(path_, path, reason))
        return false;
    forget_temporary_file(path_);
    path_.clear();
    return true;
}

bool TemporaryFile::rename_to(const std::string& path, std::string& reason)
{
    NameChanges changes;
    if (!rename_to(path, changes, reason))
        return false;
    // A single rename has nothing further to wait for, so the copy kept of the replaced file goes
    // at once. With the other overload the caller decides when to commit.
    changes.commit();
    return true;
}

StopSignalsWait::StopSignalsWait()
{
    // A flag and not a count: the first of two overlapping objects to end would end the wait for
    // both.
    stop_signals_waiting.store(1);
}

StopSignalsWait::~StopSignalsWait()
{
    // Lowered before the call below, or on_stop_signal would only note the signal again and
    // return. The exchange also empties the slot for a later wait.
    stop_signals_waiting.store(0);
    if (const int signal_number = waiting_stop_signal.exchange(0); signal_number != 0)
        on_stop_signal(signal_number);
}

namespace {

// Moves `from` to `to`, replacing a file there only when `replacing`; false with errno set.
bool move_native(const std::string& from, const std::string& to, bool replacing)
{
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), replacing ? MOVEFILE_REPLACE_EXISTING : 0) != 0)
        return true;
    errno = errno_of(GetLastError());
    return false;
#else
    (void)replacing; // rename() always replaces: a move that must not is made onto a name of its own
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Keeps the file `native` under a new name of its own in its folder, into
// `kept`: a second link to it, which leaves the name as it was, where the
// disk has them (`linked`); else the file itself moved there. False with
// errno set, nothing changed.
bool keep_aside(const std::string& native, std::string& kept, bool& linked)
{
    // Shared by all calls and never reset, so that two files kept in one run get different names.
    static unsigned long serial = 0;
    // The part the kept name adds: ".<process>-<serial>.kept".
    constexpr std::size_t kept_room = 32;
    const std::string unique_start = temporary_prefix(native, kept_room) + "." + std::to_string(process_id()) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        kept = unique_start + std::to_string(serial++) + ".kept";
#ifndef _WIN32
        // The preferred way: the original name is there throughout, and no moment passes in which
        // the folder lacks the file.
        linked = link(native.c_str(), kept.c_str()) == 0;
        if (linked)
            return true;
        if (errno == EEXIST)
            continue;
        // No second link here (a FAT disk, another user's file): the name is
        // made first, so that the move replaces nothing but it.
        std::FILE* const made = create_new(kept);
        if (made == nullptr) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        std::fclose(made);
#endif
        linked = false;
        // On POSIX this replaces the empty file just made, which reserved the name; on Windows a
        // taken name gives EEXIST and the next serial is tried.
        if (move_native(native, kept, false))
            return true;
#ifdef _WIN32
        if (errno == EEXIST)
            continue;
#else
        const int reason = errno;
        // The move failed, so the name still holds the empty file made above and not the one to
        // keep.
        unlink(kept.c_str());
        errno = reason;
#endif
        return false;
    }
    errno = EEXIST;
    return false;
}

// Whether `native` names something that a file moved there replaces: no
// folder, whose name the move would fail to take anyway.
bool names_a_file(const std::string& native)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(native.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
    struct stat found {};
    // lstat, because a rename replaces a link itself: even a link that leads nowhere counts as
    // something to keep.
    return lstat(native.c_str(), &found) == 0 && !S_ISDIR(found.st_mode);
#endif
}

bool remove_native(const std::string& native)
{
#ifdef _WIN32
    if (DeleteFileA(native.c_str()) != 0)
        return true;
    errno = errno_of(GetLastError());
    return false;
#else
    return unlink(native.c_str()) == 0;
#endif
}

// Gives the file `from` the permission bits of the file `to`, when there
// is one; false with errno set. Windows: nothing (a read-only file is
// refused before, and cannot be replaced).
bool take_permissions(const std::string& from, const std::string& to)
{
#ifdef _WIN32
    (void)from;
    (void)to;
#else
    struct stat replaced {};
    // Only the nine read, write and execute bits are carried over: a file of mode 0640 gives its
    // successor 0640, while set-user-ID and similar bits are dropped.
    if (stat(to.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        return chmod(from.c_str(), replaced.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) == 0;
#endif
    return true;
}

} // namespace

// Takes over the permissions, keeps the old file aside, then moves the new one in. The old file
// can come back until commit. On failure the target is put back and nothing is recorded, so undo
// concerns completed changes only.
bool NameChanges::rename(const std::string& from, const std::string& to, std::string& reason)
{
    Change change{native_path(to), {}, true};
    bool linked = false;
    // As a file written over keeps its permissions.
    if (!take_permissions(native_path(from), change.name)
        || (names_a_file(change.name) && !keep_aside(change.name, change.kept, linked))) {
        reason = error_text(errno);
        return false;
    }
    if (!move_native(native_path(from), change.name, true)) {
        reason = error_text(errno);
        // With a second link the old file still has its name, and only the extra one goes.
        // Otherwise the file was moved away and must be moved back. An empty kept name means that
        // there was no file before.
        if (linked)
            remove_native(change.kept);
        else if (!change.kept.empty())
            move_native(change.kept, change.name, false);
        return false;
    }
    changes_.push_back(std::move(change));
    return true;
}

bool NameChanges::remove(const std::string& path, std::string& reason)
{
    Change change{native_path(path), {}, false};
    bool linked = false;
    // Nothing to remove, or a folder: this counts as success and leaves nothing to undo.
    if (!names_a_file(change.name))
        return true;
    if (!keep_aside(change.name, change.kept, linked)) {
        reason = error_text(errno);
        return false;
    }
    // Without a second link, keep_aside has already moved the file away, so its name is free and
    // there is nothing left to delete.
    if (linked && !remove_native(change.name)) {
        reason = error_text(errno);
        remove_native(change.kept);
        return false;
    }
    changes_.push_back(std::move(change));
    return true;
}

// Tells whether a rename recorded here and not yet committed or undone put a file at `path`. Paths
// are compared as absolute text without following links, so "./a/../b" matches "b". Removals do
// not count.
bool NameChanges::named(const std::string& path) const
{
    std::error_code ignored;
    const auto place = [&](const std::string& native) { return fs::absolute(native, ignored).lexically_normal(); };
    const fs::path wanted = place(native_path(path));
    return std::any_of(changes_.begin(), changes_.end(),
                       [&](const Change& change) { return change.renamed && place(change.name) == wanted; });
}

// Makes the changes final by deleting the kept files; undo then has nothing to act on. A kept file
// that cannot be deleted stays on disk without an error.
void NameChanges::commit()
{
    for (const Change& change : changes_)
        if (!change.kept.empty())
            remove_native(change.kept);
    changes_.clear();
}

void NameChanges::undo() noexcept
{
    // Newest first. If a file A was replaced by B and then by C, the kept files are A and B: going
    // backwards puts B back and then A, while the other order would end with B.
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
        if (change->kept.empty())
            remove_native(change->name); // a new file where there was none
        else
            move_native(change->kept, change->name, true);
    }
    changes_.clear();
}

void TemporaryFile::discard()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!path_.empty()) {
        // Deleted before it is forgotten: the other way round, a stop signal between the two would
        // leave the file behind.
        remove_file(path_);
        forget_temporary_file(path_);
        path_.clear();
    }
}

// Takes a 64-bit offset, as the long of plain fseek has only 32 bits on Windows and could not
// reach past 2 GiB.
bool seek_file(std::FILE* file, unsigned long long offset)
{
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool is_terminal(std::FILE* stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

int usable_processors()
{
#if defined(_WIN32)
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    // Counts the processors this process may run on, not those of the machine: a mask of binary
    // 1011 gives 3.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0 && process_mask != 0)
        return std::popcount(static_cast<std::uint64_t>(process_mask));
#elif defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A machine of more processors than a cpu_set_t holds fails here and counts them all.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return count;
    }
#endif
    // 0 means that the number is unknown, so one is assumed. The upper bound of 1024 keeps the
    // result a reasonable number of threads.
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(std::min(hardware, 1024u));
}

std::string own_program_path()
{
#ifdef _WIN32
    return {};
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty text tells the caller that the path is not known, as on a system without /proc.
    return error ? std::string() : self.string();
#endif
}

bool is_executable(const std::string& path)
{
#ifdef _WIN32
    // Mode 0 tests only that the file exists, since Windows has no execute permission to ask about
    // here.
    return _access(path.c_str(), 0) == 0;
#else
    return access(path.c_str(), X_OK) == 0;
#endif
}

bool is_readable(const std::string& path)
{
#ifdef _WIN32
    return _access(path.c_str(), 4) == 0;
#else
    return access(path.c_str(), R_OK) == 0;
#endif
}

// Returns only on failure, with errno set. `arguments` must end with a null pointer and, by
// custom, begin with the program's name.
void replace_process(const std::string& path, const char* const* arguments)
{
    // A successful execv throws away what the streams still hold in memory, so it is all written
    // out first.
    std::fflush(nullptr);
#ifdef _WIN32
    (void)path;
    (void)arguments;
    errno = ENOSYS;
#else
    execv(path.c_str(), const_cast<char* const*>(arguments));
#endif
}

} // namespace platform
