// End-to-end benchmark: the real program on the benchmark data, the whole
// dialogue scripted on standard input, and, where GDAL is installed,
// gdal_translate converting the same ASCII DEM, run alternately with it.
// Then the command line on the same files, whose analysis streams the rows,
// side by side with the dialogue's whole-grid run.
//
// For every case: the median wall time over the runs, the peak resident
// memory of the program (the child's own resource usage), the memory budget
// (the grids the program keeps plus 64 MiB; for the command line 256 MiB, or
// 1 GiB for the 40000 x 40000 raw DEM) and, for the ASCII DEM, GDAL's time
// and how many times faster the program is. For the command line: its pixel
// rate, the dialogue's time on the same files, and whether the figures are
// the dialogue's to the last printed digit.
//
// Beside every dialogue case: `cat` of its two input files, run alternately
// with it (the floor of reading them), and the program's ratio to it. With
// --large the dialogue runs at 16000 x 16000 as well (ASCII and raw cases,
// no GDAL), and one case runs on one processor (taskset). The targets of the
// 8000 x 8000 and 16000 x 16000 runs are checked at the end.
//
// With GDAL, the command line also runs on the ASCII DEM converted to a
// tiled, DEFLATE-compressed GeoTIFF (Float32 and Float64, made once with
// gdal_translate) at 8000 x 8000 (or the largest size), beside the ASCII grid.
//
// Usage: orvantis_bench_end_to_end [--large] [--huge] [--runs N] [--no-gdal] [--baseline PROGRAM]
//                                  [--command-line-only] [--floor-only]
//   --command-line-only leaves out the dialogue's cases.
//   --floor-only runs the floor sections alone (with --large).
//   --partition-only runs the zones of the raw 8000 x 8000 DEM apart and as a
//   partition alone (also part of the floor).
//
// With --large, the floor sections follow at 8000 x 8000: the command line
// with --threads 1, 2, 4, 8 and 15 (speed-up, parallel efficiency, `cat` of
// the inputs, the figures the same for every count), the raw DEM with ASCII
// masks of 1, 1000 and 1000000 zones, and 10000 and 100000 parcels with
// --zones-out to a GeoPackage beside gdal_rasterize of the same layer, each
// in interleaved rounds, then their targets, met or missed, with the load
// average (the machine may be shared).
//   --huge adds the command line on a 40000 x 40000 raw 16-bit DEM (3.2 GB)
//          and raw mask, made once; the dialogue cannot hold its grids.
//   --baseline runs another build of the program alternately with every
//          dialogue case, for a comparison in the same conditions.
#include "bench_data.h"

#include <sched.h>
#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ChildRun {
    double seconds = 0.0;
    long peak_kib = 0;
    int exit_code = -1;
};

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `arguments` in `folder` with standard input from `input` and standard
// output into `output` (both may be empty for /dev/null).
ChildRun run_child(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                   const std::string& input, const std::string& output)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int out = open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ChildRun run;
    if (pid < 0)
        return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = now() - start;
    run.peak_kib = usage.ru_maxrss;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A child's peak resident memory counts what this process had resident
// when it forked: the memory freed after making the data goes back to the
// system first.
void release_freed_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::string folders = path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct Case {
    std::string title;
    bool raw_dem;
    int mask_format;            // the mask menu: 0 raw, 1 BMP, 2 ASCII
    bool one_processor = false; // run under taskset on one processor
};

// The two input files of a case, for `cat`.
std::vector<std::string> input_files(const Case& c, int size)
{
    const std::filesystem::path folder = bench::image_folder();
    const std::string dem = bench::dem_name(size) + (c.raw_dem ? "_m2.raw" : ".asc");
    static const char* const mask_extensions[3] = {".raw", ".bmp", ".asc"};
    const std::string mask = bench::mask_name(size) + mask_extensions[c.mask_format];
    return {(folder / dem).string(), (folder / mask).string()};
}

// The first processor that this process may run on, for taskset.
int first_processor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(static_cast<std::size_t>(cpu), &allowed))
                return cpu;
    return 0;
}

// What one case of the dialogue gave, for the targets.
struct CaseResult {
    double wall = 0.0;
    double peak_mib = 0.0;
    double budget_mib = 0.0;
    double cat = 0.0;
    double gdal = 0.0;     // 0 when not timed
    double baseline = 0.0; // 0 when not timed
    std::string transcript;
};

// The dialogue of a run: folder, DEM, its format (and for a raw DEM: 16-bit,
// the key that the release of the 16-bit grid waits for, decimetres, the
// pixel size), the mask and its format, and the final key.
std::string dialogue(const Case& c, int size)
{
    std::string text = "bench\n" + bench::dem_name(size) + "\n";
    text += c.raw_dem ? "1\n0\n\n1\n" + std::to_string(bench::pixel_size) + "\n" : "0\n";
    text += bench::mask_name(size) + "\n" + std::to_string(c.mask_format) + "\n\n";
    return text;
}

// Bytes a pixel of the grids the program keeps: dtab, stab, dtab2 (8 each),
// tab, tab2 (1 each); a raw 16-bit DEM adds itab (4) and the short-lived jtab (2).
long long budget_bytes(const Case& c, int size)
{
    const long long pixels = static_cast<long long>(size) * size;
    return pixels * (c.raw_dem ? 32 : 26) + 64LL * 1024 * 1024;
}

// What the dialogue prints of the area, from the classic surface on, as printed.
std::vector<std::string> printed_figures(const std::string& transcript)
{
    std::vector<std::string> figures;
    for (const std::string label : {"Classic calculation (pix*surf_pix) = ", "Surface (Pratt formula)  = ",
                                    "Surface (Dorvel formula) = ", "Tridimensional surface : ", "Index = "}) {
        const std::size_t at = transcript.find(label);
        if (at == std::string::npos)
            return {};
        const std::size_t start = at + label.size();
        figures.push_back(transcript.substr(start, transcript.find_first_of(" \n", start) - start));
    }
    return figures;
}

// The same figures of the command line's CSV result (one zone), as the dialogue prints them.
std::vector<std::string> csv_figures(const std::string& csv)
{
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    if (!std::getline(lines, line))
        return {};
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');)
        cells.push_back(cell);
    if (cells.size() < 9) // the figures, then counts that the dialogue does not print
        return {};
    std::vector<std::string> figures;
    for (const std::size_t k : {4u, 5u, 6u, 7u, 8u}) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", std::strtod(cells[k].c_str(), nullptr));
        figures.emplace_back(text);
    }
    return figures;
}

