// Platform layer: what the program takes from the system it runs on.
//
// The program builds and prints Windows paths ("c:\images\site1\dem.asc").
// On Windows they are opened as they stand; elsewhere the drive root "c:\"
// stands for the current working directory and backslashes become slashes,
// so the same dialogue finds ./images/site1/dem.asc.
//
// Console input is read word by word from standard input, like formatted
// input does, so answers typed ahead on one line feed the following
// questions in turn. Standard output is flushed before every read and
// every key wait, so a transcript shows exactly the program's order.
#ifndef ORVANTIS_PLATFORM_H
#define ORVANTIS_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// Closes a C stream when its owner goes; the run state keeps its files in these.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The path under which the system opens a path of the program's own form.
std::string native_path(std::string_view program_path);

// Opens a file named in the program's own path form; null when it cannot be opened.
std::FILE* open_file(const std::string& program_path, const char* mode);

// Creates a new file for writing, in text mode, only where no file or link
// of that name exists (the creation is exclusive, so nothing is ever written
// through a link planted there). Null when it cannot, with errno set.
std::FILE* create_new_file(const std::string& program_path);

// Opens an input for reading without waiting on it: null when it cannot be
// opened, and null with `regular` false when it is neither a regular file nor
// a folder (a FIFO, a device), which is never read.
std::FILE* open_input(const std::string& program_path, const char* mode, bool& regular);

// Size of a file in bytes, or -1 when it cannot be found.
long long file_size(const std::string& program_path);

// Size in bytes of the open file `file` when read_at() can read its bytes
// as the stream reads them: a regular file, on Windows opened in binary mode
// (text mode changes the line ends it reads). -1 otherwise: a pipe, a
// terminal, a device, a stream without a file.
long long positioned_size(std::FILE* file);

// Reads `bytes` bytes at byte `offset` of an open file into `buffer`,
// without using or moving the stream's position, so that several threads
// may read one file side by side. False when they cannot all be read (errno
// set for a failure, 0 for a file that ends before them).
bool read_at(std::FILE* file, long long offset, void* buffer, std::size_t bytes);

// Writes `pieces`, in order, to `stream` after what it holds buffered, in
// as few writes of the system as it takes: a write to a file costs as much
// again for its bookkeeping as for copying a few hundred KiB. False when
// they cannot all be written (errno set).
bool write_all(std::FILE* stream, std::span<const std::string_view> pieces);

// Whether renaming a file to `target` would replace what reading `input`
// reads: `input` is the file or link of that name, or leads to it through
// links. A rename replaces a link itself and nothing it leads to, nor a file's
// other hard links. Names that differ in case only are one file where the
// system says so (Windows, macOS).
bool replaced_by_renaming(const std::string& input, const std::string& target);

// Removes a file; false when there was nothing to remove or it could not be removed.
bool remove_file(const std::string& program_path);

// Creates a new file for writing, in text mode, under a name that no other
// file has: `prefix`, a part unique to this process and this call, then
// `suffix`. The name is never an existing file or link (the creation is
// exclusive), so nothing else is ever written through it. The name goes into
// `created` (the program's path form) and is removed by stop_on_signals()
// until forget_temporary_file(created); a few may exist at once. Null on
// failure, with errno set.
std::FILE* create_temporary_file(const std::string& prefix, const std::string& suffix, std::string& created);

// The temporary file `created` need no longer be removed on a signal: it
// was renamed or removed.
void forget_temporary_file(const std::string& created);

// Flushes and closes `file`, every failure checked (an error the stream met
// before counts too). False on failure, with errno set to the first reason.
bool close_checked(std::FILE* file);

// While one exists, a stop signal waits (on whichever thread it comes): the
// last to go acts upon it as stop_on_signals() says, so that changes made
// meanwhile are whole or undone before the run ends. One at a time.
class StopSignalsWait {
public:
    StopSignalsWait();
    ~StopSignalsWait();
    StopSignalsWait(const StopSignalsWait&) = delete;
    StopSignalsWait& operator=(const StopSignalsWait&) = delete;
};

// Names that change together, all or none: complete files take the names of
// the files they replace. Each file replaced is kept in its folder under a
// name of its own (a hard link where the disk has them, else the file
// itself moved) until commit() removes it; changes not committed are undone,
// newest first, when the object goes: every kept file back under its name,
// a file named where there was none removed. Stop signals wait meanwhile.
class NameChanges {
public:
    NameChanges() = default;
    ~NameChanges() { undo(); }
    NameChanges(const NameChanges&) = delete;
    NameChanges& operator=(const NameChanges&) = delete;

