// orvantis_gauge: measures the surface of a piece of terrain.
//
// Reads a DEM and a mask of the same size, and reports the planimetric surface
// of the masked area by three estimators (classic, Pratt, Dorvel), its
// three-dimensional surface (eight triangles per pixel, Heron's formula) and a
// roughness index, on the console and in a text report beside the DEM.
//
// A run: `opening` (banner, dialogue, DEM and mask), `treatment` (analysis,
// results, final key wait). The phases share their data through the run state.
#include "orvantis_gauge.h"

#include "NRUTIL.h"
#include "image.h"
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

// ===========================================================================
// Run state
// ===========================================================================
int nb_lig = 0;
int nb_col = 0;
int pix_size = 0;
double dpix_size = 0.0;
int format = 0;
int itype = 0;
int type_mask = 0;
bool descr_OK = false;

double X_min = 0.0;
double Y_min = 0.0;
double nodata = 0.0;

double surf_pix = 0.0;
double surf_2D = 0.0;
double surf_3D = 0.0;
double tr_size = 0.0;
double diag = 0.0;

unsigned char** tab = nullptr;
unsigned char** tab2 = nullptr;
unsigned short** jtab = nullptr;
int** itab = nullptr;
double** dtab = nullptr;
double** dtab2 = nullptr;
double** stab = nullptr;

std::string nomim1;
std::string nomim2;
std::string nomim3;

platform::File f1;
platform::File f1d;
platform::File f2;
platform::File f2d;
platform::File f3;

namespace {

// ===========================================================================
// Messages and the stops of a run
// ===========================================================================

// printf into a string.
std::string text(const char* format_text, ...)
{
    std::va_list arguments;
    va_start(arguments, format_text);
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format_text, copy);
    va_end(copy);
    std::string result(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::vsnprintf(result.data(), result.size() + 1, format_text, arguments);
    va_end(arguments);
    return result;
}

void print(const std::string& message)
{
    std::fputs(message.c_str(), stdout);
}

// Why the report's temporary file could not be created; empty when it was.
std::string report_failure;

// Closes and removes the report's temporary file: a run that stops early
// leaves an earlier report of the same name as it was.
void discard_report()
{
    if (f3) {
        f3.reset();
        platform::remove_file(temporary_report_path(nomim3));
    }
}

// Ends a run that produced no results: the message, a key so that it can be
// read before the console closes, and exit code 1.
[[noreturn]] void stop_run(const std::string& message)
{
    print(message);
    discard_report();
#ifdef ORVANTIS_FUZZING
    // Fuzz builds go on with the next input: the harness catches this.
    throw RunStopped{};
#else
    platform::wait_key();
    std::exit(1);
#endif
}

// A grid that cannot be allocated ends the run with its size.
template <typename T>
T** require_grid(T** grid, const char* contents)
{
    if (grid == nullptr)
        stop_run(text("\n\tNot enough memory for the grid of %s: %d lines and %d columns.\n", contents, nb_lig,
                      nb_col));
    return grid;
}

// ===========================================================================
// Numbers in text
// ===========================================================================

// A whole decimal number filling the whole word: optional sign, digits.
bool parse_whole(std::string_view word, int& value)
{
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    if (word.empty() || word.front() == '+')
        return false;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
}

constexpr std::array<double, 23> powers_of_ten = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A decimal real filling the whole word, giving the double that strtod gives.
// Plain decimals (digits, point, digits) whose digits fit in 53 bits are
// exact integers divided by an exact power of ten: one correctly rounded
// division. Everything else goes to from_chars.
bool parse_real(std::string_view word, double& value)
{
    const char* p = word.data();
    const char* const end = p + word.size();
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+'))
        ++p;
    const char* const digits_start = p;
    std::uint64_t mantissa = 0;
    int digits = 0;
    while (p != end && *p >= '0' && *p <= '9' && digits < 19) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        ++digits;
        ++p;
    }
    const bool has_integer_part = p != digits_start;
    int fraction_digits = 0;
    if (p != end && *p == '.') {
        ++p;
        while (p != end && *p >= '0' && *p <= '9' && digits < 19) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            ++digits;
            ++fraction_digits;
            ++p;
        }
    }
    if (p == end && has_integer_part && mantissa <= (std::uint64_t{1} << 53)
        && fraction_digits < static_cast<int>(powers_of_ten.size())) {
        const double magnitude = static_cast<double>(mantissa) / powers_of_ten[static_cast<std::size_t>(fraction_digits)];
        value = negative ? -magnitude : magnitude;
        return true;
    }
    const char* const first = (!word.empty() && word.front() == '+') ? word.data() + 1 : word.data();
    if (first == end || *first == '+' || (*first == '-' && first != word.data()))
        return false;
    const auto [stop, error] = std::from_chars(first, end, value);
    return error == std::errc() && stop == end;
}

// Shows a word of a file in a message, shortened when long.
std::string shown(std::string_view word)
{
    constexpr std::size_t longest = 40;
    return word.size() > longest ? std::string(word.substr(0, longest)) + "..." : std::string(word);
}

// ===========================================================================
// Word stream of a text file, through fixed buffers
// ===========================================================================
// Blanks separate words: space, tab, line feed, vertical tab, form feed, carriage return.
bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

class WordReader {
public:
    // The buffer: large enough to share one block out over many threads,
    // small beside the grids; its pages are touched only as the file fills them.
    static constexpr std::size_t capacity = std::size_t{2} << 20;

    explicit WordReader(std::FILE* file) : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(capacity)) {}

    // The next word, valid until the next call; false at the end of the file.
    bool next(std::string_view& word)
    {
        for (;;) {
            while (position_ < filled_ && is_blank(buffer_[position_]))
                ++position_;
            if (position_ < filled_)
                break;
            if (!refill(0))
                return false;
        }
        std::size_t start = position_;
        for (;;) {
            while (position_ < filled_ && !is_blank(buffer_[position_]))
                ++position_;
            if (position_ < filled_ || (start == 0 && filled_ == capacity)) {
                word = std::string_view(buffer_.get() + start, position_ - start);
                return true;
            }
            // The word runs on past the buffer: keep its start and read on.
            const std::size_t kept = filled_ - start;
            std::memmove(buffer_.get(), buffer_.get() + start, kept);
            start = 0;
            position_ = kept;
            if (!refill(kept)) {
                word = std::string_view(buffer_.get(), kept);
                return kept > 0;
            }
        }
    }

    // The next block of whole words: the unread text up to the end of the
    // last word that ends within `limit` bytes (or the one word that starts
    // there, when it is longer). The words of the blocks are those that
    // next() would give, in the same order; a word as long as the buffer is
    // handed out whole as one block, as next() does. False at the end of the
    // file. Reading on fills a second buffer, so a block stays valid until
    // the second call after the one that gave it: one block can be worked on
    // while the next one is read.
    bool next_block(std::size_t limit, std::string_view& block)
    {
        for (;;) {
            const std::size_t end = std::min(filled_, position_ + limit);
            std::size_t last = end;
            while (last > position_ && !is_blank(buffer_[last - 1]))
                --last;
            if (last == position_) {
                // No blank before `end`: the block is the word that starts here, if it ends in the buffer.
                last = end;
                while (last < filled_ && !is_blank(buffer_[last]))
                    ++last;
                if (last == filled_)
                    last = position_;
            }
            if (last > position_) {
                block = std::string_view(buffer_.get() + position_, last - position_);
                position_ = last;
                return true;
            }
            // What is left is the start of one word, or nothing: keep it and read on.
            const std::size_t kept = filled_ - position_;
            if (kept == capacity) {
                block = std::string_view(buffer_.get(), capacity);
                position_ = filled_;
                return true;
            }
            if (!spare_)
                spare_ = std::make_unique_for_overwrite<char[]>(capacity);
            std::memcpy(spare_.get(), buffer_.get() + position_, kept);
            std::swap(buffer_, spare_);
            position_ = 0;
            filled_ = kept;
            if (!refill(kept)) {
                block = std::string_view(buffer_.get(), kept);
                position_ = kept;
                return kept > 0;
            }
        }
    }

    // Offset in the file of the first byte not yet handed out as a word.
    long long position() const { return consumed_ - static_cast<long long>(filled_ - position_); }