// How the command line's figures stand to the dialogue's printed ones:
// "same" to the last printed digit, "rounded" when only the 3-D surface and
// the index differ, by no more than the dialogue's sum in scan order can be
// off from the correctly rounded sum of the command line (`pixels` terms,
// each adding at most one rounding of the total), else "DIFFER".
std::string figures_agreement(const std::vector<std::string>& ours, const std::vector<std::string>& dialogue,
                              double pixels)
{
    if (ours == dialogue)
        return "same";
    if (ours.size() != 5 || dialogue.size() != 5 || !std::equal(ours.begin(), ours.begin() + 3, dialogue.begin()))
        return "DIFFER";
    const double surface = std::strtod(ours[3].c_str(), nullptr);
    const double dorvel = std::strtod(ours[2].c_str(), nullptr);
    const double bound = pixels * 0x1p-53 * surface + 1e-6;
    const bool surface_close = std::fabs(surface - std::strtod(dialogue[3].c_str(), nullptr)) <= bound;
    const bool index_close = std::fabs(std::strtod(ours[4].c_str(), nullptr) - std::strtod(dialogue[4].c_str(), nullptr))
                             <= 100.0 * bound / dorvel + 1e-6;
    return surface_close && index_close ? "rounded" : "DIFFER";
}

struct CommandLineCase {
    std::string title;
    std::string dialogue_title; // the dialogue's case on the same files
    bool raw_dem;
    std::string geotiff = {};   // the GeoTIFF DEM's sample type, or empty for the dialogue's formats
};

// The ASCII DEM of `size` as a tiled, DEFLATE-compressed GeoTIFF of `type`
// samples (Float32 rounds the elevations, Float64 keeps them), made once
// with gdal_translate; the file's path from the data root.
std::string geotiff_dem(int size, const std::string& type)
{
    const std::string name = "images/bench/" + bench::dem_name(size) + "_" + type + ".tif";
    const std::filesystem::path path = bench::data_root() / name;
    if (!std::filesystem::exists(path)) {
        const std::string ascii = (bench::data_root() / ("images/bench/" + bench::dem_name(size) + ".asc")).string();
        const std::string command = "gdal_translate -q -of GTiff -oo DATATYPE=Float64 -ot " + type
                                  + " -co TILED=YES -co COMPRESS=DEFLATE -co BIGTIFF=IF_SAFER '" + ascii + "' '"
                                  + path.string() + ".part' && mv '" + path.string() + ".part' '" + path.string() + "'";
        std::printf("Making %s\n", name.c_str());
        if (std::system(command.c_str()) != 0)
            std::printf("gdal_translate could not make %s\n", name.c_str());
    }
    return name;
}

// The command line of a case: CSV on standard output, the raw DEM in decimetres.
std::vector<std::string> command_line(const std::string& program, const CommandLineCase& c, int size)
{
    const std::string folder = "images/bench/";
    if (!c.geotiff.empty())
        return {program, "--quiet", "--format", "csv", geotiff_dem(size, c.geotiff), folder + bench::mask_name(size) + ".asc"};
    if (c.raw_dem)
        return {program, "--quiet", "--format", "csv", "--unit", "dm", folder + bench::dem_name(size) + "_m2.raw",
                folder + bench::mask_name(size) + ".raw"};
    return {program, "--quiet", "--format", "csv", folder + bench::dem_name(size) + ".asc",
            folder + bench::mask_name(size) + ".asc"};
}

// Checks the targets of the 8000 x 8000 and 16000 x 16000 runs; false when one is missed.
bool print_targets(const std::map<std::pair<int, std::string>, CaseResult>& results, bool with_baseline)
{
    const auto find = [&](int size, const std::string& title) {
        const auto found = results.find({size, title});
        return found == results.end() ? nullptr : &found->second;
    };
    const CaseResult* const ascii = find(8000, "ASCII DEM + ASCII mask");
    const CaseResult* const raw = find(8000, "raw 16-bit DEM + raw mask");
    const CaseResult* const large_ascii = find(16000, "ASCII DEM + ASCII mask");
    const CaseResult* const alone = find(8000, "ASCII + ASCII, 1 processor");
    bool all_met = true;
    const auto target = [&](const char* what, bool checked, bool met, const std::string& figures) {
        std::printf("  %-58s %-8s %s\n", what, !checked ? "-" : (met ? "met" : "MISSED"), figures.c_str());
        all_met = all_met && (!checked || met);
    };
    const auto shown = [](const char* format, double a, double b) {
        char text[128];
        std::snprintf(text, sizeof text, format, a, b);
        return std::string(text);
    };
    std::printf("\nTargets (8000 x 8000 unless said)\n");
    if (ascii != nullptr) {
        target("ASCII + ASCII at most 1/15 of GDAL's read of the DEM", ascii->gdal > 0.0,
               ascii->wall * 15.0 <= ascii->gdal,
               shown("%.3f s against GDAL / 15 = %.3f s", ascii->wall, ascii->gdal / 15.0));
        target("ASCII + ASCII at most 7 times cat of its inputs", true, ascii->wall <= 7.0 * ascii->cat,
               shown("%.3f s against 7 x cat = %.3f s", ascii->wall, 7.0 * ascii->cat));
    }
    if (ascii != nullptr && raw != nullptr)
        target("raw 16-bit + raw no slower than ASCII + ASCII", true, raw->wall <= ascii->wall,
               shown("%.3f s against %.3f s", raw->wall, ascii->wall));
    if (ascii != nullptr && large_ascii != nullptr) {
        target("16000 x 16000 at most 4.5 times the 8000 x 8000 time", true, large_ascii->wall <= 4.5 * ascii->wall,
               shown("%.3f s against 4.5 x %.3f s", large_ascii->wall, ascii->wall));
        target("16000 x 16000 peak at most 26 bytes a pixel + 64 MiB", true,
               large_ascii->peak_mib <= large_ascii->budget_mib,
               shown("%.1f MiB against %.1f MiB", large_ascii->peak_mib, large_ascii->budget_mib));
    }
    if (alone != nullptr) {
        const double today = with_baseline ? alone->baseline : 3.4;
        target(with_baseline ? "one processor no slower than the baseline" : "one processor no slower than 3.4 s",
               true, alone->wall <= today, shown("%.3f s against %.3f s", alone->wall, today));
        if (ascii != nullptr)
            target("one processor and all of them print the same transcript", true,
                   alone->transcript == ascii->transcript, "");
    }
    return all_met;
}

