// orvantis_gauge: measures the surface of a piece of terrain.
//
// Reads a DEM and a mask of the same size, and reports the planimetric surface
// of the masked area by three estimators (classic, Pratt, Dorvel), its
// three-dimensional surface (eight triangles per pixel, Heron's formula) and a
// roughness index, on the console and in a text report beside the DEM.
//
// A run: `opening` (banner, dialogue, DEM and mask), `treatment` (analysis,
// results, final key wait). The phases share their data through the run state.
#include "dialogue_passes.h"

#include "NRUTIL.h"
#include "WORDS.h"
#include "WORKERS.h"
#include "ascii_grid.h"
#include "descriptor.h"
#include "file_rows.h"
#include "elevation_gaps.h"
#include "estimators.h"
#include "results_text.h"
#include "image.h"
#include "number_text.h"
#include "placement.h"
#include "raw_samples.h"
#include "platform.h"
#include "rows.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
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
#include <new>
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
platform::TemporaryFile f3;

// The run state private to this file (listed in orvantis_gauge.h).
namespace {

// Why the report's temporary file could not be created; empty when it was.
std::string report_failure;

// Whether the last header read gave a no-data value.
bool header_has_nodata = false;

// The DEM's cells without an elevation: its header's no-data value, NaN or an
// infinity. They matter only where a selected triangle needs them.
struct DemGaps {
    ElevationGaps rule;              // from the header's no-data value
    std::atomic<long long> cells{0}; // cells without an elevation, counted by the workers that store them
};
DemGaps dem_gaps;

// Rows whose inside surfaces the workers have taken in whole units of the
// binades where the sum in scan order may stand when it reaches them
// (mask_row_in_units), unused ones of binade 0.
using RowsInUnits = std::vector<std::array<MaskRowInUnits, 2>>;

// The sum of stab over the inside pixels (tab 1), in scan order, row after
// row: this sum is a floating-point one, so it is added on one thread, the
// dialogue's, as the surface pass finishes the rows it needs.
struct InsideSurfaces {
    double surface = 0.0;
    long long count = 0; // inside pixels
    int rows = 0;        // rows 0 to rows - 1 are added

    // A row taken in units of the sum's binade is added whole, any other one value by value.
    void add_rows_before(int end, const RowsInUnits* in_units = nullptr)
    {
        for (; rows < end; ++rows) {
            const auto taken = [&](std::size_t k) {
                return add_row_in_units(surface, count, (*in_units)[static_cast<std::size_t>(rows)][k]);
            };
            if (in_units == nullptr || !(taken(0) || taken(1)))
                surface = add_inside_surfaces_of_mask_row(tab[rows], stab[rows], nb_col, surface, count);
        }
    }
};

InsideSurfaces inside_surfaces; // of the last surface_3D

// The worker team of the run (run_team) and the number of threads it was made for.
std::unique_ptr<WorkerTeam> run_workers;
int run_workers_asked = 0;

} // namespace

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

// A stop's clause (results_text.h) as the start of the dialogue's sentence:
// its first letter a capital.
std::string capitalised(std::string clause)
{
    if (!clause.empty() && clause[0] >= 'a' && clause[0] <= 'z')
        clause[0] = static_cast<char>(clause[0] - 'a' + 'A');
    return clause;
}

