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
//                                  [--command-line-only]
//   --command-line-only leaves out the dialogue's cases.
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
    if (cells.size() != 9)
        return {};
    std::vector<std::string> figures;
    for (const std::size_t k : {4u, 5u, 6u, 7u, 8u}) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", std::strtod(cells[k].c_str(), nullptr));
        figures.emplace_back(text);
    }
    return figures;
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

constexpr int huge_size = 40000;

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
        else {
            std::cerr << "Usage: " << argv[0]
                      << " [--large] [--huge] [--runs N] [--no-gdal] [--baseline PROGRAM] [--command-line-only]\n";
            return 2;
        }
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

    if (command_line_only)
        dialogue_sizes.clear();
    for (const int size : sizes)
        if (!bench::ensure_data(size))
            return 1;
    for (const int size : dialogue_sizes)
        if (!bench::ensure_data(size))
            return 1;
    release_freed_memory();
    std::printf("End to end: %s, %d runs a case (median), dialogue on standard input\n", program.c_str(), runs);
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
    std::vector<int> streamed_sizes = sizes;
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
            if (!expected.empty() && !rounded)
                same_figures = csv_figures(first_csv) == expected;
            const char* figures = rounded ? "float32" : expected.empty() ? "-" : same_figures ? "same" : "DIFFER";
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
    return all_good ? 0 : 1;
}