    // Gives the file `from` the name `to`, replacing a file of that name,
    // whose permission bits it takes; false with the system's reason in
    // `reason`, nothing changed.
    bool rename(const std::string& from, const std::string& to, std::string& reason);

    // Takes the file `path` away (a file or a link; nothing for a folder or
    // no file); false with the system's reason in `reason`, nothing changed.
    bool remove(const std::string& path, std::string& reason);

    // Whether rename() gave `path` a file.
    bool named(const std::string& path) const;

    // Keeps the changes: the files replaced or taken away go.
    void commit();

private:
    struct Change {
        std::string name; // native paths
        std::string kept; // the file the name had; empty when it had none
        bool renamed;     // a new file has the name; else the name was taken away
    };
    void undo() noexcept;

    StopSignalsWait signals_wait_;
    std::vector<Change> changes_;
};

// A file written under a temporary name of its own (create_temporary_file),
// which takes its final name only when whole: a run that stops first, by an
// error or a stop signal, leaves any earlier file of that name as it was.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the file `prefix`, a unique part, then `suffix`; false with errno set.
    bool create(const std::string& prefix, const std::string& suffix);

    // The open file; null before create() and after close().
    std::FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }

    // Ends the writing (close_checked); false with errno set. The file stays
    // under its temporary name until rename_to() or discard().
    bool close();

    // Gives the closed file the name `path`, replacing a file of that name,
    // as one of `changes`; false with the system's reason in `reason`, the
    // file left to discard().
    bool rename_to(const std::string& path, NameChanges& changes, std::string& reason);

    // The same as a change of its own.
    bool rename_to(const std::string& path, std::string& reason);

    // Closes and removes the file, if any.
    void discard();

private:
    std::FILE* file_ = nullptr;
    std::string path_; // while the temporary file exists
};

// Creates a new folder under a name no other file has, `prefix` then a
// unique part, for the files of an output written through a library that
// names its own files. Like a temporary file, it is removed with its files
// on a stop signal until remove_temporary_folder(created). A descriptor of
// the folder is held meanwhile, so that removing it needs none (the run may
// stop because it has no descriptor left). False on failure, errno set.
bool create_temporary_folder(const std::string& prefix, std::string& created);

// Removes the temporary folder `created` and whatever is left in it.
void remove_temporary_folder(const std::string& created);

// Removes every temporary file and folder now, allocating nothing and
// opening no descriptor: for a run that stops because memory ran out, and on
// a stop signal.
void remove_temporary_files();

// Where an output named `program_path` goes. A name that is a symbolic link
// stands for the file the link leads to, which is replaced while the link
// stays; an existing file that is no regular file (a device, a FIFO, an open
// standard stream such as /dev/stdout) is written where it is.
struct OutputPlace {
    std::string path;      // the file replaced: the name, or where its links lead
    bool in_place = false; // written where it is
    std::string refusal;   // why it cannot be written (a folder has that name, ...); empty when it can
};
OutputPlace output_place(const std::string& program_path);

// Why the existing file `program_path` may not be replaced by this process,
// as a shell's `>` would refuse it (a file it may not write), or as its
// folder would (another user's file in a sticky folder such as /tmp that
// the process does not own either); empty when it may, or when there is no
// such file. Known before any writing, so that no work is done for an
// output that cannot be named.
std::string replacement_refusal(const std::string& program_path);

// The start of the name of a temporary file or folder beside `path`: its
// folder and its file name, cut short where the name and `room` more
// characters would be too long for the folder.
std::string temporary_prefix(const std::string& path, std::size_t room);

// Opens an existing file that is no regular file (a device, a FIFO, an open
// standard stream) for writing where it is, in text mode: nothing is created
// or truncated. The file of standard output or standard error is written
// through that stream's own descriptor, at its place: a file of its own
// there would write over what the stream writes, or the stream over it.
// Null when it cannot, with errno set.
std::FILE* open_in_place(const std::string& program_path);

// The standard stream whose file `program_path` names, by identity (1
// standard output, 2 standard error), or 0 for neither.
int standard_stream_of(const std::string& program_path);

// Copies the file `from` into `to`, opened by open_in_place, every write
// checked; on failure returns false with the reason in `reason`.
bool copy_into(const std::string& from, const std::string& to, std::string& reason);