// ---- The floor: thread counts, zone counts and polygons at 8000 x 8000 ----

// The load average of the last minute: the machine may be shared.
double load_average()
{
    double load[1] = {-1.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// An ASCII mask of `size` cut into `across` x `down` rectangles, each a
// zone: 1000000 plus its number, so that every mask has values of the same
// length whatever its zone count.
std::string zone_mask(int size, int across, int down)
{
    const std::string name = "images/bench/tiles" + std::to_string(size) + "_" + std::to_string(across) + "x"
                           + std::to_string(down) + ".asc";
    const std::filesystem::path path = bench::data_root() / name;
    if (std::filesystem::exists(path))
        return name;
    std::printf("Making %s\n", name.c_str());
    std::ofstream out(path.string() + ".part", std::ios::binary);
    out << "ncols " << size << "\nnrows " << size << "\nxllcorner 640000.0\nyllcorner 4150000.0\ncellsize "
        << bench::pixel_size << "\nNODATA_value -9999\n";
    std::string line;
    for (int i = 0; i < size; ++i) {
        line.clear();
        for (int j = 0; j < size; ++j) {
            const long long zone = static_cast<long long>(i) * down / size * across
                                 + static_cast<long long>(j) * across / size;
            if (j > 0)
                line += ' ';
            line += std::to_string(1000000 + zone);
        }
        line += '\n';
        out << line;
    }
    out.close();
    if (!out) {
        std::printf("%s cannot be made\n", name.c_str());
        return name;
    }
    std::filesystem::rename(path.string() + ".part", path);
    return name;
}

// A GeoPackage of `across` x `down` parcels tiling the DEM of `size` (four
// corners each, shared with the neighbours and moved a little, so that the
// parcels are irregular), each with its number in the field `zone`; made
// once with ogr2ogr from a CSV of WKT.
std::string parcels(int size, int across, int down)
{
    const std::string name = "images/bench/parcels" + std::to_string(size) + "_" + std::to_string(across * down)
                           + ".gpkg";
    const std::filesystem::path path = bench::data_root() / name;
    if (std::filesystem::exists(path))
        return name;
    std::printf("Making %s\n", name.c_str());
    const double extent = static_cast<double>(size) * bench::pixel_size;
    const double width = extent / across;
    const double height = extent / down;
    const auto corner = [&](int i, int j) {
        // Corners inside the extent move by up to a fifth of a parcel, the same for every parcel that shares them.
        const bool inner = i > 0 && j > 0 && i < down && j < across;
        const unsigned hash = static_cast<unsigned>(i) * 2654435761u ^ static_cast<unsigned>(j) * 40503u;
        const double dx = inner ? (static_cast<double>(hash % 1000) / 1000.0 - 0.5) * 0.4 * width : 0.0;
        const double dy = inner ? (static_cast<double>((hash / 1000) % 1000) / 1000.0 - 0.5) * 0.4 * height : 0.0;
        char text[96];
        std::snprintf(text, sizeof text, "%.3f %.3f", 640000.0 + j * width + dx, 4150000.0 + i * height + dy);
        return std::string(text);
    };
    const std::string csv = path.string() + ".csv";
    {
        std::ofstream out(csv);
        out << "WKT,zone\n";
        for (int i = 0; i < down; ++i)
            for (int j = 0; j < across; ++j)
                out << "\"POLYGON((" << corner(i, j) << "," << corner(i, j + 1) << "," << corner(i + 1, j + 1) << ","
                    << corner(i + 1, j) << "," << corner(i, j) << "))\"," << i * across + j + 1 << "\n";
    }
    const std::string command = "ogr2ogr -q -f GPKG -nln parcels -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO "
                                "-oo AUTODETECT_TYPE=YES '" + path.string() + "' '" + csv + "'";
    if (std::system(command.c_str()) != 0)
        std::printf("ogr2ogr could not make %s\n", name.c_str());
    std::filesystem::remove(csv);
    return name;
}

// Runs of several commands in interleaved rounds: each round runs each once.
struct Interleaved {
    std::vector<std::vector<double>> seconds;
    std::vector<long> peak_kib;
    std::vector<bool> complete;
    std::vector<std::string> first_output; // of the untimed first run
    std::vector<bool> same_output;         // every run gave the first run's output
};

Interleaved run_interleaved(const std::vector<std::vector<std::string>>& commands, const std::filesystem::path& folder,
                            int runs, const std::vector<std::filesystem::path>& remove_before = {})
{
    Interleaved result;
    const std::size_t n = commands.size();
    result.seconds.resize(n);
    result.peak_kib.assign(n, 0);
    result.complete.assign(n, true);
    result.first_output.resize(n);
    result.same_output.assign(n, true);
    const std::string output = (folder / "interleaved.out").string();
    const auto clean = [&] {
        for (const std::filesystem::path& file : remove_before)
            std::filesystem::remove(file);
    };
    // `cat`, the floor, writes to /dev/null as in the other sections: hundreds
    // of megabytes written to a file would be timed with it, and their
    // write-back would slow the runs that follow.
    const auto output_of = [&](std::size_t k) { return commands[k].front() == "cat" ? std::string("/dev/null") : output; };
    const auto output_text = [&](std::size_t k) { return commands[k].front() == "cat" ? std::string() : read_file(output); };
    for (std::size_t k = 0; k < n; ++k) {
        clean();
        const ChildRun first = run_child(commands[k], folder, "", output_of(k));
        result.complete[k] = first.exit_code == 0;
        result.first_output[k] = output_text(k);
    }
    for (int r = 0; r < runs; ++r) {
        for (std::size_t k = 0; k < n; ++k) {
            clean();
            const ChildRun run = run_child(commands[k], folder, "", output_of(k));
            result.seconds[k].push_back(run.seconds);
            result.peak_kib[k] = std::max(result.peak_kib[k], run.peak_kib);
            result.complete[k] = result.complete[k] && run.exit_code == 0;
            result.same_output[k] = result.same_output[k] && output_text(k) == result.first_output[k];
        }
    }
    clean();
    return result;
}

// What the floor sections found, for the targets.
struct FloorFigures {
    double ascii_wall = 0.0, ascii_cat = 0.0; // command line, all threads
    double raw_wall = 0.0, raw_cat = 0.0;
    double raw_one_thread = 0.0, raw_one_thread_baseline = 0.0;
    double ascii_one_thread = 0.0, ascii_one_thread_baseline = 0.0;
    double raw_speed_up = 0.0, raw_efficiency = 0.0;
    double ascii_speed_up = 0.0, ascii_efficiency = 0.0;
    bool same_for_every_thread_count = true;
    double one_zone = 0.0, million_zones = 0.0;
    double polygons_ours = 0.0, polygons_gdal = 0.0;
};

// The command line at 8000 x 8000 with --threads 1, 2, 4, 8, 15, beside
// `cat` of its inputs (and the baseline with one thread, when given).
void thread_counts(const std::string& program, const std::string& baseline, int runs, FloorFigures& figures)
{
    const std::filesystem::path root = bench::data_root();
    const std::vector<int> counts = {1, 2, 4, 8, 15};
    std::printf("\nThread counts, command line at 8000 x 8000 (interleaved rounds, median of %d; load average %.1f)\n",
                runs, load_average());
    std::printf("\n%-27s %7s %9s %9s %9s %11s %8s\n", "case", "threads", "wall s", "Mpx/s", "speed-up", "efficiency",
                "figures");
    for (const bool raw : {true, false}) {
        const CommandLineCase c{raw ? "raw 16-bit DEM + raw mask" : "ASCII DEM + ASCII mask", "", raw};
        std::vector<std::vector<std::string>> commands;
        for (const int count : counts) {
            std::vector<std::string> arguments = command_line(program, c, 8000);
            arguments.insert(arguments.begin() + 1, {"--threads", std::to_string(count)});
            commands.push_back(arguments);
        }
        Case files{"", raw, raw ? 0 : 2};
        std::vector<std::string> cat = {"cat"};
        for (const std::string& file : input_files(files, 8000))
            cat.push_back(file);
        commands.push_back(cat);
        if (!baseline.empty()) {
            std::vector<std::string> arguments = command_line(baseline, c, 8000);
            arguments.insert(arguments.begin() + 1, {"--threads", "1"});
            commands.push_back(arguments);
        }
        const Interleaved timed = run_interleaved(commands, root, runs);
        const double one = median(timed.seconds[0]);
        for (std::size_t k = 0; k < counts.size(); ++k) {
            const double wall = median(timed.seconds[k]);
            const bool same = timed.complete[k] && timed.same_output[k] && timed.first_output[k] == timed.first_output[0];
            figures.same_for_every_thread_count = figures.same_for_every_thread_count && same;
            std::printf("%-27s %7d %9.3f %9.1f %8.2fx %10.0f%% %8s\n", c.title.c_str(), counts[k], wall,
                        64.0 / wall, one / wall, 100.0 * one / wall / counts[k], same ? "same" : "DIFFER");
        }
        const double all = median(timed.seconds[counts.size() - 1]);
        const double cat_seconds = median(timed.seconds[counts.size()]);
        std::printf("%-27s %7s %9.3f   (cat of the inputs)\n", c.title.c_str(), "-", cat_seconds);
        const double baseline_one = baseline.empty() ? 0.0 : median(timed.seconds[counts.size() + 1]);
        if (!baseline.empty())
            std::printf("%-27s %7d %9.3f   (baseline)\n", c.title.c_str(), 1, baseline_one);
        (raw ? figures.raw_wall : figures.ascii_wall) = all;
        (raw ? figures.raw_cat : figures.ascii_cat) = cat_seconds;
        (raw ? figures.raw_one_thread : figures.ascii_one_thread) = one;
        (raw ? figures.raw_one_thread_baseline : figures.ascii_one_thread_baseline) = baseline_one;
        (raw ? figures.raw_speed_up : figures.ascii_speed_up) = one / all;
        (raw ? figures.raw_efficiency : figures.ascii_efficiency) = one / all / counts.back();
    }
}

// The raw DEM at 8000 x 8000 with ASCII masks of 1, 1000 and 1000000 zones.
void zone_counts(const std::string& program, int runs, FloorFigures& figures)
{
    const std::filesystem::path root = bench::data_root();
    const struct {
        int across, down;
    } layouts[] = {{1, 1}, {40, 25}, {1000, 1000}};
    std::vector<std::vector<std::string>> commands;
    for (const auto& layout : layouts)
        commands.push_back({program, "--quiet", "--zones", "--format", "csv", "--unit", "dm",
                            "images/bench/" + bench::dem_name(8000) + "_m2.raw", zone_mask(8000, layout.across, layout.down)});
    std::printf("\nZone counts, raw DEM + ASCII mask at 8000 x 8000 (interleaved rounds, median of %d; load average "
                "%.1f)\n", runs, load_average());
    const Interleaved timed = run_interleaved(commands, root, runs);
    std::printf("\n%-12s %9s %9s %11s %14s\n", "zones asked", "zones", "wall s", "peak MiB", "x one zone");
    const double one = median(timed.seconds[0]);
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const std::string& csv = timed.first_output[k];
        const long long zones = std::count(csv.begin(), csv.end(), '\n') - 1;
        const double wall = median(timed.seconds[k]);
        std::printf("%-12d %9lld %9.3f %11.1f %13.2fx%s\n", layouts[k].across * layouts[k].down, zones, wall,
                    static_cast<double>(timed.peak_kib[k]) / 1024.0, wall / one,
                    timed.complete[k] && timed.same_output[k] ? "" : "   run failed or differed");
    }
    figures.one_zone = one;
    figures.million_zones = median(timed.seconds[2]);
}

// A raw byte mask of `size` cut into `tiles` x `tiles` rectangles, zones 1
// to tiles^2 (at most 255), with its descriptor; made once.
std::string tile_mask_raw(int size, int tiles)
{
    const std::string name = "images/bench/tiles" + std::to_string(size) + "_" + std::to_string(tiles * tiles) + ".raw";
    const std::filesystem::path path = bench::data_root() / name;
    if (std::filesystem::exists(path))
        return name;
    std::printf("Making %s\n", name.c_str());
    std::ofstream(std::filesystem::path(path).replace_extension(".txt"))
        << size << "\n" << size << "\n1\n0\n255\n" << bench::pixel_size << "\n";
    std::ofstream out(path.string() + ".part", std::ios::binary);
    std::string row(static_cast<std::size_t>(size), '\0');
    for (int i = 0; i < size; ++i) {
        for (int j = 0; j < size; ++j)
            row[static_cast<std::size_t>(j)] =
                static_cast<char>(1 + static_cast<long long>(i) * tiles / size * tiles + static_cast<long long>(j) * tiles / size);
        out << row;
    }
    out.close();
    if (out)
        std::filesystem::rename(path.string() + ".part", path);
    else
        std::printf("%s cannot be made\n", name.c_str());
    return name;
}

// The zones of the raw DEM at 8000 x 8000 (225 tiles of a raw mask, every
// pixel in one) measured apart and as a partition, in interleaved rounds;
// true when the partition takes at most 10 % more time than the zones apart.
bool partition_against_separate(const std::string& program, int runs)
{
    const std::filesystem::path root = bench::data_root();
    const std::vector<std::string> separate = {program, "--quiet", "--zones", "--format", "csv", "--unit", "dm",
                                               "images/bench/" + bench::dem_name(8000) + "_m2.raw",
                                               tile_mask_raw(8000, 15)};
    std::vector<std::string> partition = separate;
    partition.insert(partition.begin() + 3, "--partition");
    std::printf("\nPartition against zones apart, raw DEM + raw mask of 225 zones at 8000 x 8000 (interleaved "
                "rounds, median of %d; load average %.1f: the machine may be shared)\n", runs, load_average());
    const Interleaved timed = run_interleaved({separate, partition}, root, runs);
    const double apart = median(timed.seconds[0]);
    const double parts = median(timed.seconds[1]);
    std::printf("\n%-24s %9s %11s %9s\n", "zones", "wall s", "peak MiB", "Mpx/s");
    std::printf("%-24s %9.3f %11.1f %9.1f\n", "apart (--zones)", apart, static_cast<double>(timed.peak_kib[0]) / 1024.0,
                64.0 / apart);
    std::printf("%-24s %9.3f %11.1f %9.1f\n", "partition (--partition)", parts,
                static_cast<double>(timed.peak_kib[1]) / 1024.0, 64.0 / parts);
    const bool complete = timed.complete[0] && timed.complete[1] && timed.same_output[0] && timed.same_output[1];
    const bool met = complete && parts <= 1.10 * apart;
    std::printf("  %-64s %-8s %.3f s against 1.1 x %.3f s (%+.1f %%; load average %.1f)%s\n",
                "partition at most 10 % slower than the zones apart", met ? "met" : "MISSED", parts, apart,
                100.0 * (parts / apart - 1.0), load_average(), complete ? "" : "   a run failed or differed");
    return met;
}

// 10000 and 100000 parcels on the 8000 x 8000 GeoTIFF DEM with --zones-out
// to a GeoPackage, beside gdal_rasterize of the same layer to a GeoTIFF.
void polygon_counts(const std::string& program, int runs, FloorFigures& figures)
{
    const std::filesystem::path root = bench::data_root();
    const std::filesystem::path scratch = root / "scratch";
    const std::string dem = geotiff_dem(8000, "Float32");
    std::printf("\nPolygons on the 8000 x 8000 GeoTIFF DEM, --zones-out GeoPackage beside gdal_rasterize "
                "(interleaved rounds, median of %d; load average %.1f)\n", runs, load_average());
    std::printf("\n%-9s %9s %11s %16s %9s\n", "parcels", "ours s", "peak MiB", "gdal_rasterize s", "ratio");
    const struct {
        int across, down;
    } layouts[] = {{100, 100}, {400, 250}};
    for (const auto& layout : layouts) {
        const std::string layer = parcels(8000, layout.across, layout.down);
        const std::filesystem::path ours_out = scratch / "parcels_measured.gpkg";
        const std::filesystem::path gdal_out = scratch / "parcels_burned.tif";
        const std::vector<std::vector<std::string>> commands = {
            {program, "--quiet", "--zones", "--zone-field", "zone", "--format", "csv", "--zones-out",
             ours_out.string(), dem, layer},
            {"gdal_rasterize", "-q", "-a", "zone", "-te", "640000", "4150000", "840000", "4350000", "-ts", "8000",
             "8000", "-ot", "Int32", layer, gdal_out.string()}};
        const Interleaved timed = run_interleaved(commands, root, runs, {ours_out, gdal_out});
        const double ours = median(timed.seconds[0]);
        const double gdal = median(timed.seconds[1]);
        std::printf("%-9d %9.3f %11.1f %16.3f %8.2fx%s\n", layout.across * layout.down, ours,
                    static_cast<double>(timed.peak_kib[0]) / 1024.0, gdal, ours / gdal,
                    timed.complete[0] && timed.complete[1] ? "" : "   a run failed");
        if (layout.across * layout.down == 100000) {
            figures.polygons_ours = ours;
            figures.polygons_gdal = gdal;
        }
    }
}

// The targets of the floor sections, met or missed; false when one is missed.
bool print_floor_targets(const FloorFigures& f, const CaseResult* dialogue_ascii, double huge_raw_wall, bool gdal)
{
    bool all_met = true;
    const auto target = [&](const std::string& what, bool checked, bool met, const std::string& shown) {
        std::printf("  %-64s %-8s %s\n", what.c_str(), !checked ? "-" : (met ? "met" : "MISSED"), shown.c_str());
        all_met = all_met && (!checked || met);
    };
    const auto text = [](const char* format, double a, double b) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, format, a, b);
        return std::string(buffer);
    };
    std::printf("\nTargets of the floor (8000 x 8000 unless said; load average %.1f)\n", load_average());
    target("command line ASCII + ASCII at most 2.5 x cat of its inputs", true, f.ascii_wall <= 2.5 * f.ascii_cat,
           text("%.3f s against 2.5 x %.3f s", f.ascii_wall, f.ascii_cat));
    target("dialogue ASCII + ASCII at most 3 x cat of its inputs", dialogue_ascii != nullptr,
           dialogue_ascii != nullptr && dialogue_ascii->wall <= 3.0 * dialogue_ascii->cat,
           dialogue_ascii != nullptr ? text("%.3f s against 3 x %.3f s", dialogue_ascii->wall, dialogue_ascii->cat) : "");
    target("raw 16-bit + raw at least 800 Mpx/s", true, 64.0 / f.raw_wall >= 800.0,
           text("%.1f Mpx/s (%.3f s)", 64.0 / f.raw_wall, f.raw_wall));
    target("raw 16-bit + raw at 40000 x 40000 at least 800 Mpx/s", huge_raw_wall > 0.0,
           huge_raw_wall > 0.0 && 1600.0 / huge_raw_wall >= 800.0,
           huge_raw_wall > 0.0 ? text("%.1f Mpx/s (%.3f s)", 1600.0 / huge_raw_wall, huge_raw_wall) : "(with --huge)");
    for (const bool raw : {true, false}) {
        const std::string name = raw ? "raw" : "ASCII";
        const double speed_up = raw ? f.raw_speed_up : f.ascii_speed_up;
        const double efficiency = raw ? f.raw_efficiency : f.ascii_efficiency;
        target(name + ": 15 threads at least 11 x and 75 % efficiency over --threads 1", true,
               speed_up >= 11.0 && efficiency >= 0.75, text("%.2f x, %.0f %%", speed_up, 100.0 * efficiency));
        const double one = raw ? f.raw_one_thread : f.ascii_one_thread;
        const double before = raw ? f.raw_one_thread_baseline : f.ascii_one_thread_baseline;
        target(name + ": --threads 1 no slower than the baseline", before > 0.0, one <= before * 1.02,
               before > 0.0 ? text("%.3f s against %.3f s", one, before) : "(with --baseline)");
    }
    target("the figures the same for every thread count", true, f.same_for_every_thread_count, "");
    target("1000000 raster zones at most 1.5 x one zone", true, f.million_zones <= 1.5 * f.one_zone,
           text("%.3f s against 1.5 x %.3f s", f.million_zones, f.one_zone));
    target("100000 polygons with --zones-out at most 1.5 x gdal_rasterize", gdal && f.polygons_gdal > 0.0,
           f.polygons_ours <= 1.5 * f.polygons_gdal,
           text("%.3f s against 1.5 x %.3f s", f.polygons_ours, f.polygons_gdal));
    return all_met;
}