private:
    bool refill(std::size_t kept)
    {
        const std::size_t got = std::fread(buffer_.get() + kept, 1, capacity - kept, file_);
        consumed_ += static_cast<long long>(got);
        filled_ = kept + got;
        if (kept == 0)
            position_ = 0;
        return got > 0;
    }

    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> spare_; // the buffer of the block before, once blocks are read
    std::size_t filled_ = 0;
    std::size_t position_ = 0;
    long long consumed_ = 0;
};

// ===========================================================================
// Worker threads
// ===========================================================================
// The ASCII readers and the per-pixel passes share their work out over a
// team of threads in numbered blocks. A block writes its own rows of a grid
// or its own part of a buffer and nothing else; the console, the stops of a
// run and every sum whose result depends on its order stay on the thread
// that runs the dialogue. The results are therefore the same with one
// thread as with many.

int chosen_workers = 0; // set_worker_count; 0 for one per hardware thread

int worker_count()
{
    if (chosen_workers > 0)
        return chosen_workers;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(std::min(hardware, 256u));
}

class WorkerTeam {
public:
    // A team of `size` threads in all: the calling thread and size - 1
    // workers. A worker that the system refuses leaves a smaller team.
    explicit WorkerTeam(int size)
    {
        for (int k = 1; k < size; ++k) {
            try {
                workers_.emplace_back([this, k] { serve(k); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    ~WorkerTeam()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;

    // Threads of the team, the calling thread included.
    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Hands work(block, slot) for every block from 0 to blocks - 1 to the
    // workers, in ascending order to the next free one, and returns at once;
    // `slot` (0 to size() - 1) tells the threads apart, 0 being the calling
    // thread. The work and everything it uses must stay until finish().
    void start(int blocks, std::function<void(int, int)> work)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(work);
        blocks_ = blocks;
        next_.store(0);
        busy_ = workers_.size();
        ++generation_;
        if (busy_ > 0)
            wake_.notify_all();
    }

    // Takes part in the work handed out last, calling between() after each
    // block that this thread runs, and returns when every block is done. A
    // team of one runs the blocks in order.
    template <typename Between>
    void finish(const Between& between)
    {
        for (int block = next_.fetch_add(1); block < blocks_; block = next_.fetch_add(1)) {
            job_(block, 0);
            between();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
    }

    void finish()
    {
        finish([] {});
    }

    // start() and finish() at once, with the calling thread's between().
    template <typename Work, typename Between>
    void run(int blocks, const Work& work, const Between& between)
    {
        start(blocks, [&work](int block, int slot) { work(block, slot); });
        finish(between);
    }

    template <typename Work>
    void run(int blocks, const Work& work)
    {
        run(blocks, work, [] {});
    }

private:
    void serve(int slot)
    {
        unsigned seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_)
                return;
            seen = generation_;
            const int blocks = blocks_;
            lock.unlock();
            for (int block = next_.fetch_add(1); block < blocks; block = next_.fetch_add(1))
                job_(block, slot);
            lock.lock();
            if (--busy_ == 0)
                done_.notify_one();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void(int, int)> job_;
    int blocks_ = 0;
    std::atomic<int> next_{0};
    std::size_t busy_ = 0;
    unsigned generation_ = 0;
    bool stopping_ = false;
};

// Rows of a per-pixel pass in one block of work: about 16384 pixels, enough
// to be worth handing out, few enough that a grid of a few hundred rows is
// still shared out.
int rows_per_block()
{
    return std::clamp(16384 / std::max(nb_col, 1), 1, 100);
}

// ===========================================================================
// Console dialogue
// ===========================================================================

// The next answer; the end of standard input ends the run.
std::string read_answer()
{
    std::string word;
    if (!platform::read_word(word))
        stop_run("\n\n\tEnd of input: the dialogue stopped before it was complete.\n");
    return word;
}

std::string ask_word(const char* question)
{
    print(question);
    return read_answer();
}

// Asks until the answer is a whole number from `lowest` to `highest`. An
// answer out of range asks again, after `range_note` when one is given.
int ask_whole(const std::string& question, int lowest, int highest, const char* range_note)
{
    for (;;) {
        print(question);
        const std::string word = read_answer();
        int value = 0;
        if (!parse_whole(word, value)) {
            print("\n\tPlease type a whole number.");
            continue;
        }
        if (value >= lowest && value <= highest)
            return value;
        if (range_note != nullptr)
            print(range_note);
    }
}

int ask_menu(const std::string& menu, int highest)
{
    return ask_whole(menu, 0, highest, nullptr);
}

int ask_positive_whole(const char* question)
{
    return ask_whole(question, 1, INT_MAX, "\n\tPlease type a whole number greater than 0.");
}

double ask_positive_real(const char* question)
{
    for (;;) {
        print(question);
        const std::string word = read_answer();
        double value = 0.0;
        if (!parse_real(word, value) || !std::isfinite(value)) {
            print("\n\tPlease type a number.");
            continue;
        }
        if (value > 0.0)
            return value;
        print("\n\tPlease type a number greater than 0.");
    }
}

// ===========================================================================
// Files beside the rasters
// ===========================================================================

// The descriptor file of a raw raster: its path with ".txt" for ".raw".
std::string descriptor_path_of(const std::string& raw_path)
{
    return raw_path.substr(0, raw_path.size() - 4) + ".txt";
}

struct Descriptor {
    int lines = 0;
    int columns = 0;
    int type_code = 0;
    int minimum = 0;
    int maximum = 0;
    int pixel = 0;
};

// Reads the six whole numbers of a descriptor file; a file that does not
// hold them, or gives no size, ends the run.
Descriptor read_descriptor(std::FILE* file, const std::string& path)
{
    static constexpr const char* meaning[6] = {"the number of lines", "the number of columns", "the type code",
                                               "the minimum",         "the maximum",           "the pixel size"};
    int values[6] = {};
    WordReader words(file);
    for (int k = 0; k < 6; ++k) {
        std::string_view word;
        if (!words.next(word))
            stop_run(text("\n\tDescriptor file %s ends before value %d (%s): it must hold six whole numbers.\n",
                          path.c_str(), k + 1, meaning[k]));
        if (!parse_whole(word, values[k]))
            stop_run(text("\n\tDescriptor file %s: value %d (%s) must be a whole number, found \"%s\".\n",
                          path.c_str(), k + 1, meaning[k], shown(word).c_str()));
    }
    for (int k = 0; k < 2; ++k)
        if (values[k] <= 0)
            stop_run(text("\n\tDescriptor file %s: value %d (%s) must be greater than 0, found %d.\n", path.c_str(),
                          k + 1, meaning[k], values[k]));
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

// Writes a descriptor file whole, six lines at once. One that cannot be
// written gets a warning; the run goes on without it.
void write_descriptor(const std::string& path, const Descriptor& d, platform::File& file)
{
    file.reset(platform::open_file(path, "w"));
    bool written = file != nullptr;
    if (written) {
        written = std::fprintf(file.get(), "%d\n%d\n%d\n%d\n%d\n%d\n", d.lines, d.columns, d.type_code, d.minimum,
                               d.maximum, d.pixel)
                  > 0;
        written = std::fclose(file.release()) == 0 && written;
        if (!written)
            platform::remove_file(path);
    }
    if (!written)
        print(text("\n\tWarning: the descriptor file %s cannot be written (%s); the run goes on without it.\n",
                   path.c_str(), std::strerror(errno)));
}

// Checks that a raw raster holds its nb_lig x nb_col elements of
// `element_bytes` bytes before anything is allocated for them. The product
// of two counts up to 2^31 - 1 and 4 bytes still fits in 64 unsigned bits.
void require_raw_size(const std::string& path, unsigned long long element_bytes)
{
    const long long actual = platform::file_size(path);
    const unsigned long long expected = static_cast<unsigned long long>(nb_lig) * static_cast<unsigned long long>(nb_col)
                                      * element_bytes;
    if (actual < 0 || static_cast<unsigned long long>(actual) < expected)
        stop_run(text("\n\tFile %s is too short: %d lines of %d columns need %llu bytes, the file has %lld.\n",
                      path.c_str(), nb_lig, nb_col, expected, std::max(actual, 0LL)));
}

// A file that opens but cannot be read, such as a folder of that name, ends
// the run before its reader takes the missing bytes for an empty file.
void require_readable(std::FILE* file, const std::string& path)
{
    const int first = std::fgetc(file);
    if (first == EOF && std::ferror(file) != 0)
        stop_run(text("\n\tFile %s cannot be read: %s.\n", path.c_str(), std::strerror(errno)));
    if (first != EOF)
        std::ungetc(first, file);
}

// Reads the next `bytes` bytes of a raw raster whose size was checked.
void read_raw_row(std::FILE* file, const std::string& path, void* row, std::size_t bytes)
{
    if (std::fread(row, 1, bytes, file) != bytes)
        stop_run(text("\n\tFile %s cannot be read: %s.\n", path.c_str(), std::strerror(errno)));
}

long long pixel_count()
{
    return static_cast<long long>(nb_lig) * nb_col;
}

// ===========================================================================
// Report file
// ===========================================================================

// Creates the report under its temporary name; a failure is remembered and
// reported once the DEM has been found.
void create_report()
{
    f3.reset(platform::open_file(temporary_report_path(nomim3), "w"));
    if (!f3)
        report_failure = std::strerror(errno);
}

void require_report()
{
    if (!f3)
        stop_run(text("\n\tThe report file %s cannot be created: %s.\n", nomim3.c_str(), report_failure.c_str()));
}

// Flushes and closes the report and gives it its final name.
void finish_report()
{
    const bool written = std::fflush(f3.get()) == 0 && std::ferror(f3.get()) == 0;
    const bool closed = std::fclose(f3.release()) == 0;
    std::string reason = std::strerror(errno);
    const std::string temporary = temporary_report_path(nomim3);
    if (written && closed && platform::rename_replacing(temporary, nomim3, reason))
        return;
    platform::remove_file(temporary);
    stop_run(text("\n\n\tThe report file %s cannot be written: %s.\n", nomim3.c_str(), reason.c_str()));
}

// ===========================================================================
// Opening: banner, dialogue, the DEM and the mask
// ===========================================================================
void print_banner()
{
    const std::string stars(62, '*');
    const std::string empty_line = "\n\t*" + std::string(60, ' ') + "*";
    const auto framed = [](int before, const char* words, int after) {
        return "\n\t*" + std::string(static_cast<std::size_t>(before), ' ') + words
             + std::string(static_cast<std::size_t>(after), ' ') + "*";
    };
    print("\n\n\t" + stars);
    print(empty_line);
    print(framed(21, "ORVANTIS_GAUGE", 25));
    for (int k = 0; k < 4; ++k)
        print(empty_line);
    print(framed(41, "K.-M. DORVEL", 7));
    print(framed(44, "(May 2019)", 6));
    print(empty_line);
    print(empty_line);
    print("\n\t" + stars);
    print("\n\n\tThis program calculates the value of the two-dimensional and ");
    print("\n\tthree-dimensional surface of a Digital Elevation Model within ");
    print("\n\ta mask-defined area.");
}

void open_raw_dem()
{
    itype = ask_menu("\n\ttype of DEM raster :\n\t\t0 ====> 16 bits\n\t\t1 ====> 32 bits\n\t\t", 1);
    nomim1 += (itype == 0) ? "_m2.raw" : "_m4.raw";
    const std::string nomdescr1 = descriptor_path_of(nomim1);
    f1.reset(platform::open_file(nomim1, "rb"));
    if (!f1)
        stop_run(text("\n File %s unknown\n", nomim1.c_str()));
    require_readable(f1.get(), nomim1);
    require_report();
    f1d.reset(platform::open_file(nomdescr1, "r"));
    if (f1d) {
        require_readable(f1d.get(), nomdescr1);
        const Descriptor descriptor = read_descriptor(f1d.get(), nomdescr1);
        f1d.reset();
        nb_lig = descriptor.lines;
        nb_col = descriptor.columns;
        pix_size = descriptor.pixel;
        descr_OK = true;
    } else {
        print(text("\n No File %s \n\n", nomdescr1.c_str()));
        nb_lig = ask_positive_whole("\n\tNumber of lines   ? ");
        nb_col = ask_positive_whole("\n\tNumber of columns ? ");
        pix_size = ask_positive_whole("\n\tPixel size ? ");
        descr_OK = false;
    }
    dpix_size = static_cast<double>(pix_size);
    dem_lecture();
}

void open_ascii_dem()
{
    nomim1 += ".asc";
    f1.reset(platform::open_file(nomim1, "r"));
    if (!f1)
        stop_run(text("\n File %s unknown\n", nomim1.c_str()));
    require_readable(f1.get(), nomim1);
    require_report();
    ascii_lecture();
}

void open_mask_file(const char* suffix, const char* mode)
{
    nomim2 += suffix;
    f2.reset(platform::open_file(nomim2, mode));
    if (!f2)
        stop_run(text("\n\tFile %s unknown\n", nomim2.c_str()));
    require_readable(f2.get(), nomim2);
}

void open_raw_mask()
{
    open_mask_file(".raw", "rb");
    const std::string nomdescr2 = descriptor_path_of(nomim2);
    f2d.reset(platform::open_file(nomdescr2, "r"));
    if (f2d) {
        require_readable(f2d.get(), nomdescr2);
        const Descriptor descriptor = read_descriptor(f2d.get(), nomdescr2);
        if (descriptor.pixel <= 0)
            stop_run(text("\n\tDescriptor file %s: value 6 (the pixel size) must be greater than 0, found %d.\n",
                          nomdescr2.c_str(), descriptor.pixel));
        nb_lig = descriptor.lines;
        nb_col = descriptor.columns;
        pix_size = descriptor.pixel;
    } else {
        print(text("\n\tNo File %s \n\n", nomdescr2.c_str()));
        nb_lig = ask_positive_whole("\n\tNumber of lines   ? ");
        nb_col = ask_positive_whole("\n\tNumber of columns ? ");
        pix_size = ask_positive_whole("\n\tPixel size ? ");
        write_descriptor(nomdescr2, {nb_lig, nb_col, 1, 0, 255, pix_size}, f2d);
    }
    dpix_size = static_cast<double>(pix_size);
    f2d.reset();
    raw_mask_lecture();
}

// A 24-bit mask becomes one byte per pixel, in place: a grey pixel (blue,
// green and red equal) takes that value, any other pixel is outside.
void reduce_to_grey(unsigned char** image)
{
    for (int i = 0; i < nb_lig; ++i) {
        unsigned char* const line = image[i];
        for (int j = 0; j < nb_col; ++j) {
            const unsigned char* const pixel = line + 3 * static_cast<std::size_t>(j);
            line[j] = (pixel[0] == pixel[1] && pixel[1] == pixel[2]) ? pixel[0] : 0;
        }
    }
}

void open_bmp_mask()
{
    open_mask_file(".bmp", "r");
    int kind = 0;
    Color32* palette = nullptr;
    tab = ChargeBMP(nomim2.c_str(), nb_col, nb_lig, kind, palette);
    if (tab == nullptr)
        stop_run(text("\n\tFile %s cannot be read as a mask: the BMP masks read are uncompressed, 8-bit with a "
                      "256-entry palette or 24-bit.\n",
                      nomim2.c_str()));
    if (kind == 2)
        reduce_to_grey(tab);
}

} // namespace

std::string temporary_report_path(const std::string& report_path)
{
    return report_path + ".tmp";
}

void opening()
{
    print_banner();
    nomim1 = "c:\\images\\";
    nomim1 += ask_word("\n\n\tName of File Folder located in the Directory C:\\images ? ");
    nomim1 += '\\';
    nomim2 = nomim1;
    nomim1 += ask_word("\n\n\tName of DEM File (without any extension) ? ");
    nomim3 = nomim1 + "_surf_info.txt";
    create_report();

    format = ask_menu("\n\n\tFormat Type :\n\t\t0 ====> ascii\n\t\t1 ====> raster\n\t\t", 1);
    if (format == 1)
        open_raw_dem();
    else
        open_ascii_dem();

    std::fprintf(f3.get(), "\n\t\tPROGRAM ORVANTIS_GAUGE \n");
    std::fprintf(f3.get(), "\n\tTreatment applied to %s ", nomim1.c_str());
    std::fprintf(f3.get(), "\n\tinside the surface defined by ");

    std::printf("\n\n\tTHE FILE HAS :  ");
    std::printf("\n            %d LINES", nb_lig);
    std::printf("\n        AND %d COLUMNS\n", nb_col);
    const int dem_lines = nb_lig;
    const int dem_columns = nb_col;

    nomim2 += ask_word("\n\n\tName of the mask (without any extension) ? ");
    type_mask = ask_menu("\n\n\tImage format :\n\t\t0 ====> raw\n\t\t1 ====> bmp\n\t\t2 ====> ascii\n\t\t", 2);
    if (type_mask == 0)
        open_raw_mask();
    else if (type_mask == 1)
        open_bmp_mask();
    else {
        open_mask_file(".asc", "r");
        mask_ascii_lecture();
    }

    // The analysis reads the DEM grid with the mask's bounds.
    if (nb_lig != dem_lines || nb_col != dem_columns)
        stop_run(text("\n\tThe mask %s has %d lines and %d columns, the DEM %s has %d lines and %d columns: "
                      "they must have the same size.\n",
                      nomim2.c_str(), nb_lig, nb_col, nomim1.c_str(), dem_lines, dem_columns));
}

// ===========================================================================
// Raw DEM reader
// ===========================================================================
namespace {

void read_raw_16bit(std::vector<unsigned char>& bytes)
{
    jtab = require_grid(usmatrice(nb_col, nb_lig), "the DEM as read");
    itab = require_grid(imatrice(nb_col, nb_lig), "the DEM samples");
    for (int i = 0; i < nb_lig; ++i) {
        read_raw_row(f1.get(), nomim1, bytes.data(), bytes.size());
        unsigned short* const row = jtab[i];
        for (int j = 0; j < nb_col; ++j) {
            const std::size_t at = 2 * static_cast<std::size_t>(j);
            row[j] = static_cast<unsigned short>(bytes[at] | bytes[at + 1] << 8);
        }
    }
    for (int i = 0; i < nb_lig; ++i)
        std::copy(jtab[i], jtab[i] + nb_col, itab[i]);
    frusmatrice(jtab, nb_lig);
    jtab = nullptr;
}

void read_raw_32bit(std::vector<unsigned char>& bytes)
{
    itab = require_grid(imatrice(nb_col, nb_lig), "the DEM samples");
    for (int i = 0; i < nb_lig; ++i) {
        read_raw_row(f1.get(), nomim1, bytes.data(), bytes.size());
        int* const row = itab[i];
        for (int j = 0; j < nb_col; ++j) {
            const std::size_t at = 4 * static_cast<std::size_t>(j);
            const std::uint32_t sample = std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8
                                       | std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
            row[j] = static_cast<int>(sample);
        }
    }
}

} // namespace

void dem_lecture()
{
    const std::size_t sample_bytes = (itype == 0) ? 2 : 4;
    require_raw_size(nomim1, sample_bytes);
    dtab = require_grid(dmatrice(nb_col, nb_lig), "the elevations");
    std::vector<unsigned char> bytes(sample_bytes * static_cast<std::size_t>(nb_col));
    if (itype == 0)
        read_raw_16bit(bytes);
    else
        read_raw_32bit(bytes);

    int min = itab[0][0];
    int max = itab[0][0];
    for (int i = 0; i < nb_lig; ++i) {
        for (int j = 0; j < nb_col; ++j) {
            min = std::min(min, itab[i][j]);
            max = std::max(max, itab[i][j]);
        }
    }
    std::printf("\n\n\tHypsometric dynamic scale:\n\t\tMin = %d\n\t\tMax = %d ", min, max);

    const int dyn_scale = ask_menu("\n\n\tAre these values\n\t\t0 ====> in meters"
                                   "\n\t\t1 ====> in decimeters\n\t\t2 ====> in centimeters"
                                   "\n\t\t3 ====> in millimeters\n\t\t",
                                   3);
    dpix_size = ask_positive_real("\n\n\tPixel size (in meters) ? ");

    static constexpr double factors[4] = {1.0, 0.1, 0.01, 0.001};
    for (int i = 0; i < nb_lig; ++i) {
        const int* const samples = itab[i];
        double* const elevations = dtab[i];
        if (dyn_scale == 0) {
            for (int j = 0; j < nb_col; ++j)
                elevations[j] = static_cast<double>(samples[j]);
        } else {
            const double factor = factors[dyn_scale];
            for (int j = 0; j < nb_col; ++j)
                elevations[j] = static_cast<double>(samples[j]) * factor;
        }
    }

    if (!descr_OK) {
        const double pixel = std::min(std::trunc(dpix_size), static_cast<double>(INT_MAX));
        write_descriptor(descriptor_path_of(nomim1),
                         {nb_lig, nb_col, itype == 0 ? 1 : 4, min, max, static_cast<int>(pixel)}, f1d);
    }
}

// ===========================================================================
// ASCII grid readers
// ===========================================================================
namespace {

constexpr const char* header_names[6] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "NODATA_value"};

[[noreturn]] void grid_format_error(const std::string& path, const std::string& what)
{
    stop_run(text("\n\tFile %s: %s.\n", path.c_str(), what.c_str()));
}

std::string_view next_header_word(WordReader& words, const std::string& path, int pair, const char* item)
{
    std::string_view word;
    if (!words.next(word))
        grid_format_error(path, text("the header ends before the %s of pair %d (%s)", item, pair + 1,
                                     header_names[pair]));
    return word;
}

int read_header_count(WordReader& words, const std::string& path, int pair)
{
    next_header_word(words, path, pair, "keyword");
    const std::string_view word = next_header_word(words, path, pair, "value");
    int count = 0;
    if (!parse_whole(word, count) || count <= 0)
        grid_format_error(path, text("the header's value %d (%s) must be a whole number greater than 0, found \"%s\"",
                                     pair + 1, header_names[pair], shown(word).c_str()));
    return count;
}

double read_header_real(std::string_view word, const std::string& path, int pair)
{
    double value = 0.0;
    if (!parse_real(word, value))
        grid_format_error(path, text("the header's value %d (%s) must be a number, found \"%s\"", pair + 1,
                                     header_names[pair], shown(word).c_str()));
    return value;
}

// Reads the header into the run state. Returns true when the first grid value
// has been read already in `first_value`: a header without its sixth pair (no
// no-data value) has its values start where the sixth keyword would stand.
bool read_grid_header(WordReader& words, const std::string& path, std::string_view& first_value)
{
    nb_col = read_header_count(words, path, 0);
    nb_lig = read_header_count(words, path, 1);
    double* const reals[3] = {&X_min, &Y_min, &dpix_size};
    for (int pair = 2; pair < 5; ++pair) {
        next_header_word(words, path, pair, "keyword");
        *reals[pair - 2] = read_header_real(next_header_word(words, path, pair, "value"), path, pair);
    }
    if (!(dpix_size > 0.0) || !std::isfinite(dpix_size))
        grid_format_error(path, text("the cell size must be a number greater than 0, found %g", dpix_size));
    std::string_view word;
    if (!words.next(word))
        grid_format_error(path, "the file ends before its first value");
    double value = 0.0;
    if (parse_real(word, value)) {
        first_value = word;
        return true;
    }
    nodata = read_header_real(next_header_word(words, path, 5, "value"), path, 5);
    return false;
}

// Refuses a header whose size the rest of the file cannot hold (each value
// takes at least two bytes), before anything is allocated for it.
void require_room_for_values(const std::string& path, const WordReader& words, bool have_first)
{
    const long long size = platform::file_size(path);
    const long long values_left = pixel_count() - (have_first ? 1 : 0);
    if (size >= 0 && values_left > 0 && 2 * values_left - 1 > size - words.position())
        grid_format_error(path, text("the file ends before its last value: its header gives %d rows of %d values, "
                                     "which its %lld bytes cannot hold",
                                     nb_lig, nb_col, size));
}

void print_progress(int i)
{
    if (i > 0 && i % 100 == 0)
        std::printf("\tline %d                   \r", i);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the word that starts at `p` (not a blank) into `value`; returns the
// end of the word, or null when the word is no number. Plain decimals (an
// optional minus, digits, optionally a point and digits, 15 digits at most)
// are read here in one pass, exactly as parse_real reads them: the digits as
// an integer below 2^53, divided by an exact power of ten. Every other word
// goes to parse_real.
const char* read_number(const char* p, const char* const end, double& value)
{
    const char* const word = p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::uint64_t mantissa = 0;
    int digits = 0;
    while (p != end && digits < 15 && is_digit(*p)) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        ++digits;
        ++p;
    }
    if (digits > 0) {
        int fraction_digits = 0;
        if (p != end && *p == '.') {
            ++p;
            while (p != end && digits < 15 && is_digit(*p)) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
                ++digits;
                ++fraction_digits;
                ++p;
            }
        }
        if (p == end || is_blank(*p)) {
            // A whole number needs no division: x / 1.0 is x.
            const double whole = static_cast<double>(mantissa);
            const double magnitude =
                fraction_digits == 0 ? whole : whole / powers_of_ten[static_cast<std::size_t>(fraction_digits)];
            value = negative ? -magnitude : magnitude;
            return p;
        }
    }
    while (p != end && !is_blank(*p))
        ++p;
    return parse_real(std::string_view(word, static_cast<std::size_t>(p - word)), value) ? p : nullptr;
}

// The values of one piece of a block of words.
struct ParsedPiece {
    std::size_t count = 0; // values read
    bool stopped = false;  // the word after them is no number: bad_word()
    // The start of that word, enough for shown(): its first 41 characters
    // show as the whole word does.
    std::array<char, 41> bad_start{};
    std::size_t bad_length = 0;

    std::string_view bad_word() const { return std::string_view(bad_start.data(), bad_length); }
};

// Reads the words of text [p, end) into `values`, up to the first word that is no number.
ParsedPiece parse_words(const char* p, const char* const end, double* const values)
{
    ParsedPiece piece;
    std::size_t count = 0;
    for (;;) {
        while (p != end && is_blank(*p))
            ++p;
        if (p == end)
            break;
        // A word of one digit, as masks are made of: its value at once.
        if (is_digit(*p) && (p + 1 == end || is_blank(p[1]))) {
            values[count++] = static_cast<double>(*p - '0');
            ++p;
            continue;
        }
        const char* const word = p;
        double value = 0.0;
        p = read_number(word, end, value);
        if (p == nullptr) {
            const char* word_end = word;
            while (word_end != end && !is_blank(*word_end))
                ++word_end;
            piece.stopped = true;
            piece.bad_length = std::min(static_cast<std::size_t>(word_end - word), piece.bad_start.size());
            std::memcpy(piece.bad_start.data(), word, piece.bad_length);
            break;
        }
        values[count++] = value;
    }
    piece.count = count;
    return piece;
}

// One block of words on its way to the grid: cut at blanks into pieces that
// threads can read side by side, each into its own part of the values.
class ValueBlock {
public:
    explicit ValueBlock(int most_pieces)
        : bounds_(static_cast<std::size_t>(most_pieces) + 1), offsets_(static_cast<std::size_t>(most_pieces) + 1),
          pieces_(static_cast<std::size_t>(most_pieces)),
          // A piece of n bytes holds at most n / 2 + 1 words.
          values_(std::make_unique_for_overwrite<double[]>(WordReader::capacity / 2
                                                           + static_cast<std::size_t>(most_pieces) + 1))
    {
    }

    // Cuts `block` into pieces of 32 KiB or more, as many as there is room for.
    void cut(std::string_view block)
    {
        constexpr std::size_t least_piece = std::size_t{32} << 10;
        const char* const begin = block.data();
        const char* const end = begin + block.size();
        count_ = static_cast<int>(std::clamp(block.size() / least_piece, std::size_t{1}, pieces_.size()));
        const std::size_t share = block.size() / static_cast<std::size_t>(count_);
        bounds_[0] = begin;
        offsets_[0] = 0;
        for (std::size_t k = 1; k <= static_cast<std::size_t>(count_); ++k) {
            const char* bound = k == static_cast<std::size_t>(count_) ? end : begin + share * k;
            while (bound != end && !is_blank(*bound))
                ++bound;
            bounds_[k] = std::max(bound, bounds_[k - 1]);
            offsets_[k] = offsets_[k - 1] + static_cast<std::size_t>(bounds_[k] - bounds_[k - 1]) / 2 + 1;
        }
    }

    int count() const { return count_; }

    // Reads the numbers of piece k.
    void parse(int k)
    {
        const auto at = static_cast<std::size_t>(k);
        pieces_[at] = parse_words(bounds_[at], bounds_[at + 1], values_.get() + offsets_[at]);
    }

    const ParsedPiece& piece(int k) const { return pieces_[static_cast<std::size_t>(k)]; }
    const double* values(int k) const { return values_.get() + offsets_[static_cast<std::size_t>(k)]; }

private:
    std::vector<const char*> bounds_;
    std::vector<std::size_t> offsets_;
    std::vector<ParsedPiece> pieces_;
    std::unique_ptr<double[]> values_;
    int count_ = 0;
};

// Reads the grid values of an ASCII grid, row by row, handing each to `store`.
//
// The text comes in blocks of whole words, and the work on them goes in
// steps: while the worker threads read the numbers of one block and the
// text of the next, this thread hands the values of the block before to
// `store`, in file order, printing the progress line of each row before its
// first value. A word that is no number, or the end of the file, is met by
// this thread after the values before it, exactly as in a reading word by
// word: `store` sees the same calls, the console the same lines, and a run
// that stops the same message. Whatever follows the last value is never used.
template <typename Store>
void read_grid_values(WordReader& words, const std::string& path, bool have_first, std::string_view first, Store store)
{
    int i = 0;
    int j = 0;
    long long left = static_cast<long long>(nb_lig) * nb_col;
    // Hands `count` values to `store` from the next place on, row piece by row piece.
    const auto deliver = [&](const double* values, long long count) {
        while (count > 0) {
            if (j == 0)
                print_progress(i);
            const int row = i;
            const int first_column = j;
            const int n = static_cast<int>(std::min<long long>(count, nb_col - first_column));
            for (int k = 0; k < n; ++k)
                store(row, first_column + k, values[k]);
            values += n;
            count -= n;
            left -= n;
            j += n;
            if (j == nb_col) {
                j = 0;
                ++i;
            }
        }
    };
    WorkerTeam* active_team = nullptr;
    const auto not_a_number = [&](std::string_view word) {
        if (active_team != nullptr)
            active_team->finish();
        if (j == 0)
            print_progress(i);
        grid_format_error(path, text("the value at row %d, column %d must be a number, found \"%s\"", i + 1, j + 1,
                                     shown(word).c_str()));
    };
    const auto hand_over = [&](const ValueBlock& block) {
        for (int k = 0; k < block.count() && left > 0; ++k) {
            const ParsedPiece& piece = block.piece(k);
            deliver(block.values(k), std::min(left, static_cast<long long>(piece.count)));
            if (left > 0 && piece.stopped)
                not_a_number(piece.bad_word());
        }
    };

    if (have_first && left > 0) {
        double value = 0.0;
        if (!parse_real(first, value))
            not_a_number(first);
        deliver(&value, 1);
    }

    // One thread reads short blocks that stay in the cache; a team shares
    // out blocks as large as the buffer.
    const int workers = worker_count();
    const std::size_t block_limit = workers > 1 ? WordReader::capacity : std::size_t{256} << 10;
    std::string_view text_block;
    bool more = left > 0 && words.next_block(block_limit, text_block);
    if (more) {
        const int most_pieces = workers > 1 ? std::min(4 * workers, 1024) : 1;
        ValueBlock blocks[2] = {ValueBlock(most_pieces), ValueBlock(most_pieces)};
        blocks[0].cut(text_block);
        // A file of one small block is read here alone.
        WorkerTeam team(blocks[0].count() > 1 ? workers : 1);
        active_team = &team;
        // One step: the numbers of `numbers` (if any) and the next block of text.
        const auto start_step = [&](ValueBlock* numbers) {
            const int count = 1 + (numbers != nullptr ? numbers->count() : 0);
            team.start(count, [&, numbers](int k, int) {
                if (k == 0)
                    more = words.next_block(block_limit, text_block);
                else
                    numbers->parse(k - 1);
            });
        };
        start_step(&blocks[0]);
        team.finish();
        for (int current = 0;; current = 1 - current) {
            // blocks[current] is read; `more` tells whether text_block holds the next block.
            const bool following = more;
            if (following) {
                blocks[1 - current].cut(text_block);
                start_step(&blocks[1 - current]);
            }
            hand_over(blocks[current]);
            team.finish();
            if (!following || left == 0)
                break;
        }
        active_team = nullptr;
    }
    if (left > 0) {
        if (j == 0)
            print_progress(i);
        grid_format_error(path, text("the file ends at row %d, column %d: its header gives %d rows of %d values", i + 1,
                                     j + 1, nb_lig, nb_col));
    }
}

// An elevation must be finite: an infinite or undefined one would make every
// surface it enters infinite or undefined.
[[noreturn]] void non_finite_elevation(int i, int j, double value)
{
    grid_format_error(nomim1, text("the value at row %d, column %d must be a finite number, found %s", i + 1, j + 1,
                                   std::isnan(value) ? "nan" : (value > 0.0 ? "inf" : "-inf")));
}

// A mask value: its integer part reduced to its low eight bits.
unsigned char mask_byte(double value)
{
    if (!(std::fabs(value) < 9.0e18))
        return 0;
    return static_cast<unsigned char>(static_cast<std::uint64_t>(static_cast<long long>(value)) & 0xFFu);
}

} // namespace

void ascii_lecture()
{
    std::printf("\n");
    WordReader words(f1.get());
    std::string_view first;
    const bool have_first = read_grid_header(words, nomim1, first);
    require_room_for_values(nomim1, words, have_first);
    dtab = require_grid(dmatrice(nb_col, nb_lig), "the elevations");
    read_grid_values(words, nomim1, have_first, first, [](int i, int j, double value) {
        if (!std::isfinite(value))
            non_finite_elevation(i, j, value);
        dtab[i][j] = value;
    });
}

void mask_ascii_lecture()
{
    WordReader words(f2.get());
    std::string_view first;
    const bool have_first = read_grid_header(words, nomim2, first);
    require_room_for_values(nomim2, words, have_first);
    tab = require_grid(ucmatrice(nb_col, nb_lig), "the mask");
    read_grid_values(words, nomim2, have_first, first,
                     [](int i, int j, double value) { tab[i][j] = mask_byte(value); });
}

// ===========================================================================
// Raw mask reader
// ===========================================================================
void raw_mask_lecture()
{
    std::printf("\n\n\tMask Lecture\n");
    require_raw_size(nomim2, 1);
    tab = require_grid(ucmatrice(nb_col, nb_lig), "the mask");
    for (int i = 0; i < nb_lig; ++i)
        read_raw_row(f2.get(), nomim2, tab[i], static_cast<std::size_t>(nb_col));
}

// ===========================================================================
// Three-dimensional surface by eight triangles
// ===========================================================================
int configuration_code(const unsigned char* above, const unsigned char* here, const unsigned char* below, int j)
{
    const unsigned char* const rows[3] = {above, here, below};
    int code = 0;
    for (const Neighbour& n : neighbours)
        if (rows[1 + n.row][j + n.col] != 255)
            code += n.weight;
    return code;
}

namespace {

// The surface loop is compiled once more for AVX2 where the system can pick
// a version of a function at load time: the same operations, four pixels at
// a time instead of two. Square roots, sums and products are correctly
// rounded at every width, and contraction into fused multiply-adds is off,
// so both versions give the same bits. (ThreadSanitizer cannot run the code
// that picks the version, which runs before it is set up.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__gnu_linux__) \
    && !defined(__SANITIZE_THREAD__)
#define ORVANTIS_WIDE_VERSIONS __attribute__((target_clones("avx2", "default")))
#else
#define ORVANTIS_WIDE_VERSIONS
#endif

// Triangle t's surface when bit t of `selection` is set, else +0.0 (adding
// +0.0 changes no sum). A mask of the bits rather than a branch keeps the
// loop free of branches, so the compiler can vectorise it.
inline double when_selected(double surface, std::uint64_t selection, int t)
{
    const std::uint64_t keep = 0 - ((selection >> t) & 1u);
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(surface) & keep);
}

inline double heron(double base, double aside, double bside)
{
    const double sa = (base + aside + bside) * 0.5;
    return std::sqrt((sa - base) * sa * (sa - aside) * (sa - bside));
}

// Surfaces of pixels first to last - 1 of one row, from the elevations of the
// row and of its two neighbour rows and the selected triangles of each
// pixel. Per pixel: A1 to A8, the sixteen distinct sides each computed once
// (squares as x * x), the eight Heron surfaces with their products left to
// right, and the selected ones added in ascending triangle number from 0.0.
ORVANTIS_WIDE_VERSIONS
void surface_span(const double* __restrict above, const double* __restrict here, const double* __restrict below,
                  const std::uint64_t* __restrict selections, double* __restrict out, int first, int last,
                  double tr_square, double diag_square)
{
    for (int j = first; j < last; ++j) {
        const double alt_center = here[j];
        const double A1 = (above[j - 1] - alt_center) * 0.5; // NW, corner
        const double A2 = (above[j] - alt_center) * 0.5;     // N, midpoint
        const double A3 = (above[j + 1] - alt_center) * 0.5; // NE, corner
        const double A4 = (here[j + 1] - alt_center) * 0.5;  // E, midpoint
        const double A5 = (below[j + 1] - alt_center) * 0.5; // SE, corner
        const double A6 = (below[j] - alt_center) * 0.5;     // S, midpoint
        const double A7 = (below[j - 1] - alt_center) * 0.5; // SW, corner
        const double A8 = (here[j - 1] - alt_center) * 0.5;  // W, midpoint
        const double a1 = A1 - A2;
        const double a2 = A3 - A2;
        const double a3 = A4 - A3;
        const double a4 = A5 - A4;
        const double a5 = A6 - A5;
        const double a6 = A7 - A6;
        const double a7 = A8 - A7;
        const double a8 = A1 - A8;
        const double base1 = std::sqrt(A1 * A1 + diag_square);
        const double base2 = std::sqrt(A3 * A3 + diag_square);
        const double base4 = std::sqrt(A5 * A5 + diag_square);
        const double base6 = std::sqrt(A7 * A7 + diag_square);
        const double bside1 = std::sqrt(A2 * A2 + tr_square);
        const double bside3 = std::sqrt(A4 * A4 + tr_square);
        const double bside5 = std::sqrt(A6 * A6 + tr_square);
        const double bside7 = std::sqrt(A8 * A8 + tr_square);
        const double aside1 = std::sqrt(a1 * a1 + tr_square);
        const double aside2 = std::sqrt(a2 * a2 + tr_square);
        const double aside3 = std::sqrt(a3 * a3 + tr_square);
        const double aside4 = std::sqrt(a4 * a4 + tr_square);
        const double aside5 = std::sqrt(a5 * a5 + tr_square);
        const double aside6 = std::sqrt(a6 * a6 + tr_square);
        const double aside7 = std::sqrt(a7 * a7 + tr_square);
        const double aside8 = std::sqrt(a8 * a8 + tr_square);
        const double SH1 = heron(base1, aside1, bside1);
        const double SH2 = heron(base2, aside2, bside1);
        const double SH3 = heron(base2, aside3, bside3);
        const double SH4 = heron(base4, aside4, bside3);
        const double SH5 = heron(base4, aside5, bside5);
        const double SH6 = heron(base6, aside6, bside5);
        const double SH7 = heron(base6, aside7, bside7);
        const double SH8 = heron(base1, aside8, bside7);
        const std::uint64_t selection = selections[j];
        double SH_pix = 0.0;
        SH_pix += when_selected(SH1, selection, 0);
        SH_pix += when_selected(SH2, selection, 1);
        SH_pix += when_selected(SH3, selection, 2);
        SH_pix += when_selected(SH4, selection, 3);
        SH_pix += when_selected(SH5, selection, 4);
        SH_pix += when_selected(SH6, selection, 5);
        SH_pix += when_selected(SH7, selection, 6);
        SH_pix += when_selected(SH8, selection, 7);
        out[j] = SH_pix;
    }
}

// Row i of stab. Each stretch of mask pixels goes to surface_span at once,
// with the triangles of each pixel in `selections` (one entry per column):
// all eight for an interior pixel, those of its configuration code for a
// perimeter pixel. Outside pixels keep their 0.
void surface_row(int i, std::uint64_t* selections, double tr_square, double diag_square)
{
    const unsigned char* const mask_above = tab2[i - 1];
    const unsigned char* const mask_here = tab2[i];
    const unsigned char* const mask_below = tab2[i + 1];
    const int last = nb_col - 1;
    int j = 1;
    while (j < last) {
        while (j < last && mask_here[j] == 255)
            ++j;
        const int first = j;
        for (; j < last && mask_here[j] != 255; ++j)
            selections[j] = mask_here[j] == 2 ? configurations[static_cast<std::size_t>(configuration_code(
                                                    mask_above, mask_here, mask_below, j))]
                                                    .triangles
                                              : all_triangles;
        if (j > first)
            surface_span(dtab[i - 1], dtab[i], dtab[i + 1], selections, stab[i], first, j, tr_square, diag_square);
    }
}

} // namespace

void surface_3D()
{
    tr_size = dpix_size * 0.5;
    diag = std::sqrt(2.0) * tr_size;
    stab = require_grid(dmatrice(nb_col, nb_lig), "the pixel surfaces");
    std::printf("\n");
    std::printf("\n");
    const int rows = nb_lig - 2; // rows 1 to nb_lig - 2
    if (rows <= 0)
        return;
    const double tr_square = tr_size * tr_size;
    const double diag_square = diag * diag;
    const int per_block = rows_per_block();
    const int blocks = (rows + per_block - 1) / per_block;
    WorkerTeam team(std::min(worker_count(), blocks));
    std::vector<std::uint64_t> selections(static_cast<std::size_t>(team.size()) * static_cast<std::size_t>(nb_col));
    std::vector<std::atomic<bool>> done(static_cast<std::size_t>(blocks));
    // The progress line of row i is printed once rows 1 to i - 1 are done,
    // by this thread, in row order: the console shows what a row-by-row pass
    // shows.
    int finished = 0;  // blocks 0 to finished - 1 are done
    int next_line = 100;
    const auto print_finished_rows = [&] {
        while (finished < blocks && done[static_cast<std::size_t>(finished)].load(std::memory_order_acquire))
            ++finished;
        const int first_unfinished = 1 + finished * per_block;
        for (; next_line <= rows && next_line <= first_unfinished; next_line += 100)
            print_progress(next_line);
    };
    team.run(
        blocks,
        [&](int block, int slot) {
            std::uint64_t* const own =
                selections.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(nb_col);
            const int first = 1 + block * per_block;
            const int last = std::min(first + per_block, nb_lig - 1);
            for (int i = first; i < last; ++i)
                surface_row(i, own, tr_square, diag_square);
            done[static_cast<std::size_t>(block)].store(true, std::memory_order_release);
        },
        print_finished_rows);
    print_finished_rows();
}

// ===========================================================================
// Treatment: classification, estimators, results
// ===========================================================================
namespace {

struct PixelCounts {
    int total = 0;
    int perimeter = 0;
    int interior = 0;
};

// Row i of the working mask: 255 outside, 1 inside, and 2 for the inside
// pixels off the border that have an outside edge-neighbour. A neighbour is
// outside (255 in tab2) exactly where tab is not 1, so the rule reads tab,
// which no one writes: each row is its own, whichever thread makes it.
// Adds the row's inside and perimeter pixels to the counts.
void classify_row(int i, long long& total, long long& perimeter)
{
    const unsigned char* const here = tab[i];
    unsigned char* const out = tab2[i];
    unsigned inside_count = 0;
    unsigned perimeter_count = 0;
    const auto mark = [&](int j) {
        const bool inside = here[j] == 1;
        out[j] = inside ? 1 : 255;
        inside_count += inside ? 1u : 0u;
    };
    if (i == 0 || i == nb_lig - 1 || nb_col < 3) {
        for (int j = 0; j < nb_col; ++j)
            mark(j);
    } else {
        const unsigned char* const above = tab[i - 1];
        const unsigned char* const below = tab[i + 1];
        mark(0);
        for (int j = 1; j < nb_col - 1; ++j) {
            const unsigned inside = here[j] == 1;
            const unsigned open = (above[j] != 1) | (here[j + 1] != 1) | (below[j] != 1) | (here[j - 1] != 1);
            out[j] = static_cast<unsigned char>(inside ? 1 + open : 255);
            inside_count += inside;
            perimeter_count += inside & open;
        }
        mark(nb_col - 1);
    }
    total += inside_count;
    perimeter += perimeter_count;
}

// Working mask and pixel counts, rows shared out over the worker threads.
PixelCounts classify()
{
    tab2 = require_grid(ucmatrice(nb_col, nb_lig), "the working mask");
    dtab2 = require_grid(dmatrice(nb_col, nb_lig), "the Dorvel weights");
    const int per_block = rows_per_block();
    const int blocks = (nb_lig + per_block - 1) / per_block;
    std::vector<long long> totals(static_cast<std::size_t>(blocks));
    std::vector<long long> perimeters(static_cast<std::size_t>(blocks));
    WorkerTeam team(std::min(worker_count(), blocks));
    team.run(blocks, [&](int block, int) {
        const auto at = static_cast<std::size_t>(block);
        const int last = std::min(nb_lig, (block + 1) * per_block);
        for (int i = block * per_block; i < last; ++i)
            classify_row(i, totals[at], perimeters[at]);
    });
    long long total = 0;
    long long perimeter = 0;
    for (std::size_t at = 0; at < totals.size(); ++at) {
        total += totals[at];
        perimeter += perimeters[at];
    }
    PixelCounts counts;
    counts.total = static_cast<int>(total);
    counts.perimeter = static_cast<int>(perimeter);
    counts.interior = counts.total - counts.perimeter;
    return counts;
}

// Dorvel weight of every perimeter pixel into dtab2; returns their sum.
//
// The weights are multiples of 1/8 from 0 to 0.75, so every partial sum is a
// multiple of 1/8 far below 2^50: each addition is exact and the sum in scan
// order equals the count of eighths times 0.125, which the rows, shared out
// over the worker threads, add up as whole numbers.
double dorvel_weights()
{
    const int rows = nb_lig - 2;
    if (rows <= 0)
        return 0.0;
    const int per_block = rows_per_block();
    const int blocks = (rows + per_block - 1) / per_block;
    std::vector<long long> eighths(static_cast<std::size_t>(blocks));
    WorkerTeam team(std::min(worker_count(), blocks));
    team.run(blocks, [&](int block, int) {
        const int first = 1 + block * per_block;
        const int last = std::min(first + per_block, nb_lig - 1);
        long long sum = 0;
        for (int i = first; i < last; ++i) {
            const unsigned char* const here = tab2[i];
            for (int j = 1; j < nb_col - 1; ++j) {
                if (here[j] != 2)
                    continue;
                const int ico = configuration_code(tab2[i - 1], here, tab2[i + 1], j);
                const double weight = configurations[static_cast<std::size_t>(ico)].weight;
                dtab2[i][j] = weight;
                sum += static_cast<long long>(weight * 8.0);
            }
        }
        eighths[static_cast<std::size_t>(block)] = sum;
    });
    long long total = 0;
    for (const long long sum : eighths)
        total += sum;
    return static_cast<double>(total) * 0.125;
}

// Adds stab over the inside pixels (tab 1) to `surface`, in scan order: this
// sum is a floating-point one, so it stays on one thread. Counts the pixels
// into nb_pix.
double add_inside_surfaces(double surface, int& nb_pix)
{
    long long count = 0;
    for (int i = 0; i < nb_lig; ++i) {
        const unsigned char* const mask = tab[i];
        const double* const surfaces = stab[i];
        for (int j = 0; j < nb_col; ++j) {
            if (mask[j] == 1) {
                ++count;
                surface += surfaces[j];
            }
        }
    }
    nb_pix = static_cast<int>(count);
    return surface;
}

} // namespace

void classification_pass(int& nb_pix_tot, int& nb_pix_perim)
{
    const PixelCounts counts = classify();
    nb_pix_tot = counts.total;
    nb_pix_perim = counts.perimeter;
}

double dorvel_pass()
{
    return dorvel_weights();
}

double inside_surface_sum(int& nb_pix)
{
    return add_inside_surfaces(0.0, nb_pix);
}

void set_worker_count(int count)
{
    chosen_workers = std::max(count, 0);
}

namespace {

void print_surface_line(std::FILE* out, const char* format_text, double surface)
{
    std::fprintf(out, format_text, surface, surface * 0.000001, surface * 0.0001);
}

} // namespace

void treatment()
{
    const PixelCounts counts = classify();
    std::printf("\n\n\tpix_tot %d ", counts.total);
    std::printf("\n\tnb_pix_perim = %d ", counts.perimeter);
    const int nb_pix_surf = counts.interior;
    std::printf("\n\tpix_surf %d ", nb_pix_surf);

    surface_3D();

    surf_pix = dpix_size * dpix_size;
    surf_3D = 0.0;
    const double suma_perim = dorvel_weights();
    const double surface_value = nb_pix_surf * surf_pix;
    const double perim_value = suma_perim * surf_pix;
    const double surface_total = surface_value + perim_value;
    double surf_pratt = nb_pix_surf + counts.perimeter * 0.5;
    surf_pratt = surf_pratt * surf_pix;
    int nb_pix = 0;
    surf_3D = add_inside_surfaces(surf_3D, nb_pix);
    surf_2D = nb_pix * surf_pix;
    // Elevations or a pixel size beyond the range of the arithmetic give no figure at all.
    if (!std::isfinite(surf_2D) || !std::isfinite(surf_pratt) || !std::isfinite(surface_total)
        || !std::isfinite(surf_3D))
        stop_run(text("\n\n\tThe surfaces cannot be computed: the elevations of %s with a pixel size of %g m give "
                      "results beyond the range of numbers.\n",
                      nomim1.c_str(), dpix_size));

    std::printf("\n\n\tBidimensional Surface : ");
    print_surface_line(stdout, "\n\n\tClassic calculation (pix*surf_pix) = %lf m2 = %lf km2 = %lf ha\n", surf_2D);
    print_surface_line(stdout, "\tSurface (Pratt formula)  = %lf m2 = %lf km2 = %lf ha\n", surf_pratt);
    print_surface_line(stdout, "\tSurface (Dorvel formula) = %lf m2 = %lf km2 = %lf ha\n", surface_total);

    // The index is a ratio to the Dorvel surface, undefined when that is 0.
    const double dif_surf = surf_3D - surface_total;
    const bool index_defined = surface_total != 0.0;
    const double index = index_defined ? dif_surf / surface_total * 100 : 0.0;

    std::FILE* const report = f3.get();
    std::fprintf(report, "\n\tthe image %s ", nomim2.c_str());
    std::fprintf(report, "\n\n\t\tImage Size : ");
    std::fprintf(report, "\n\t\t\tLines : %d - Columns : %d", nb_lig, nb_col);

    std::printf("\n\n\t\tBidimensional surface : %lf ", surface_total);
    std::printf("\n\t\tTridimensional surface : %lf ", surf_3D);
    if (index_defined)
        std::printf("\n\n\t\tIndex = %lf ", index);
    else
        std::printf("\n\n\t\tIndex = undefined (the Dorvel surface is 0) ");

    std::fprintf(report, "\n\n\tBidimensional surface : ");
    print_surface_line(report, "\n\t\tClassic calculation (pix*surf_pix) = %lf m2 = %lf km2 = %lf ha\n", surf_2D);
    print_surface_line(report, "\t\tSurface (Pratt formula)  = %lf m2 = %lf km2 = %lf ha\n", surf_pratt);
    print_surface_line(report, "\t\tSurface (Dorvel formula) = %lf m2 = %lf km2 = %lf ha\n", surface_total);
    std::fprintf(report, "\n\n\tTridimensional surface : %lf ", surf_3D);
    if (index_defined)
        std::fprintf(report, "\n\tRoughness Index = %lf ", index);
    else
        std::fprintf(report, "\n\tRoughness Index = undefined (the Dorvel surface is 0) ");
    finish_report();

    std::printf("\n\n\tHit any key to exit the program");
    platform::wait_key();
}

#ifndef ORVANTIS_GAUGE_NO_MAIN
int main()
{
    opening();
    treatment();
    return 0;
}
#endif