// Closes and removes the report's temporary file: a run that stops early
// leaves an earlier report of the same name as it was.
void discard_report()
{
    f3.discard();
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
// The worker team of the run and its blocks of rows
// ===========================================================================

// The one team of the run, made by the first pass that shares rows out and
// reused by every pass after it (made again only when the number of
// threads asked for changes, as tests do between runs). Only the dialogue's
// thread hands it work.
WorkerTeam& run_team()
{
    const int wanted = worker_count();
    if (!run_workers || run_workers_asked != wanted) {
        run_workers.reset();
        run_workers = std::make_unique<WorkerTeam>(wanted);
        run_workers_asked = wanted;
    }
    return *run_workers;
}

// Blocks of `block_rows` rows that rows first to end - 1 make.
int row_block_count(int first, int end, int block_rows)
{
    return end > first ? (end - first + block_rows - 1) / block_rows : 0;
}

// Shares rows first to end - 1 out over the run's team in blocks of
// `block_rows` rows: work(block, from, to, slot) on rows from to to - 1 of
// each block, numbered from 0 (row_block_count of them), `slot` telling the
// threads apart (0 to run_team().size() - 1, 0 the calling thread); and
// between(), on the calling thread, after each block that it runs. Returns
// when every block is done. The work must not throw (WORKERS.h).
template <typename Work, typename Between>
void for_each_row_block(int first, int end, int block_rows, const Work& work, const Between& between)
{
    const int blocks = row_block_count(first, end, block_rows);
    run_team().run(
        blocks,
        [&](int block, int slot) {
            const int from = first + block * block_rows;
            work(block, from, std::min(end, from + block_rows), slot);
        },
        between);
}

template <typename Work>
void for_each_row_block(int first, int end, int block_rows, const Work& work)
{
    for_each_row_block(first, end, block_rows, work, [] {});
}

// The kernel takes the page faults in one 2 MiB stretch of memory one at a
// time, so threads that write neighbouring rows or values of fresh pages,
// as the readers and the passes do, would spend much of their time waiting
// on each other: the rows of a grid that fill about one such stretch, for
// rows of `value_bytes` a value.
int rows_in_fault_stretch(std::size_t value_bytes)
{
    constexpr std::size_t stretch_bytes = std::size_t{2} << 20;
    const std::size_t row_bytes = std::max<std::size_t>(static_cast<std::size_t>(nb_col) * value_bytes, 1);
    const auto rows = static_cast<std::size_t>(std::max(nb_lig, 1));
    return static_cast<int>(std::clamp<std::size_t>(stretch_bytes / row_bytes, 1, rows));
}

// Rows of a block of a pass that writes a grid of `value_bytes` a value
// into fresh pages, not all of them written before (see fault_in_rows):
// about a stretch of pages each, so that threads rarely fault in the same
// one, while every thread still has blocks of its own to take.
int rows_per_writing_block(std::size_t value_bytes)
{
    const int shared_out = std::max(1, nb_lig / (2 * run_team().size()));
    return std::max(rows_per_block(nb_col), std::min(rows_in_fault_stretch(value_bytes), shared_out));
}

// Makes resident, on the workers, the pages of a grid that is about to be
// written whole, each thread a stretch of pages of its own
// (rows_in_fault_stretch).
template <typename T>
void fault_in_rows(T** grid)
{
    const std::size_t row_bytes = static_cast<std::size_t>(nb_col) * sizeof(T);
    if (nb_lig <= 0 || row_bytes == 0)
        return;
    const int band_rows = rows_in_fault_stretch(sizeof(T));
    for_each_row_block(0, nb_lig, band_rows, [&](int, int from, int to, int) {
        for (int i = from; i < to; ++i) {
            // Rows are zero: writing a zero changes nothing but where the page is.
            volatile unsigned char* const bytes = reinterpret_cast<unsigned char*>(grid[i]);
            for (std::size_t at = 0; at < row_bytes; at += platform::page_bytes)
                bytes[at] = 0;
            bytes[row_bytes - 1] = 0;
        }
    });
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

using raster::descriptor_path_of;
using raster::Descriptor;
using raster::read_descriptor;

// Writes a descriptor file whole, six lines at once, as a new file: a link
// planted at its name is never followed. One that cannot be written gets a
// warning; the run goes on without it.
void write_descriptor(const std::string& path, const Descriptor& d, platform::File& file)
{
    file.reset(platform::create_new_file(path));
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
// `element_bytes` bytes before anything is allocated for them
// (raw_samples.h), and warns of one that holds more.
void require_raw_size(const std::string& path, std::size_t element_bytes)
{
    const raster::RawFileSize size(platform::file_size(path), nb_lig, nb_col, element_bytes);
    if (size.too_short())
        raster::refuse(path, size.too_short_text());
    if (size.longer())
        print("\n\tWarning: " + size.longer_text(path) + ".\n");
}

using raster::require_readable;

// Opens an input file; null when it cannot be opened. One that is not a
// regular file (a FIFO, a device) ends the run: it might never end, or block
// the run before its first byte.
std::FILE* open_input(const std::string& path, const char* mode)
{
    bool regular = true;
    std::FILE* const file = platform::open_input(path, mode, regular);
    if (!regular)
        stop_run(text("\n\tFile %s is not a regular file.\n", path.c_str()));
    return file;
}

// Reads the nb_lig rows of a raw raster whose size was checked, `row_bytes`
// each from the stream's position on, on the workers side by side: each
// piece of rows is read at its place in the file (the inputs are regular
// files) into a buffer of the thread that reads it, which then hands it to
// use(first_row, rows, bytes, slot). A failed read ends the run as the first
// one in file order, once every piece is through.
template <typename Use>
void read_raw_rows(std::FILE* file, const std::string& path, std::size_t row_bytes, const Use& use)
{
    const long long start = std::ftell(file);
    if (start < 0)
        raster::refuse_unreadable(path, errno);
    const int piece_rows = rows_per_block(nb_col);
    const std::size_t piece_bytes = static_cast<std::size_t>(piece_rows) * row_bytes;
    const std::unique_ptr<unsigned char[]> buffers =
        std::make_unique_for_overwrite<unsigned char[]>(piece_bytes * static_cast<std::size_t>(run_team().size()));
    std::vector<int> errors(static_cast<std::size_t>(row_block_count(0, nb_lig, piece_rows)), -1); // -1: read
    for_each_row_block(0, nb_lig, piece_rows, [&](int piece, int from, int to, int slot) {
        unsigned char* const bytes = buffers.get() + static_cast<std::size_t>(slot) * piece_bytes;
        const long long offset = start + static_cast<long long>(from) * static_cast<long long>(row_bytes);
        if (platform::read_at(file, offset, bytes, static_cast<std::size_t>(to - from) * row_bytes))
            use(from, to - from, bytes, slot);
        else
            errors[static_cast<std::size_t>(piece)] = errno;
    });
    for (const int error : errors)
        if (error >= 0)
            raster::refuse_unreadable(path, error);
}

// ===========================================================================
// Report file
// ===========================================================================

// Creates the report under its temporary name; a failure is remembered and
// reported once the DEM has been found.
void create_report()
{
    if (!f3.create(nomim3, ".tmp"))
        report_failure = std::strerror(errno);
}

void require_report()
{
    if (!f3)
        stop_run(text("\n\tThe report file %s cannot be created: %s.\n", nomim3.c_str(), report_failure.c_str()));
}

// The report takes its name by a rename, which replaces the file or link of
// that name: an input of that name, or read through a link to it, stops the
// run, every file as it was.
void require_apart_from_report(const char* input, const std::string& path)
{
    if (platform::replaced_by_renaming(path, nomim3))
        stop_run(text("\n\tThe report file %s cannot be written: it would replace %s %s.\n", nomim3.c_str(), input,
                      path.c_str()));
}

// Flushes and closes the report and gives it its final name.
void finish_report()
{
    std::string reason;
    if (!f3.close())
        reason = std::strerror(errno);
    else if (f3.rename_to(nomim3, reason))
        return;
    discard_report();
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
    f1.reset(open_input(nomim1, "rb"));
    if (!f1)
        stop_run(text("\n File %s unknown\n", nomim1.c_str()));
    require_readable(f1.get(), nomim1);
    require_report();
    require_apart_from_report("the DEM", nomim1);
    f1d.reset(open_input(nomdescr1, "r"));
    if (f1d) {
        require_readable(f1d.get(), nomdescr1);
        require_apart_from_report("the DEM's descriptor", nomdescr1);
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
    f1.reset(open_input(nomim1, "r"));
    if (!f1)
        stop_run(text("\n File %s unknown\n", nomim1.c_str()));
    require_readable(f1.get(), nomim1);
    require_report();
    require_apart_from_report("the DEM", nomim1);
    ascii_lecture();
}

void open_mask_file(const char* suffix, const char* mode)
{
    nomim2 += suffix;
    f2.reset(open_input(nomim2, mode));
    if (!f2)
        stop_run(text("\n\tFile %s unknown\n", nomim2.c_str()));
    require_readable(f2.get(), nomim2);
    require_apart_from_report("the mask", nomim2);
}

void open_raw_mask()
{
    open_mask_file(".raw", "rb");
    const std::string nomdescr2 = descriptor_path_of(nomim2);
    // Before it is read, or written after the questions when it is missing.
    require_apart_from_report("the mask's descriptor", nomdescr2);
    f2d.reset(open_input(nomdescr2, "r"));
    if (f2d) {
        require_readable(f2d.get(), nomdescr2);
        const Descriptor descriptor = read_descriptor(f2d.get(), nomdescr2);
        raster::require_pixel_size(descriptor.pixel, nomdescr2);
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

// A 24-bit mask becomes one byte per pixel, in place (mask_byte_of_pixel).
void reduce_to_grey(unsigned char** image)
{
    for (int i = 0; i < nb_lig; ++i) {
        unsigned char* const line = image[i];
        for (int j = 0; j < nb_col; ++j)
            line[j] = mask_byte_of_pixel(line + 3 * static_cast<std::size_t>(j));
    }
}

void open_bmp_mask()
{
    open_mask_file(".bmp", "r");
    int kind = 0;
    Color32* palette = nullptr;
    tab = ChargeBMP(nomim2.c_str(), nb_col, nb_lig, kind, palette);
    if (tab == nullptr)
        raster::refuse_bmp_layout(nomim2);
    if (kind == 2)
        reduce_to_grey(tab);
}

// An ASCII DEM that looks geographic (placement.h) is most likely in
// degrees, which no surface in square metres can use.
void warn_if_geographic()
{
    if (raster::looks_geographic(dpix_size, X_min, Y_min))
        print(text("\n\tWarning: the DEM %s looks geographic (cell size %s, corner %s, %s): its coordinates may be "
                   "degrees, and the surfaces assume metres.\n",
                   nomim1.c_str(), shortest(dpix_size).c_str(), shortest(X_min).c_str(), shortest(Y_min).c_str()));
}

// The mask's pixel size sets the run's, as it always has, but never
// silently. A raw mask's size is a whole number: when it is the DEM's size
// truncated, the DEM's exact size is meant. Sizes equal to a millionth (two
// files of one grid written with other last digits) are the same.
void settle_pixel_size(double dem_pixel)
{
    if (type_mask == 1)
        return; // a BMP mask gives no pixel size
    if (type_mask == 0 && raster::stands_for_pixel_size(pix_size, dem_pixel)) {
        dpix_size = dem_pixel;
        return;
    }
    const double mask_pixel = dpix_size;
    if (raster::same_pixel_size(mask_pixel, dem_pixel))
        return;
    print(text("\n\tWarning: the pixel size of the mask %s (%s m) differs from that of the DEM %s (%s m): the "
               "mask's size is used.\n",
               nomim2.c_str(), shortest(mask_pixel).c_str(), nomim1.c_str(), shortest(dem_pixel).c_str()));
}

// The dialogue and the reading of the DEM and the mask (see opening).
void open_inputs()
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

    std::fputs(report_header(nomim1).c_str(), f3.get());

    const double dem_pixel = dpix_size;
    if (format == 0)
        warn_if_geographic();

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

    settle_pixel_size(dem_pixel);

    // The analysis reads the DEM grid with the mask's bounds.
    if (nb_lig != dem_lines || nb_col != dem_columns)
        stop_run("\n\t" + capitalised(different_size_stop(nomim2, nb_lig, nb_col, nomim1, dem_lines, dem_columns))
                 + ".\n");
}

} // namespace

// A file that a reader refuses ends the run here, the one place that stops
// on the readers' input error: its message names the file and what is wrong.
void opening()
{
    // The stop comes after the handler: the program ends in stop_run, and an
    // exception still being handled then would never be freed.
    std::string refusal;
    try {
        open_inputs();
        return;
    } catch (const raster::InputError& error) {
        refusal = error.what();
    }
    stop_run(text("\n\t%s\n", refusal.c_str()));
}

// ===========================================================================
// Raw DEM reader
// ===========================================================================
namespace {

using raster::SampleRange;

// Reads the nb_lig rows of the raw DEM, `row_bytes` bytes each, on the
// workers (read_raw_rows), each piece of rows decoded with
// decode_rows(first_row, rows, bytes) by the thread that read it. Returns
// the range of the samples, which decode_rows gives for its rows.
template <typename DecodeRows>
SampleRange read_raw_dem_rows(std::size_t row_bytes, const DecodeRows& decode_rows)
{
    std::vector<SampleRange> ranges(static_cast<std::size_t>(run_team().size()));
    read_raw_rows(f1.get(), nomim1, row_bytes, [&](int first, int rows, const unsigned char* bytes, int slot) {
        ranges[static_cast<std::size_t>(slot)].take(decode_rows(first, rows, bytes));
    });
    SampleRange range;
    for (const SampleRange& part : ranges)
        range.take(part);
    return range;
}

SampleRange read_raw_16bit()
{
    jtab = require_grid(usmatrice(nb_col, nb_lig), "the DEM as read");
    itab = require_grid(imatrice(nb_col, nb_lig), "the DEM samples");
    fault_in_rows(jtab);
    fault_in_rows(itab);
    const SampleRange range =
        read_raw_dem_rows(2 * static_cast<std::size_t>(nb_col), [](int first_row, int rows, const unsigned char* bytes) {
            SampleRange piece;
            for (int i = first_row; i < first_row + rows; ++i) {
                unsigned short* const read = jtab[i];
                piece.take(raster::decode_row(bytes, nb_col, raster::RawSamples::unsigned16, itab[i],
                                              [read](int j, int sample) { read[j] = static_cast<unsigned short>(sample); }));
                bytes += 2 * static_cast<std::size_t>(nb_col);
            }
            return piece;
        });
    frusmatrice(jtab, nb_lig);
    jtab = nullptr;
    return range;
}

SampleRange read_raw_32bit()
{
    itab = require_grid(imatrice(nb_col, nb_lig), "the DEM samples");
    fault_in_rows(itab);
    return read_raw_dem_rows(4 * static_cast<std::size_t>(nb_col), [](int first_row, int rows, const unsigned char* bytes) {
        SampleRange piece;
        for (int i = first_row; i < first_row + rows; ++i) {
            piece.take(raster::decode_row(bytes, nb_col, raster::RawSamples::signed32, itab[i]));
            bytes += 4 * static_cast<std::size_t>(nb_col);
        }
        return piece;
    });
}

// dtab from itab, in metres (raw_samples.h).
void convert_samples(raster::SampleUnit unit)
{
    fault_in_rows(dtab);
    for_each_row_block(0, nb_lig, rows_per_block(nb_col), [&](int, int from, int to, int) {
        for (int i = from; i < to; ++i)
            raster::samples_in_metres(itab[i], nb_col, unit, dtab[i]);
    });
}

// The sums of each row are taken on the workers, then added in row order
// on this thread, so they are the same with any number of threads.
raster::NeighbourDifferences neighbour_differences()
{
    const raster::RawSamples samples = itype == 0 ? raster::RawSamples::unsigned16 : raster::RawSamples::signed32;
    std::vector<raster::NeighbourDifferences> rows(static_cast<std::size_t>(nb_lig));
    for_each_row_block(0, nb_lig, rows_per_block(nb_col), [&](int, int from, int to, int) {
        for (int i = from; i < to; ++i)
            rows[static_cast<std::size_t>(i)].add_row(itab[i], nb_col, samples);
    });
    raster::NeighbourDifferences sums;
    for (const raster::NeighbourDifferences& row : rows)
        sums.add(row);
    return sums;
}

// Samples that look written another way than they are read (raw_samples.h).
void warn_if_misread(int min, int max, double factor)
{
    const std::string signs = raster::misread_signs(
        min, max, factor, neighbour_differences(), itype == 0 ? raster::RawSamples::unsigned16 : raster::RawSamples::signed32);
    if (!signs.empty())
        print("\n\n\tWarning: " + raster::misread_warning(nomim1, signs) + ".\n");
}

} // namespace

void dem_lecture()
{
    const std::size_t sample_bytes = (itype == 0) ? 2 : 4;
    require_raw_size(nomim1, sample_bytes);
    dtab = require_grid(dmatrice(nb_col, nb_lig), "the elevations");
    const SampleRange range = itype == 0 ? read_raw_16bit() : read_raw_32bit();
    const int min = range.min;
    const int max = range.max;
    std::printf("\n\n\tHypsometric dynamic scale:\n\t\tMin = %d\n\t\tMax = %d ", min, max);

    const int dyn_scale = ask_menu("\n\n\tAre these values\n\t\t0 ====> in meters"
                                   "\n\t\t1 ====> in decimeters\n\t\t2 ====> in centimeters"
                                   "\n\t\t3 ====> in millimeters\n\t\t",
                                   3);
    const auto unit = static_cast<raster::SampleUnit>(dyn_scale);
    warn_if_misread(min, max, raster::unit_factor(unit));
    dpix_size = ask_positive_real("\n\n\tPixel size (in meters) ? ");
    convert_samples(unit);

    if (!descr_OK) {
        write_descriptor(descriptor_path_of(nomim1),
                         {nb_lig, nb_col, itype == 0 ? 1 : 4, min, max, raster::whole_pixel_size(dpix_size)}, f1d);
    }
}

// ===========================================================================
// ASCII grid readers
// ===========================================================================
namespace {

void print_progress(int i)
{
    if (i > 0 && i % 100 == 0)
        std::printf("\tline %d                   \r", i);
}

// Puts the header of `grid` into the run state.
void take_grid_header(const ascii_grid::GridFile& grid)
{
    const ascii_grid::Header& header = grid.header();
    nb_col = header.columns;
    nb_lig = header.rows;
    X_min = header.x_min;
    Y_min = header.y_min;
    dpix_size = header.cell_size;
    header_has_nodata = header.has_nodata;
    if (header.has_nodata)
        nodata = header.nodata;
}

bool is_gap(double elevation)
{
    return dem_gaps.rule.is_gap(elevation);
}

} // namespace

void ascii_lecture()
{
    std::printf("\n");
    ascii_grid::GridFile grid(f1.get(), nomim1, platform::file_size(nomim1));
    take_grid_header(grid);
    dem_gaps.rule = ElevationGaps(header_has_nodata, nodata);
    dtab = require_grid(dmatrice(nb_col, nb_lig), "the elevations");
    fault_in_rows(dtab);
    // All rows at once, the run's workers storing the values, with the progress line of every hundredth row;
    // as task groups, the team reads the next blocks of text while it stores the values of the one before.
    grid.read_rows(nb_lig, [](int i, int first_column, const double* values, int count) {
        long long gaps = 0;
        for (int k = 0; k < count; ++k)
            gaps += is_gap(values[k]) ? 1 : 0;
        std::copy(values, values + count, dtab[i] + first_column);
        if (gaps > 0)
            dem_gaps.cells.fetch_add(gaps, std::memory_order_relaxed);
    }, print_progress, &run_team());
}

void mask_ascii_lecture()
{
    ascii_grid::GridFile grid(f2.get(), nomim2, platform::file_size(nomim2));
    take_grid_header(grid);
    tab = require_grid(ucmatrice(nb_col, nb_lig), "the mask");
    fault_in_rows(tab);
    grid.read_rows(nb_lig, [](int i, int first_column, const double* values, int count) {
        unsigned char* const row = tab[i] + first_column;
        for (int k = 0; k < count; ++k)
            row[k] = mask_byte(values[k]);
    }, print_progress, &run_team());
}

// ===========================================================================
// Raw mask reader
// ===========================================================================
void raw_mask_lecture()
{
    std::printf("\n\n\tMask Lecture\n");
    require_raw_size(nomim2, 1);
    tab = require_grid(ucmatrice(nb_col, nb_lig), "the mask");
    fault_in_rows(tab);
    const auto row_bytes = static_cast<std::size_t>(nb_col);
    read_raw_rows(f2.get(), nomim2, row_bytes, [row_bytes](int first, int rows, const unsigned char* bytes, int) {
        for (int i = first; i < first + rows; ++i, bytes += row_bytes)
            std::copy_n(bytes, row_bytes, tab[i]);
    });
}

// ===========================================================================
// Three-dimensional surface by eight triangles
// ===========================================================================

namespace {

// The workers' share of the sum in scan order (InsideSurfaces): where this
// thread's adding falls behind them, they take each row in units of the
// binade where the sum will stand when it reaches the row
// (mask_row_in_units), and this thread then adds most rows whole. That
// binade comes from the row's inside pixels before it times the mean
// surface of those added so far (at first the pixel's area), both binades
// when that falls within a tenth of their bound. Where the adding keeps up,
// adding a row value by value costs less.
class RowsTakenInUnits {
public:
    explicit RowsTakenInUnits(int team_size) : team_size_(team_size)
    {
        // Narrower rows are added value by value as fast, and their records here (72 bytes a row)
        // would weigh on the memory of a tall, narrow grid; beyond 512 columns they stay within
        // 0.6 % of the grids' 26 bytes a pixel.
        constexpr int least_columns = 512;
        if (team_size_ <= 1 || tab == nullptr || nb_col < least_columns)
            return;
        rows_.resize(static_cast<std::size_t>(nb_lig));
        inside_before_.resize(static_cast<std::size_t>(nb_lig) + 1);
        for_each_row_block(0, nb_lig, rows_per_block(nb_col), [&](int, int from, int to, int) {
            for (int i = from; i < to; ++i)
                inside_before_[static_cast<std::size_t>(i) + 1] = std::count(tab[i], tab[i] + nb_col, 1);
        });
        for (std::size_t i = 1; i < inside_before_.size(); ++i)
            inside_before_[i] += inside_before_[i - 1];
    }

    // The rows taken for InsideSurfaces::add_rows_before, or null.
    const RowsInUnits* rows() const { return rows_.empty() ? nullptr : &rows_; }

    // On a worker: whether the rows of a block from `first_row` on are to be
    // taken, the adding being behind by more than the blocks the team has in hand.
    bool wanted(int first_row, int block_rows) const
    {
        return !rows_.empty()
            && (every_row_in_units
                || first_row - rows_added_.load(std::memory_order_relaxed) > (team_size_ + 2) * block_rows);
    }

    // The tests take every row so (take_every_row_in_units).
    inline static bool every_row_in_units = false;

    // On a worker: row i, its surfaces written.
    void take(int i)
    {
        const double sum =
            static_cast<double>(inside_before_[static_cast<std::size_t>(i)]) * mean_surface_.load(std::memory_order_relaxed);
        const double low = binade_of(sum * 0.9);
        const double high = binade_of(sum * 1.1);
        const std::array<double, 2> binades = {low, high != low ? high : 0.0};
        for (std::size_t k = 0; k < binades.size(); ++k)
            if (binades[k] > 0.0)
                rows_[static_cast<std::size_t>(i)][k] = mask_row_in_units(tab[i], stab[i], nb_col, binades[k]);
    }

    // On this thread, after an adding: where the sum stands.
    void added(const InsideSurfaces& sum)
    {
        rows_added_.store(sum.rows, std::memory_order_relaxed);
        if (sum.count > 0)
            mean_surface_.store(sum.surface / static_cast<double>(sum.count), std::memory_order_relaxed);
    }

private:
    const int team_size_;
    RowsInUnits rows_;
    std::vector<long long> inside_before_; // inside pixels (tab 1) of the rows before each row
    std::atomic<double> mean_surface_{dpix_size * dpix_size};
    std::atomic<int> rows_added_{0};
};

} // namespace

void surface_3D()
{
    inside_surfaces = InsideSurfaces{};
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
    const int per_block = rows_per_writing_block(sizeof(double));
    const int blocks = row_block_count(1, nb_lig - 1, per_block);
    WorkerTeam& team = run_team();
    std::vector<std::uint64_t> selections(static_cast<std::size_t>(team.size()) * static_cast<std::size_t>(nb_col));
    std::vector<std::atomic<bool>> done(static_cast<std::size_t>(blocks));
    RowsTakenInUnits in_units(team.size());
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
        if (tab != nullptr) { // the pass may run on a working mask alone
            inside_surfaces.add_rows_before(std::min(first_unfinished, nb_lig), in_units.rows());
            in_units.added(inside_surfaces);
        }
    };
    team.start(blocks, [&](int block, int slot) {
        const int first = 1 + block * per_block;
        const int last = std::min(nb_lig - 1, first + per_block);
        const bool take_in_units = in_units.wanted(first, per_block);
        std::uint64_t* const own = selections.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(nb_col);
        for (int i = first; i < last; ++i) {
            surface_row(tab2[i - 1], tab2[i], tab2[i + 1], InsideOfWorkingMask{}, tab2[i], dtab[i - 1], dtab[i],
                        dtab[i + 1], nb_col, own, stab[i], tr_square, diag_square);
            // A row is read once the next one is written: a page that they share, read before any
            // write, would be mapped to a zero page that the write must then replace on every thread.
            if (take_in_units && i > first)
                in_units.take(i - 1);
        }
        if (take_in_units)
            in_units.take(last - 1);
        done[static_cast<std::size_t>(block)].store(true, std::memory_order_release);
    });
    // The adding up in scan order runs on this thread alone: it adds the
    // rows done first and takes a block only when none is waiting, so that
    // the adding keeps up with the workers instead of following them (a row
    // that the workers could not take in units is added value by value).
    print_finished_rows();
    while (finished < blocks) {
        if (!team.run_next_block())
            std::this_thread::yield();
        print_finished_rows();
    }
    team.finish();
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

// Working mask and pixel counts, rows shared out over the worker threads.
PixelCounts classify()
{
    tab2 = require_grid(ucmatrice(nb_col, nb_lig), "the working mask");
    dtab2 = require_grid(dmatrice(nb_col, nb_lig), "the Dorvel weights");
    fault_in_rows(tab2);
    const int per_block = rows_per_block(nb_col);
    const int blocks = row_block_count(0, nb_lig, per_block);
    std::vector<long long> totals(static_cast<std::size_t>(blocks));
    std::vector<long long> perimeters(static_cast<std::size_t>(blocks));
    for_each_row_block(0, nb_lig, per_block, [&](int block, int from, int to, int) {
        const auto at = static_cast<std::size_t>(block);
        for (int i = from; i < to; ++i) {
            const bool border_row = i == 0 || i == nb_lig - 1;
            classify_row(border_row ? nullptr : tab[i - 1], tab[i], border_row ? nullptr : tab[i + 1], border_row,
                         nb_col, MaskOfOnes{}, tab2[i], totals[at], perimeters[at]);
        }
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

// Dorvel weight of every perimeter pixel into dtab2; returns their sum in
// eighths of a pixel.
//
// The weights are multiples of 1/8 from 0 to 0.75, so every partial sum is a
// multiple of 1/8 far below 2^50: each addition is exact and the sum in scan
// order equals the count of eighths times 0.125, which the rows, shared out
// over the worker threads, add up as whole numbers.
long long dorvel_eighths()
{
    const int per_block = rows_per_writing_block(sizeof(double));
    std::vector<long long> eighths(static_cast<std::size_t>(row_block_count(1, nb_lig - 1, per_block)));
    for_each_row_block(1, nb_lig - 1, per_block, [&](int block, int first, int last, int) {
        long long sum = 0;
        for (int i = first; i < last; ++i)
            sum += dorvel_row(tab2[i - 1], tab2[i], tab2[i + 1], InsideOfWorkingMask{}, tab2[i], nb_col, dtab2[i]);
        eighths[static_cast<std::size_t>(block)] = sum;
    });
    long long total = 0;
    for (const long long sum : eighths)
        total += sum;
    return total;
}

// Adds stab over the inside pixels (tab 1) to `surface`, in scan order: this
// sum is a floating-point one, so it stays on one thread. Counts the pixels
// into nb_pix.
double add_inside_surfaces(double surface, int& nb_pix)
{
    long long count = 0;
    for (int i = 0; i < nb_lig; ++i)
        surface = add_inside_surfaces_of_mask_row(tab[i], stab[i], nb_col, surface, count);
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
    return static_cast<double>(dorvel_eighths()) * 0.125;
}

double surface_pass_sum(long long& nb_pix)
{
    nb_pix = inside_surfaces.count;
    return inside_surfaces.surface;
}

void take_every_row_in_units(bool every)
{
    RowsTakenInUnits::every_row_in_units = every;
}

double inside_surface_sum(int& nb_pix)
{
    return add_inside_surfaces(0.0, nb_pix);
}

namespace {

// A mask without a pixel of value 1 marks no area at all: most often its
// area is marked by another value (255, as image editors paint it). The run
// stops naming the values it holds.
void require_area_in_mask(int inside_pixels)
{
    if (inside_pixels > 0)
        return;
    std::array<bool, 256> held{};
    for (int i = 0; i < nb_lig; ++i)
        for (int j = 0; j < nb_col; ++j)
            held[tab[i][j]] = true;
    constexpr int most_shown = 5;
    std::string values;
    int count = 0;
    for (std::size_t value = 0; value < held.size(); ++value) {
        if (!held[value])
            continue;
        if (count < most_shown)
            values += (count > 0 ? ", " : "") + std::to_string(value);
        ++count;
    }
    if (count > most_shown)
        values += " and " + std::to_string(count - most_shown) + " more";
    stop_run("\n\n\t" + capitalised(no_area_stop(nomim2)) + ": its pixels hold "
             + (count == 1 ? "the value " : "the values ") + values + ".\n");
}

// The selected triangles of every pixel of row i, from the working mask.
void selections_of_row(int i, std::uint8_t* out)
{
    const bool border_row = i == 0 || i == nb_lig - 1;
    selected_triangles_row(border_row ? nullptr : tab2[i - 1], tab2[i], border_row ? nullptr : tab2[i + 1],
                           border_row, nb_col, out);
}

// Stops the run when a selected triangle needs a cell of the DEM that has no
// elevation; a DEM without such cells takes no pass at all.
void require_needed_elevations()
{
    if (dem_gaps.cells.load() == 0)
        return;
    const auto columns = static_cast<std::size_t>(nb_col);
    // Selections of rows i - 1, i and i + 1, turned as the rows go by.
    std::vector<std::uint8_t> selections(3 * columns);
    std::uint8_t* rows[3] = {selections.data(), selections.data() + columns, selections.data() + 2 * columns};
    std::vector<unsigned char> needed(columns);
    long long count = 0;
    int first_row = -1;
    int first_column = -1;
    selections_of_row(0, rows[1]);
    for (int i = 0; i < nb_lig; ++i) {
        if (i + 1 < nb_lig)
            selections_of_row(i + 1, rows[2]);
        needed_cells_row(i > 0 ? rows[0] : nullptr, rows[1], i + 1 < nb_lig ? rows[2] : nullptr, nb_col,
                         needed.data());
        const double* const elevations = dtab[i];
        for (int j = 0; j < nb_col; ++j) {
            if (needed[static_cast<std::size_t>(j)] == 0 || !is_gap(elevations[j]))
                continue;
            if (count++ == 0) {
                first_row = i;
                first_column = j;
            }
        }
        std::rotate(rows, rows + 1, rows + 3);
    }
    if (count > 0)
        stop_run("\n\n\t"
                 + capitalised(missing_elevations_stop(nomim1, count, dem_gaps.rule.nodata_text(), first_row,
                                                       first_column))
                 + ".\n");
}

// No relief gives a pixel less surface than the map area of its selected
// triangles (an eighth of the pixel each): a pixel below it by more than
// rounding lost its figure to the precision of numbers, and the run stops
// naming the first such pixel.
void require_surfaces_above_map_area(double pixel_area)
{
    if (nb_lig <= 2)
        return;
    const auto columns = static_cast<std::size_t>(nb_col);
    std::vector<std::uint8_t> selections(static_cast<std::size_t>(run_team().size()) * columns);
    // The first pixel in scan order (i * nb_col + j) whose surface is below
    // its map area: a block stops at its first one, or where an earlier
    // one is known, so the one reported is that of a scan row by row.
    constexpr long long none = LLONG_MAX;
    std::atomic<long long> first_below{none};
    for_each_row_block(1, nb_lig - 1, rows_per_block(nb_col), [&](int, int first, int last, int slot) {
        std::uint8_t* const own = selections.data() + static_cast<std::size_t>(slot) * columns;
        for (int i = first; i < last; ++i) {
            const long long row_start = static_cast<long long>(i) * nb_col;
            if (row_start >= first_below.load(std::memory_order_relaxed))
                return;
            selections_of_row(i, own);
            const int j = first_surface_below_map_area(tab2[i], own, stab[i], nb_col, pixel_area);
            if (j >= 0) {
                long long known = first_below.load(std::memory_order_relaxed);
                while (row_start + j < known && !first_below.compare_exchange_weak(known, row_start + j))
                    ;
                return;
            }
        }
    });
    const long long below = first_below.load();
    if (below != none)
        stop_run("\n\n\t" + capitalised(surface_below_map_area_stop(nomim1, below / nb_col, below % nb_col)) + ".\n");
}

} // namespace

void treatment()
{
    const PixelCounts counts = classify();
    require_area_in_mask(counts.total);
    require_needed_elevations();
    std::printf("\n\n\tpix_tot %d ", counts.total);
    std::printf("\n\tnb_pix_perim = %d ", counts.perimeter);
    const int nb_pix_surf = counts.interior;
    std::printf("\n\tpix_surf %d ", nb_pix_surf);

    surface_3D();

    AreaSums sums;
    sums.perimeter = counts.perimeter;
    sums.dorvel_eighths = dorvel_eighths();
    inside_surfaces.add_rows_before(nb_lig);
    sums.surface_3d = inside_surfaces.surface;
    sums.inside = static_cast<int>(inside_surfaces.count);
    const AreaFigures figures = figures_of(sums, dpix_size);
    surf_pix = figures.pixel_area;
    surf_3D = figures.surface_3d;
    surf_2D = figures.classic;
    // Elevations or a pixel size beyond the range of the arithmetic give no figure at all.
    if (!figures_are_finite(figures))
        stop_run("\n\n\t" + capitalised(figures_beyond_range_stop(nomim1, text("%g", dpix_size))) + ".\n");
    require_surfaces_above_map_area(surf_pix);

    print(results_block(figures));
    std::fputs(report_results(nomim2, nb_lig, nb_col, figures).c_str(), f3.get());
    finish_report();

    std::printf("\n\n\tHit any key to exit the program");
    platform::wait_key();
}

namespace {

// Memory refused to any allocation, on any thread, ends the run as a grid
// that cannot be allocated does: the message, the key wait, exit code 1 and
// the temporary report removed. Nothing here allocates; a second thread
// that runs out meanwhile waits for the end.
void out_of_memory()
{
    static std::atomic<bool> stopping{false};
    if (stopping.exchange(true)) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::fputs("\n\n\tNot enough memory to go on with the run.\n", stdout);
    platform::remove_temporary_files();
    platform::wait_key();
    std::fflush(stdout);
    std::_Exit(1);
}

} // namespace

int run_dialogue()
{
    std::set_new_handler(out_of_memory);
    // ORVANTIS_SHOW_WORKERS set: the number of threads the passes take, on standard error.
    if (std::getenv("ORVANTIS_SHOW_WORKERS") != nullptr)
        std::fprintf(stderr, "orvantis_gauge: %d worker threads\n", worker_count());
    opening();
    treatment();
    // The memory of the grids goes back on all threads, not page by page on the exit.
    discard_grid_pages();
    return 0;
}