constexpr int huge_size = 40000;

// A wide tiled GeoTIFF: 120000 x 1024 Float32, DEFLATE tiles of 256 x 256
// (the 8000 x 8000 terrain stretched with gdal_translate onto 10 m pixels), a Byte mask of the
// same tiles, on one thread and on all: each tile must be decoded once, so
// its speed is that of the square GeoTIFFs. Made once in the data folder.
void wide_tiled_geotiff(const std::string& program, int runs)
{
    const std::string dem = "images/bench/wide_120000x1024_Float32.tif";
    const std::string mask = "images/bench/wide_120000x1024_mask.tif";
    const std::filesystem::path root = bench::data_root();
    if (!std::filesystem::exists(root / dem) || !std::filesystem::exists(root / mask)) {
        const std::string ascii = (root / ("images/bench/" + bench::dem_name(8000) + ".asc")).string();
        const std::string tiles = " -co TILED=YES -co COMPRESS=DEFLATE ";
        const std::string command = "cd '" + root.string()
                                  + "' && gdal_translate -q -of GTiff -outsize 120000 1024 -r bilinear "
                                    "-a_ullr 0 10240 1200000 0 -ot Float32" + tiles + "'" + ascii + "' " + dem + ".part && mv " + dem + ".part "
                                  + dem + " && gdal_create -q -of GTiff -outsize 120000 1024 -ot Byte -burn 1" + tiles
                                  + "-if " + dem + " " + mask;
        std::printf("Making %s and %s\n", dem.c_str(), mask.c_str());
        if (std::system(command.c_str()) != 0) {
            std::printf("gdal_translate could not make %s\n", dem.c_str());
            return;
        }
    }
    std::printf("\nWide tiled GeoTIFF, 120000 x 1024, every tile decoded once\n\n%-10s %9s %11s %9s\n", "threads",
                "wall s", "peak MiB", "Mpx/s");
    for (const std::string threads : {"1", "0"}) {
        std::vector<std::string> arguments = {program, "--quiet", "--format", "csv", dem, mask};
        if (threads != "0")
            arguments.insert(arguments.begin() + 1, {"--threads", threads});
        const std::string output = (std::filesystem::temp_directory_path() / "orvantis_wide.csv").string();
        run_child(arguments, root, "", output);
        std::vector<double> seconds;
        long peak_kib = 0;
        for (int r = 0; r < runs; ++r) {
            const ChildRun run = run_child(arguments, root, "", output);
            seconds.push_back(run.seconds);
            peak_kib = std::max(peak_kib, run.peak_kib);
        }
        std::filesystem::remove(output);
        const double wall = median(seconds);
        std::printf("%-10s %9.3f %11.1f %9.1f\n", threads == "0" ? "all" : threads.c_str(), wall,
                    static_cast<double>(peak_kib) / 1024.0, 120000.0 * 1024.0 / wall * 1e-6);
    }
}