// Why writes into `folder` may have failed unsaid: "no space left on device"
// when its disk is full, "file size limit reached" when `largest_file`
// bytes reach the run's limit (ulimit -f); empty when neither.
std::string write_limit_reached(const std::string& folder, unsigned long long largest_file);

// The longest file name the folder `folder` takes (255 where it cannot be known).
std::size_t longest_name_in(const std::string& folder);

// The system's reason for the error `error_number`, in the words a user
// reading a write failure needs ("file size limit reached" for a file the
// run's size limit stops).
std::string error_text(int error_number);

// Opens the null device on each of standard input, output and error that is
// closed, so that no file the run opens takes their place.
void guard_standard_streams();

// Whether standard output was closed when guard_standard_streams() ran.
bool standard_output_was_closed();

// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary files, put the
// terminal back as the key wait found it, and end the run with the usual
// status of that signal.
void stop_on_signals();

// Memory freed by one thread serves the others: a few heaps for the whole
// process instead of one per thread, whose unused parts would add up to tens
// of MiB on a run with many threads (glibc; nothing elsewhere). Call before
// any thread starts.
void share_heaps();

// Settles the calling thread's share of the heap now (glibc: the heap it
// takes and its cache of small blocks), at a thread's start, instead of at
// its first allocation in the middle of a pass: setting it up maps memory,
// which waits for every page fault under way in the process and holds up
// each one that comes after it, and the first touch of fresh memory can
// take milliseconds.
void settle_thread_heap();

// Maps the pages of [data, data + bytes), memory just allocated, before it is
// written, so that writing it takes no page fault on each page: a fresh
// block of hundreds of MiB takes one thread longer to map page by page than
// to fill, and several threads can map parts of it side by side. Only a
// hint: nothing where the system cannot.
void map_pages(void* data, std::size_t bytes);

// Asks for large pages (2 MiB) for [data, data + bytes), memory just
// allocated, before it is written: a block of tens of MiB that many threads
// write takes thousands of page faults in small pages, each under the
// process's memory lock, and as long again to unmap at its end. Only a hint:
// nothing where the system cannot.
void use_large_pages(void* data, std::size_t bytes);

// A write beyond the run's file size limit (ulimit -f) fails with an error
// the run reports, instead of ending the process by SIGXFSZ with its
// temporary files left.
void report_file_size_limit();

// Moves the position of `file` to byte `offset`, beyond what a long holds
// where needed. False on failure, with errno set.
bool seek_file(std::FILE* file, unsigned long long offset);

// Whether `stream` is a terminal.
bool is_terminal(std::FILE* stream);

// The processors this process may run on: its CPU affinity where the system
// has one (`taskset`, cpusets, `start /affinity`, job objects), else every
// processor of the machine; at least 1.
int usable_processors();

// The path of the running program's own file, "" where it cannot be known.
std::string own_program_path();

// Whether `path` names a program this process may start.
bool is_executable(const std::string& path);

// Whether `path` names a file this process may read; when not, errno says why.
bool is_readable(const std::string& path);

// Replaces this process by the program `path`, given `arguments` (the
// program's name first, a null last); the open streams are flushed first.
// Returns only when it cannot, with errno set.
void replace_process(const std::string& path, const char* const* arguments);

// Reads the next word of standard input: leading white space is skipped and
// the word ends before the next blank, tab or line break, which stays unread.
// Returns false at the end of input when no word was found. A UTF-8
// byte-order mark at the very start of the input is skipped.
bool read_word(std::string& word);

// The smallest page of memory of the systems the program runs on (x86-64
// and ARM64 Linux, Windows): touching one byte in each stretch of this many
// makes every page of the stretch resident.
inline constexpr std::size_t page_bytes = 4096;

// Memory of `bytes` bytes straight from the system: zero, page-aligned, and
// no page of it touched until written, so that each page is first touched
// (and cleared) by the thread that fills it. Null when refused.
void* fresh_pages(std::size_t bytes);

// Gives back memory of fresh_pages(bytes).
void release_pages(void* pages, std::size_t bytes);

// Gives back the contents of memory of fresh_pages(bytes), which stays
// valid and reads as zero again (nothing where the system offers no way).
void discard_pages(void* pages, std::size_t bytes);

// Waits for one keystroke without echo. On a console one key is read without
// waiting for Enter; when standard input is a pipe or a file one byte is read,
// and at the end of input it returns at once.
void wait_key();

} // namespace platform

#endif
