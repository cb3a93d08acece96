// Benchmark data: synthetic terrain and irregular masks (see bench_data.h).
//
// The terrain is fractal value noise with domain warping: hills and valleys
// at every scale from a fifth of the grid down to single pixels, between
// about 120 m and 980 m, so every ASCII value has three digits before the
// point. The mask is a smooth noise field, thresholded at its median and
// pulled towards the centre: lobes, bays, holes and islands over about half
// of the grid. Everything is a pure function of the pixel position, so the
// rows are made in parallel and the files are the same on every machine.
#include "bench_data.h"

#include "image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace bench {

namespace {

// Bump when the data change: older sets are then made again.
constexpr const char* data_version = "terrain-3";

// Scrambles 64 bits so that neighbouring inputs give unrelated outputs. Each step can be undone
// (odd multipliers, xor with a right shift), so distinct inputs never collide; the products wrap
// modulo 2^64, which unsigned arithmetic defines.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Value in [0, 1) at an integer lattice point.
double lattice(std::int64_t ix, std::int64_t iy, std::uint64_t seed)
{
    // The row goes through its own mix before it meets the column, so (3, 5) and (5, 3) get
    // different values. A negative coordinate wraps to a large unsigned number and is hashed like
    // the others.
    const std::uint64_t h = mix(static_cast<std::uint64_t>(ix) * 0x632BE59BD9B4E019ull
                                ^ mix(static_cast<std::uint64_t>(iy) + seed));
    // Keeps the top 53 bits, as many as a double holds exactly, so the largest result is 1 - 2^-53
    // and 1.0 is never reached.
    return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// Smooth step from 0 to 1 whose first and second derivatives vanish at both ends, so the lattice
// cells join without visible creases; 0.5 gives 0.125 * 4 = 0.5.
double fade(double t)
{
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

// Blends the four lattice values around (x, y), first along x on both edges of the cell, then
// along y. The result stays within the range of those four values.
double value_noise(double x, double y, std::uint64_t seed)
{
    // Floor rather than a cast, because warped coordinates can fall below zero: -0.3 must give
    // cell -1 and fraction 0.7, where a cast would give cell 0 and a negative fraction.
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const auto ix = static_cast<std::int64_t>(fx);
    const auto iy = static_cast<std::int64_t>(fy);
    const double tx = fade(x - fx);
    const double ty = fade(y - fy);
    const double top = lattice(ix, iy, seed) + (lattice(ix + 1, iy, seed) - lattice(ix, iy, seed)) * tx;
    const double bottom =
        lattice(ix, iy + 1, seed) + (lattice(ix + 1, iy + 1, seed) - lattice(ix, iy + 1, seed)) * tx;
    return top + (bottom - top) * ty;
}

// Fractal sum of octaves, normalised to about [0, 1].
double fbm(double x, double y, int octaves, std::uint64_t seed)
{
    double sum = 0.0;
    double amplitude = 1.0;
    double total = 0.0;
    // Every octave has half the weight of the one before and its own seed. With three octaves the
    // weights 1, 0.5 and 0.25 add up to 1.75, the divisor at the end; `octaves` must be at least
    // 1, or that divisor is zero.
    for (int octave = 0; octave < octaves; ++octave) {
        sum += amplitude * value_noise(x, y, seed + static_cast<std::uint64_t>(octave) * 1013);
        total += amplitude;
        amplitude *= 0.5;
        // The factor is not exactly 2, so the lattice lines of successive octaves do not fall on
        // top of one another and leave a grid pattern.
        x *= 2.03;
        y *= 2.03;
    }
    return sum / total;
}

// Adds one octave for each halving of the largest feature, a fifth of the grid, until it is down
// to a pixel, on top of a base of three: size 2000 starts from a span of 400, halves it eight
// times and gets 11 octaves.
int octaves_for(int size)
{
    int octaves = 3;
    for (int span = size / 5; span > 1; span /= 2)
        ++octaves;
    return octaves;
}

// Elevation in metres of pixel (i, j) of a grid of `size`.
double elevation(int size, int i, int j)
{
    const double scale = size / 5.0;
    const double x = j / scale;
    const double y = i / scale;
    const int octaves = octaves_for(size);
    // Shifts the sampling point by at most 0.3 of a lattice cell each way, 120 pixels for size
    // 2000, which bends the ridges. The offsets and seeds keep the two shifts independent of each
    // other and of the height itself.
    const double wx = x + 0.6 * (fbm(x + 5.2, y + 1.3, 4, 11) - 0.5);
    const double wy = y + 0.6 * (fbm(x + 1.7, y + 9.2, 4, 23) - 0.5);
    const double h = fbm(wx, wy, octaves, 37);
    // Spreads the heights, which crowd around 0.5, while keeping them bounded: h between 0 and 1
    // gives about 0.011 to 0.989, hence about 129 m to 971 m. The three-digit ASCII values and the
    // two-byte decimetres both depend on this bound.
    const double squashed = 0.5 + 0.5 * std::tanh((h - 0.5) * 4.5);
    return 120.0 + 860.0 * squashed;
}

// Mask field of pixel (i, j): inside where above the threshold.
double mask_field(int size, int i, int j)
{
    const double scale = size / 3.0;
    const double x = j / scale;
    const double y = i / scale;
    // Offsets from the centre in half-grid units, so the penalty below is 0 at the centre, about
    // 0.3 at the middle of a side and 0.6 in a corner, whatever the size.
    const double dx = (j - size / 2.0) / (size / 2.0);
    const double dy = (i - size / 2.0) / (size / 2.0);
    return fbm(x, y, octaves_for(size) - 1, 101) - 0.3 * (dx * dx + dy * dy);
}

// Median of the mask field over a regular sample of the grid.
double mask_threshold(int size)
{
    std::vector<double> sample;
    // Caps the work at about 400 samples each way: size 2000 takes every fifth row and column,
    // 160000 values, and grids under 800 use every pixel. The size must be at least 1, since the
    // median is read from a sample that may not be empty.
    const int step = std::max(1, size / 400);
    for (int i = 0; i < size; i += step)
        for (int j = 0; j < size; j += step)
            sample.push_back(mask_field(size, i, j));
    const auto middle = sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 2);
    // Only the middle element needs its sorted place, so a partial ordering is enough; for an even
    // count this is the upper of the two middle values.
    std::nth_element(sample.begin(), middle, sample.end());
    return *middle;
}

// Runs body(i) for every i in [first, last) on all hardware threads.
template <typename Body>
void parallel_rows(int first, int last, Body body)
{
    // hardware_concurrency() may return 0 when the count is unknown; one thread is then used.
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
        team.emplace_back([=, &body] {
            // Rows are dealt out in turn: with 8 threads, thread 1 takes first + 1, first + 9 and
            // so on. All threads call the same body at once, so it may write only what belongs to
            // its row, and an exception leaving it ends the program.
            for (int i = first + t; i < last; i += threads)
                body(i);
        });
    // The threads hold a reference to `body`, so they must all end before this function returns;
    // callers also rely on every row being complete by then.
    for (std::thread& thread : team)
        thread.join();
}

// Appends to the caller's string without a temporary. Digits come out lowest first and are then
// copied backwards; the do loop makes 0 print as "0". The value must not be negative, and 24
// places are ample for a long long.
void append_number(std::string& text, long long value)
{
    char digits[24];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (length > 0)
        text += digits[--length];
}

// One ASCII value: whole metres, the point, `decimals` digits.
void append_elevation(std::string& text, long long units, int decimals, long long unit_per_metre)
{
    append_number(text, units / unit_per_metre);
    text += '.';
    // `unit_per_metre` must be 10 to the power `decimals`. With 1000 and 3, 550005 units give 550
    // and a remainder of 5, and filling from the right keeps the leading zeros: "550.005".
    long long fraction = units % unit_per_metre;
    std::string digits(static_cast<std::size_t>(decimals), '0');
    for (int k = decimals - 1; k >= 0; --k) {
        digits[static_cast<std::size_t>(k)] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    text += digits;
}

std::string ascii_header(int size)
{
    return "ncols " + std::to_string(size) + "\nnrows " + std::to_string(size)
         + "\nxllcorner 640000.0\nyllcorner 4150000.0\ncellsize " + std::to_string(pixel_size)
         + "\nNODATA_value -9999\n";
}

// A file written under a ".part" name and renamed once complete, so the final name never shows a
// half-written file. Without a successful finish() the final path is left as it was. `part_path`
// must stay declared before `stream`, which is opened from it.
struct Output {
    std::filesystem::path final_path;
    std::filesystem::path part_path;
    std::ofstream stream;

    explicit Output(const std::filesystem::path& path)
        : final_path(path), part_path(path.string() + ".part"), stream(part_path, std::ios::binary)
    {
    }
    bool finish()
    {
        // Closing flushes the last buffered bytes, so the state is tested afterwards: it then
        // covers a failed open, a failed write and a failed flush alike.
        stream.close();
        if (!stream)
            return false;
        std::error_code error;
        std::filesystem::rename(part_path, final_path, error);
        return !error;
    }
};

std::filesystem::path stamp_path(int size)
{
    return image_folder() / ("bench" + std::to_string(size) + ".stamp");
}

// A set counts as present when its stamp holds the current data_version and each listed file
// exists; the contents are not examined. A missing stamp reads as an empty version and so fails
// the comparison.
bool stamp_is_current(int size)
{
    std::ifstream in(stamp_path(size));
    std::string version;
    std::getline(in, version);
    if (version != data_version)
        return false;
    for (const std::string& name : {dem_name(size) + ".asc", dem_name(size) + "_m2.raw", dem_name(size) + "_m2.txt",
                                    mask_name(size) + ".asc", mask_name(size) + ".raw", mask_name(size) + ".txt",
                                    mask_name(size) + ".bmp"})
        if (!std::filesystem::exists(image_folder() / name))
            return false;
    return true;
}

bool make_data(int size)
{
    const std::filesystem::path folder = image_folder();
    std::filesystem::create_directories(folder);
    const int decimals = dem_decimals(size);
    const long long unit_per_metre = decimals == 3 ? 1000 : 100;
    const double threshold = mask_threshold(size);

    Output dem_ascii(folder / (dem_name(size) + ".asc"));
    Output dem_raw(folder / (dem_name(size) + "_m2.raw"));
    Output mask_ascii(folder / (mask_name(size) + ".asc"));
    Output mask_raw(folder / (mask_name(size) + ".raw"));
    dem_ascii.stream << ascii_header(size);
    mask_ascii.stream << ascii_header(size);

    // Whole mask, for the BMP writer.
    std::vector<std::unique_ptr<unsigned char[]>> mask_rows(static_cast<std::size_t>(size));
    // SauveBMP takes a table of row pointers; `mask_rows` owns the memory and this table only
    // points into it.
    std::vector<unsigned char*> mask_grid(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < mask_rows.size(); ++i) {
        mask_rows[i] = std::make_unique<unsigned char[]>(static_cast<std::size_t>(size));
        mask_grid[i] = mask_rows[i].get();
    }

    // Rows are computed in parallel into one slot each, then written in order by this thread. The
    // batch bounds the text held in memory: size 4000 takes 15 full batches and a last one of 160
    // rows.
    constexpr int batch = 256;
    std::vector<std::string> dem_text(batch);
    std::vector<std::string> mask_text(batch);
    std::vector<std::vector<unsigned char>> dem_bytes(batch);
    // Starts at the opposite ends of the 16-bit range so that the first pixel replaces both.
    int minimum = 65535;
    int maximum = 0;
    long long inside = 0;
    for (int first = 0; first < size; first += batch) {
        const int last = std::min(size, first + batch);
        parallel_rows(first, last, [&](int i) {
            const auto slot = static_cast<std::size_t>(i - first);
            std::string& text = dem_text[slot];
            std::string& zone = mask_text[slot];
            std::vector<unsigned char>& bytes = dem_bytes[slot];
            // The slots are reused from batch to batch, so the text of the earlier row has to go
            // first.
            text.clear();
            zone.clear();
            bytes.resize(2 * static_cast<std::size_t>(size));
            unsigned char* const mask_row = mask_grid[static_cast<std::size_t>(i)];
            for (int j = 0; j < size; ++j) {
                const double metres = elevation(size, i, j);
                if (j > 0) {
                    text += ' ';
                    zone += ' ';
                }
                // Rounding comes before the split into metres and fraction, so a carry reaches the
                // metres: 549.9996 m becomes 550000 units and prints as "550.000".
                append_elevation(text, std::llround(metres * static_cast<double>(unit_per_metre)), decimals,
                                 unit_per_metre);
                // Decimetres in two bytes, low byte first: 550.25 m rounds to 5503, stored as 127
                // then 21 (21 * 256 + 127).
                const auto decimetres = static_cast<unsigned>(std::lround(metres * 10.0));
                bytes[2 * static_cast<std::size_t>(j)] = static_cast<unsigned char>(decimetres & 0xFF);
                bytes[2 * static_cast<std::size_t>(j) + 1] = static_cast<unsigned char>(decimetres >> 8);
                const bool in_mask = mask_field(size, i, j) > threshold;
                mask_row[j] = in_mask ? 1 : 0;
                zone += in_mask ? '1' : '0';
            }
            text += '\n';
            zone += '\n';
        });
        // The threads have been joined, so this thread alone touches the streams and the running
        // totals, and rows reach the files in ascending order.
        for (int i = first; i < last; ++i) {
            const auto slot = static_cast<std::size_t>(i - first);
            dem_ascii.stream << dem_text[slot];
            mask_ascii.stream << mask_text[slot];
            dem_raw.stream.write(reinterpret_cast<const char*>(dem_bytes[slot].data()),
                                 static_cast<std::streamsize>(dem_bytes[slot].size()));
            const unsigned char* const mask_row = mask_grid[static_cast<std::size_t>(i)];
            mask_raw.stream.write(reinterpret_cast<const char*>(mask_row), size);
            for (int j = 0; j < size; ++j) {
                // Takes the extremes from the stored bytes rather than from the elevations, so the
                // descriptor matches the rounded values in the raw file.
                const int decimetres = dem_bytes[slot][2 * static_cast<std::size_t>(j)]
                                     | dem_bytes[slot][2 * static_cast<std::size_t>(j) + 1] << 8;
                minimum = std::min(minimum, decimetres);
                maximum = std::max(maximum, decimetres);
                inside += mask_row[j];
            }
        }
    }

    // Stops at the first file that fails; the ones after it are not renamed and keep their ".part"
    // names.
    bool written = dem_ascii.finish() && dem_raw.finish() && mask_ascii.finish() && mask_raw.finish();
    // Descriptors: lines, columns, type code, minimum, maximum, pixel size.
    std::ofstream(folder / (dem_name(size) + "_m2.txt")) << size << '\n' << size << "\n1\n" << minimum << '\n'
                                                         << maximum << '\n' << pixel_size << '\n';
    std::ofstream(folder / (mask_name(size) + ".txt")) << size << '\n' << size << "\n1\n0\n1\n" << pixel_size << '\n';
    const std::string bmp = (folder / (mask_name(size) + ".bmp")).string();
    written = written && SauveBMP(bmp.c_str(), mask_grid.data(), size, size, 0, nullptr) == 0;
    if (!written)
        return false;
    // Comes last: a failure of the grids or of the BMP returns before this line and writes no new
    // stamp.
    std::ofstream(stamp_path(size)) << data_version << '\n';
    // The size is converted to double before it is squared, as size * size in int would overflow
    // above 46340.
    std::cout << "  " << size << " x " << size << ": mask covers "
              << static_cast<double>(inside) * 100.0 / (static_cast<double>(size) * size) << " %, elevations "
              << minimum / 10.0 << " to " << maximum / 10.0 << " m" << std::endl;
    return true;
}

// Separate from the stamp of the full set, so that raw files alone do not pass for a set that also
// has the ASCII grids and the BMP.
std::filesystem::path raw_stamp_path(int size)
{
    return image_folder() / ("bench" + std::to_string(size) + "-raw.stamp");
}

bool raw_stamp_is_current(int size)
{
    std::ifstream in(raw_stamp_path(size));
    std::string version;
    std::getline(in, version);
    if (version != data_version)
        return false;
    for (const std::string& name : {dem_name(size) + "_m2.raw", dem_name(size) + "_m2.txt", mask_name(size) + ".raw",
                                    mask_name(size) + ".txt"})
        if (!std::filesystem::exists(image_folder() / name))
            return false;
    return true;
}

// The raw DEM and mask of make_data, a batch of rows at a time.
bool make_raw_data(int size)
{
    const std::filesystem::path folder = image_folder();
    std::filesystem::create_directories(folder);
    // The same threshold and field functions as in make_data, so both ways of making the files
    // give identical raw bytes.
    const double threshold = mask_threshold(size);
    Output dem_raw(folder / (dem_name(size) + "_m2.raw"));
    Output mask_raw(folder / (mask_name(size) + ".raw"));
    constexpr int batch = 256;
    const auto width = static_cast<std::size_t>(size);
    // Flat buffers for one batch, rows end to end. No whole mask is kept, as no BMP is written, so
    // memory grows with the width only: size 8000 needs about 4 MB for the DEM and 2 MB for the
    // mask.
    std::vector<unsigned char> dem_bytes(batch * 2 * width);
    std::vector<unsigned char> mask_bytes(batch * width);
    int minimum = 65535;
    int maximum = 0;
    long long inside = 0;
    for (int first = 0; first < size; first += batch) {
        const int last = std::min(size, first + batch);
        parallel_rows(first, last, [&](int i) {
            const auto slot = static_cast<std::size_t>(i - first);
            unsigned char* const bytes = dem_bytes.data() + slot * 2 * width;
            unsigned char* const mask_row = mask_bytes.data() + slot * width;
            for (int j = 0; j < size; ++j) {
                const auto decimetres = static_cast<unsigned>(std::lround(elevation(size, i, j) * 10.0));
                bytes[2 * static_cast<std::size_t>(j)] = static_cast<unsigned char>(decimetres & 0xFF);
                bytes[2 * static_cast<std::size_t>(j) + 1] = static_cast<unsigned char>(decimetres >> 8);
                mask_row[j] = mask_field(size, i, j) > threshold ? 1 : 0;
            }
        });
        // The last batch may be short: size 8000 ends with 64 rows, and the rest of the buffers
        // still holds rows of the batch before, which must not be written or counted.
        const auto rows = static_cast<std::size_t>(last - first);
        dem_raw.stream.write(reinterpret_cast<const char*>(dem_bytes.data()),
                             static_cast<std::streamsize>(rows * 2 * width));
        mask_raw.stream.write(reinterpret_cast<const char*>(mask_bytes.data()),
                              static_cast<std::streamsize>(rows * width));
        for (std::size_t k = 0; k < rows * width; ++k) {
            const int decimetres = dem_bytes[2 * k] | dem_bytes[2 * k + 1] << 8;
            minimum = std::min(minimum, decimetres);
            maximum = std::max(maximum, decimetres);
            inside += mask_bytes[k];
        }
    }
    if (!dem_raw.finish() || !mask_raw.finish())
        return false;
    std::ofstream(folder / (dem_name(size) + "_m2.txt")) << size << '\n' << size << "\n1\n" << minimum << '\n'
                                                         << maximum << '\n' << pixel_size << '\n';
    std::ofstream(folder / (mask_name(size) + ".txt")) << size << '\n' << size << "\n1\n0\n1\n" << pixel_size << '\n';
    std::ofstream(raw_stamp_path(size)) << data_version << '\n';
    std::cout << "  " << size << " x " << size << " (raw only): mask covers "
              << static_cast<double>(inside) * 100.0 / (static_cast<double>(size) * size) << " %, elevations "
              << minimum / 10.0 << " to " << maximum / 10.0 << " m" << std::endl;
    return true;
}

} // namespace

// The environment variable, when set and not empty, takes precedence over the folder compiled in
// through the macro of the same name.
std::filesystem::path data_root()
{
    if (const char* root = std::getenv("ORVANTIS_BENCH_DATA"); root != nullptr && *root != '\0')
        return root;
    return ORVANTIS_BENCH_DATA;
}

std::filesystem::path image_folder()
{
    return data_root() / "images" / "bench";
}

std::string dem_name(int size)
{
    return "dem" + std::to_string(size);
}

std::string mask_name(int size)
{
    return "zone" + std::to_string(size);
}

// Selects the precision of the ASCII elevations; make_data derives its units per metre from it,
// 1000 for 3 decimals and 100 otherwise, so another number of decimals needs a change there too.
int dem_decimals(int size)
{
    return size <= 2000 ? 3 : 2;
}

bool ensure_data(int size)
{
    if (stamp_is_current(size))
        return true;
    std::cout << "Making the benchmark data of " << size << " x " << size << " in " << image_folder().string()
              << std::endl;
    if (make_data(size))
        return true;
    std::cerr << "The benchmark data of " << size << " x " << size << " cannot be written in "
              << image_folder().string() << std::endl;
    return false;
}

bool ensure_raw_data(int size)
{
    // The full set contains the same raw files and descriptors, so either stamp will do.
    if (raw_stamp_is_current(size) || stamp_is_current(size))
        return true;
    std::cout << "Making the raw benchmark data of " << size << " x " << size << " in " << image_folder().string()
              << std::endl;
    if (make_raw_data(size))
        return true;
    std::cerr << "The raw benchmark data of " << size << " x " << size << " cannot be written in "
              << image_folder().string() << std::endl;
    return false;
}

// Removes "--large" from the arguments, so the caller can pass the rest to another parser: {prog,
// --large, x} becomes {prog, x} and argc drops from 3 to 2. The environment variable has the same
// effect only when it is exactly "1".
std::vector<int> requested_sizes(int& argc, char** argv)
{
    bool large = false;
    if (const char* value = std::getenv("ORVANTIS_BENCH_LARGE"); value != nullptr && std::string(value) == "1")
        large = true;
    // Starts at 1 to leave the program name in place. `kept` never passes k, so moving an argument
    // down overwrites only entries already read.
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        if (std::string(argv[k]) == "--large")
            large = true;
        else
            argv[kept++] = argv[k];
    }
    argc = kept;
    std::vector<int> sizes = {2000, 4000};
    if (large)
        sizes.push_back(8000);
    return sizes;
}

} // namespace bench