long long command_line_budget_bytes(int size)
{
    return (size >= huge_size ? 1024LL : 256LL) * 1024 * 1024;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes = bench::requested_sizes(argc, argv);
    int runs = 5;
    bool use_gdal = true;
    bool huge = false;
    bool command_line_only = false; // the command line's cases alone, without the dialogue's
    bool floor_only = false;        // the floor sections alone (thread counts, zones, polygons)
    bool partition_only = false;    // the partition against the zones apart alone, at 8000 x 8000
    std::string baseline;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--huge")
            huge = true;
        else if (argument == "--baseline" && k + 1 < argc)
            baseline = std::filesystem::absolute(argv[++k]).string();
        else if (argument == "--runs" && k + 1 < argc)
            runs = std::max(1, std::atoi(argv[++k]));
        else if (argument == "--no-gdal")
            use_gdal = false;
        else if (argument == "--command-line-only")
            command_line_only = true;
        else if (argument == "--floor-only")
            floor_only = true;
        else if (argument == "--partition-only")
            partition_only = true;
        else {
            std::cerr << "Usage: " << argv[0]
                      << " [--large] [--huge] [--runs N] [--no-gdal] [--baseline PROGRAM] [--command-line-only]"
                         " [--floor-only] [--partition-only]\n";
            return 2;
        }
    }
    if (partition_only) {
        if (!bench::ensure_raw_data(8000))
            return 1;
        release_freed_memory();
        return partition_against_separate(ORVANTIS_GAUGE_PATH, runs) ? 0 : 1;
    }
    const std::string program = ORVANTIS_GAUGE_PATH;
    const bool gdal = use_gdal && on_path("gdal_translate");
    const std::filesystem::path root = bench::data_root();
    const std::filesystem::path scratch = root / "scratch";
    std::filesystem::create_directories(scratch);

    const bool one_processor_runs = on_path("taskset");
    std::vector<Case> cases = {
        {"ASCII DEM + ASCII mask", false, 2},
        {"ASCII DEM + BMP mask", false, 1},
        {"raw 16-bit DEM + raw mask", true, 0},
        {"raw 16-bit DEM + BMP mask", true, 1},
    };
    if (one_processor_runs)
        cases.push_back({"ASCII + ASCII, 1 processor", false, 2, true});
    // The largest size shows how the time grows: 16000 x 16000 with --large.
    const bool large = std::find(sizes.begin(), sizes.end(), 8000) != sizes.end();
    std::vector<int> dialogue_sizes = sizes;
    if (large)
        dialogue_sizes.push_back(16000);
    // At 16000 x 16000 the ASCII and raw cases alone.
    const auto runs_at = [](const Case& c, int size) {
        return size < 16000 || (c.mask_format != 1 && !c.one_processor);
    };

    if (command_line_only || floor_only)
        dialogue_sizes.clear();
    for (const int size : sizes)
        if (!bench::ensure_data(size))
            return 1;
    for (const int size : dialogue_sizes)
        if (!bench::ensure_data(size))
            return 1;
    release_freed_memory();
    std::printf("End to end: %s, %d runs a case (median), dialogue on standard input; load average %.1f, "
                "%ld processors\n", program.c_str(), runs, load_average(), sysconf(_SC_NPROCESSORS_ONLN));
    if (!gdal)
        std::printf("gdal_translate not found: GDAL is not timed (Debian: apt-get install gdal-bin)\n");
    if (!baseline.empty())
        std::printf("Baseline: %s, run alternately with every case\n", baseline.c_str());
    std::printf("\n%-27s %5s %9s %11s %11s %8s %8s %7s %9s %8s", "case", "size", "wall s", "peak MiB", "budget MiB",
                "memory", "cat s", "x cat", "GDAL s", "GDAL/us");
    std::printf(baseline.empty() ? "\n" : " %9s\n", "base s");
    bool all_good = true;
    std::map<std::pair<int, std::string>, double> dialogue_seconds;
    std::map<std::pair<int, std::string>, std::vector<std::string>> dialogue_figures;
    std::map<std::pair<int, std::string>, CaseResult> results;
    const std::string processor = std::to_string(first_processor());
    for (const int size : dialogue_sizes) {
        const std::string dem_ascii = (bench::image_folder() / (bench::dem_name(size) + ".asc")).string();
        const std::string tif = (scratch / "gdal_out.tif").string();
        const std::vector<std::string> gdal_command = {"gdal_translate", "-q", "-of", "GTiff", dem_ascii, tif};
        for (const Case& c : cases) {
            if (!runs_at(c, size))
                continue;
            const std::string input = (scratch / "dialogue.txt").string();
            const std::string output = (scratch / "transcript.txt").string();
            std::ofstream(input, std::ios::binary) << dialogue(c, size);
            // GDAL's read of a 16000 x 16000 ASCII DEM takes minutes: it is timed up to 8000.
            const bool compare_gdal = gdal && !c.raw_dem && c.mask_format == 2 && !c.one_processor && size <= 8000;
            const auto command = [&](const std::string& path) {
                return c.one_processor ? std::vector<std::string>{"taskset", "-c", processor, path}
                                       : std::vector<std::string>{path};
            };
            std::vector<std::string> cat_command = {"cat"};
            for (const std::string& file : input_files(c, size))
                cat_command.push_back(file);
            // One run of each, untimed, brings the files into the page cache.
            run_child(command(program), root, input, output);
            const std::string first_transcript = read_file(output);
            if (compare_gdal)
                run_child(gdal_command, scratch, "", "");
            std::vector<double> ours;
            std::vector<double> theirs;
            std::vector<double> cats;
            std::vector<double> baselines;
            long peak_kib = 0;
            bool same = true;
            bool complete = first_transcript.find("Hit any key to exit the program") != std::string::npos;
            for (int r = 0; r < runs; ++r) {
                const ChildRun run = run_child(command(program), root, input, output);
                ours.push_back(run.seconds);
                peak_kib = std::max(peak_kib, run.peak_kib);
                complete = complete && run.exit_code == 0;
                same = same && read_file(output) == first_transcript;
                cats.push_back(run_child(cat_command, root, "", "").seconds);
                if (compare_gdal) {
                    const ChildRun translated = run_child(gdal_command, scratch, "", "");
                    theirs.push_back(translated.seconds);
                    std::filesystem::remove(tif);
                }
                if (!baseline.empty())
                    baselines.push_back(run_child(command(baseline), root, input, "").seconds);
            }
            dialogue_seconds[{size, c.title}] = median(ours);
            dialogue_figures[{size, c.title}] = printed_figures(first_transcript);
            CaseResult& result = results[{size, c.title}];
            result.wall = median(ours);
            result.peak_mib = static_cast<double>(peak_kib) / 1024.0;
            result.budget_mib = static_cast<double>(budget_bytes(c, size)) / (1024.0 * 1024.0);
            result.cat = median(cats);
            result.gdal = compare_gdal ? median(theirs) : 0.0;
            result.baseline = baseline.empty() ? 0.0 : median(baselines);
            result.transcript = first_transcript;
            const bool within = result.peak_mib <= result.budget_mib;
            all_good = all_good && complete && same && within;
            std::printf("%-27s %5d %9.3f %11.1f %11.1f %8s %8.3f %6.1fx", c.title.c_str(), size, result.wall,
                        result.peak_mib, result.budget_mib, within ? "ok" : "OVER", result.cat,
                        result.wall / result.cat);
            if (compare_gdal)
                std::printf(" %9.3f %7.1fx", result.gdal, result.gdal / result.wall);
            else
                std::printf(" %9s %8s", "-", "-");
            if (!baseline.empty())
                std::printf(" %9.3f", result.baseline);
            if (!complete)
                std::printf("   run did not complete");
            if (!same)
                std::printf("   transcripts differ between runs");
            std::printf("\n");
        }
    }
    if (large && !command_line_only)
        all_good = print_targets(results, !baseline.empty()) && all_good;

    // The command line on the same files: rows streamed, memory by the columns.
    std::vector<CommandLineCase> command_line_cases = {
        {"ASCII DEM + ASCII mask", "ASCII DEM + ASCII mask", false},
        {"raw 16-bit DEM + raw mask", "raw 16-bit DEM + raw mask", true},
    };
    // The same terrain as GeoTIFF DEMs, read through GDAL (a build with it).
    if (gdal && std::filesystem::exists(std::filesystem::path(program).parent_path() / "orvantis_gauge_gis")) {
        command_line_cases.push_back({"GeoTIFF Float32 + ASCII mask", "ASCII DEM + ASCII mask", false, "Float32"});
        command_line_cases.push_back({"GeoTIFF Float64 + ASCII mask", "ASCII DEM + ASCII mask", false, "Float64"});
    }
    std::vector<int> streamed_sizes = floor_only ? std::vector<int>{} : sizes;
    double huge_raw_wall = 0.0;
    std::map<int, std::vector<std::string>> ascii_command_line_figures;
    if (huge) {
        if (!bench::ensure_raw_data(huge_size))
            return 1;
        release_freed_memory();
        streamed_sizes.push_back(huge_size);
    }
    std::printf("\nCommand line, rows streamed (the dialogue's whole-grid run on the same files beside it)\n");
    std::printf("\n%-27s %5s %9s %11s %11s %8s %9s %11s %9s %8s\n", "case", "size", "wall s", "peak MiB",
                "budget MiB", "memory", "Mpx/s", "dialogue s", "speed-up", "figures");
    for (const int size : streamed_sizes) {
        for (const CommandLineCase& c : command_line_cases) {
            if (size >= huge_size && !c.raw_dem)
                continue;
            if (!c.geotiff.empty() && size != 8000 && size != sizes.back())
                continue;
            const std::vector<std::string> arguments = command_line(program, c, size);
            const std::string output = (scratch / "streamed.csv").string();
            // Untimed first run: the page cache, and the figures.
            const ChildRun first = run_child(arguments, root, "", output);
            const std::string first_csv = read_file(output);
            const int timed_runs = size >= huge_size ? std::min(runs, 3) : runs;
            std::vector<double> seconds;
            long peak_kib = first.peak_kib;
            bool complete = first.exit_code == 0;
            bool same_runs = true;
            for (int r = 0; r < timed_runs; ++r) {
                const ChildRun run = run_child(arguments, root, "", output);
                seconds.push_back(run.seconds);
                peak_kib = std::max(peak_kib, run.peak_kib);
                complete = complete && run.exit_code == 0;
                same_runs = same_runs && read_file(output) == first_csv;
            }
            const double wall = median(seconds);
            if (size >= huge_size && c.raw_dem)
                huge_raw_wall = wall;
            const double peak_mib = static_cast<double>(peak_kib) / 1024.0;
            const double budget_mib = static_cast<double>(command_line_budget_bytes(size)) / (1024.0 * 1024.0);
            const bool within = peak_mib <= budget_mib;
            const double pixels = static_cast<double>(size) * static_cast<double>(size);
            std::printf("%-27s %5d %9.3f %11.1f %11.1f %8s %9.1f", c.title.c_str(), size, wall, peak_mib, budget_mib,
                        within ? "ok" : "OVER", pixels / wall * 1e-6);
            const auto dialogue_run = dialogue_seconds.find({size, c.dialogue_title});
            bool same_figures = true;
            // Float32 samples are not the ASCII grid's elevations: their figures differ by design.
            const bool rounded = c.geotiff == "Float32";
            // The figures of the dialogue, else those of the command line on the ASCII grid.
            std::vector<std::string> expected;
            if (dialogue_run != dialogue_seconds.end())
                expected = dialogue_figures[{size, c.dialogue_title}];
            else if (!c.geotiff.empty())
                expected = ascii_command_line_figures[size];
            if (c.title == "ASCII DEM + ASCII mask")
                ascii_command_line_figures[size] = csv_figures(first_csv);
            const std::string agreement =
                expected.empty() || rounded ? "-" : figures_agreement(csv_figures(first_csv), expected, pixels);
            same_figures = agreement != "DIFFER";
            const char* figures = rounded ? "float32" : agreement.c_str();
            if (dialogue_run != dialogue_seconds.end())
                std::printf(" %11.3f %8.2fx %8s", dialogue_run->second, dialogue_run->second / wall, figures);
            else
                std::printf(" %11s %9s %8s", "-", "-", figures);
            if (!complete)
                std::printf("   run did not complete");
            if (!same_runs)
                std::printf("   results differ between runs");
            std::printf("\n");
            all_good = all_good && complete && same_runs && within && same_figures;
        }
    }

    if (gdal && !floor_only && std::filesystem::exists(std::filesystem::path(program).parent_path() / "orvantis_gauge_gis"))
        wide_tiled_geotiff(program, runs);

    // The floor: thread counts, zone counts and polygons, with their targets.
    if (large) {
        FloorFigures floor;
        thread_counts(program, baseline, runs, floor);
        zone_counts(program, runs, floor);
        const bool gis = gdal && on_path("gdal_rasterize") && on_path("ogr2ogr")
                      && std::filesystem::exists(std::filesystem::path(program).parent_path() / "orvantis_gauge_gis");
        if (gis)
            polygon_counts(program, runs, floor);
        else
            std::printf("\nPolygons: not timed (needs a build with GDAL and gdal-bin)\n");
        all_good = partition_against_separate(program, runs) && all_good;
        const auto dialogue_ascii = results.find({8000, "ASCII DEM + ASCII mask"});
        all_good = print_floor_targets(floor, dialogue_ascii == results.end() ? nullptr : &dialogue_ascii->second,
                                       huge_raw_wall, gis)
                && all_good;
    }
    return all_good ? 0 : 1;
}
