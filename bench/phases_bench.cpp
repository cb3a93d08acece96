// The program's phases one by one, with Google Benchmark, on the benchmark
// data: the ASCII readers (MB/s), the raw and BMP readers, the
// classification with the estimators (pixels/s) and surface_3D (time per
// pixel), each with one worker thread and with one per hardware thread.
//
// Usage: orvantis_bench_phases [--large] [Google Benchmark options]
// Times are wall-clock times (the passes run on several threads) of the work
// alone: the time a phase spends allocating its grids is shown apart, as
// alloc_ms a run.
#include "bench_data.h"

#include "NRUTIL.h"
#include "image.h"
#include "dialogue_passes.h"
#include "WORKERS.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends the program's console output to /dev/null while it lives.
class QuietConsole {
public:
    QuietConsole()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietConsole()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    int saved_ = -1;
};

// Runs one call of a phase, whose iteration time is then its work alone;
// the time it spent in the grid allocators is added to `allocation`.
template <typename Phase>
void time_apart(benchmark::State& state, double& allocation, const Phase& phase)
{
    const double allocated_before = grid_allocation_seconds();
    const auto start = std::chrono::steady_clock::now();
    phase();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double allocating = grid_allocation_seconds() - allocated_before;
    allocation += allocating;
    state.SetIterationTime(wall - allocating);
}

void report_allocation(benchmark::State& state, double allocation)
{
    state.counters["alloc_ms"] = benchmark::Counter(allocation * 1e3, benchmark::Counter::kAvgIterations);
}

std::string file_of(const std::string& name)
{
    return (bench::image_folder() / name).string();
}

long long bytes_of(const std::string& path)
{
    return static_cast<long long>(std::filesystem::file_size(path));
}

void free_grid(double**& grid, int lines)
{
    frdmatrice(grid, lines);
    grid = nullptr;
}

void free_grid(unsigned char**& grid, int lines)
{
    frucmatrice(grid, lines);
    grid = nullptr;
}

// The grids of one size, read once by the program's own readers and kept.
struct Loaded {
    int size = 0;
    double pixel = 0.0;
    double** dem = nullptr;
    unsigned char** mask = nullptr;
    unsigned char** whole = nullptr; // a working mask of interior pixels only
    long long mask_pixels = 0;
};

Loaded& loaded(int size)
{
    static std::map<int, Loaded> cache;
    Loaded& grids = cache[size];
    if (grids.dem != nullptr)
        return grids;
    const QuietConsole quiet;
    nomim1 = file_of(bench::dem_name(size) + ".asc");
    f1.reset(std::fopen(nomim1.c_str(), "r"));
    ascii_lecture();
    nomim2 = file_of(bench::mask_name(size) + ".asc");
    f2.reset(std::fopen(nomim2.c_str(), "r"));
    mask_ascii_lecture();
    grids.size = size;
    grids.pixel = dpix_size;
    grids.dem = dtab;
    grids.mask = tab;
    grids.whole = ucmatrice(size, size);
    for (int i = 0; i < size; ++i) {
        std::fill(grids.whole[i], grids.whole[i] + size, static_cast<unsigned char>(1));
        grids.mask_pixels += std::count(tab[i] + 1, tab[i] + size - 1, static_cast<unsigned char>(1));
    }
    dtab = nullptr;
    tab = nullptr;
    return grids;
}

// Puts the grids of a size into the run state.
void use(const Loaded& grids)
{
    nb_lig = grids.size;
    nb_col = grids.size;
    dpix_size = grids.pixel;
    dtab = grids.dem;
    tab = grids.mask;
}

void ascii_dem_reader(benchmark::State& state, int size, int workers)
{
    set_worker_count(workers);
    const std::string path = file_of(bench::dem_name(size) + ".asc");
    double allocation = 0.0;
    for (auto _ : state) {
        {
            const QuietConsole quiet;
            nomim1 = path;
            f1.reset(std::fopen(path.c_str(), "r"));
            time_apart(state, allocation, [] { ascii_lecture(); });
            f1.reset();
        }
        free_grid(dtab, nb_lig);
    }
    report_allocation(state, allocation);
    state.SetBytesProcessed(state.iterations() * bytes_of(path));
    state.counters["values_per_s"] =
        benchmark::Counter(static_cast<double>(size) * size, benchmark::Counter::kIsIterationInvariantRate);
}

void ascii_mask_reader(benchmark::State& state, int size, int workers)
{
    set_worker_count(workers);
    const std::string path = file_of(bench::mask_name(size) + ".asc");
    double allocation = 0.0;
    for (auto _ : state) {
        {
            const QuietConsole quiet;
            nomim2 = path;
            f2.reset(std::fopen(path.c_str(), "r"));
            time_apart(state, allocation, [] { mask_ascii_lecture(); });
            f2.reset();
        }
        free_grid(tab, nb_lig);
    }
    report_allocation(state, allocation);
    state.SetBytesProcessed(state.iterations() * bytes_of(path));
}

// The raw 16-bit reader asks for a key (the release of its 16-bit grid), the
// unit (decimetres) and the pixel size: they come from a file on standard input.
void raw_dem_reader(benchmark::State& state, int size)
{
    const std::string path = file_of(bench::dem_name(size) + "_m2.raw");
    const std::string answers = (bench::data_root() / "scratch" / "raw_answers.txt").string();
    std::filesystem::create_directories(bench::data_root() / "scratch");
    std::ofstream(answers) << "k1\n" << bench::pixel_size << "\n";
    double allocation = 0.0;
    for (auto _ : state) {
        {
            const QuietConsole quiet;
            if (std::freopen(answers.c_str(), "r", stdin) == nullptr)
                state.SkipWithError("standard input cannot be redirected");
            nomim1 = path;
            f1.reset(std::fopen(path.c_str(), "rb"));
            nb_lig = size;
            nb_col = size;
            itype = 0;
            descr_OK = true;
            time_apart(state, allocation, [] { dem_lecture(); });
            f1.reset();
        }
        frimatrice(itab, nb_lig);
        itab = nullptr;
        free_grid(dtab, nb_lig);
    }
    report_allocation(state, allocation);
    state.SetBytesProcessed(state.iterations() * bytes_of(path));
}

void raw_mask_reader(benchmark::State& state, int size)
{
    const std::string path = file_of(bench::mask_name(size) + ".raw");
    double allocation = 0.0;
    for (auto _ : state) {
        {
            const QuietConsole quiet;
            nomim2 = path;
            f2.reset(std::fopen(path.c_str(), "rb"));
            nb_lig = size;
            nb_col = size;
            time_apart(state, allocation, [] { raw_mask_lecture(); });
            f2.reset();
        }
        free_grid(tab, nb_lig);
    }
    report_allocation(state, allocation);
    state.SetBytesProcessed(state.iterations() * bytes_of(path));
}

void bmp_mask_reader(benchmark::State& state, int size)
{
    const std::string path = file_of(bench::mask_name(size) + ".bmp");
    for (auto _ : state) {
        int columns = 0;
        int lines = 0;
        int kind = 0;
        Color32* palette = nullptr;
        unsigned char** grid = nullptr;
        const auto start = std::chrono::steady_clock::now();
        grid = ChargeBMP(path.c_str(), columns, lines, kind, palette);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (grid == nullptr) {
            state.SkipWithError("the BMP mask cannot be read");
            break;
        }
        for (int i = 0; i < lines; ++i)
            delete[] grid[i];
        delete[] grid;
    }
    state.SetBytesProcessed(state.iterations() * bytes_of(path));
}

// The working mask, the pixel counts, the Dorvel weights and their sum, and
// the sum of the pixel surfaces over the mask: everything of treatment but
// surface_3D and the printing.
void classification(benchmark::State& state, int size, int workers)
{
    set_worker_count(workers);
    const Loaded& grids = loaded(size);
    use(grids);
    {
        const QuietConsole quiet;
        int total = 0;
        int perimeter = 0;
        classification_pass(total, perimeter);
        surface_3D();
    }
    double** const surfaces = stab;
    free_grid(tab2, nb_lig);
    free_grid(dtab2, nb_lig);
    double allocation = 0.0;
    for (auto _ : state) {
        time_apart(state, allocation, [] {
            int total = 0;
            int perimeter = 0;
            int inside = 0;
            classification_pass(total, perimeter);
            benchmark::DoNotOptimize(dorvel_pass());
            benchmark::DoNotOptimize(inside_surface_sum(inside));
        });
        free_grid(tab2, nb_lig);
        free_grid(dtab2, nb_lig);
    }
    report_allocation(state, allocation);
    stab = surfaces;
    free_grid(stab, nb_lig);
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(size) * size);
}

// surface_3D on the benchmark mask, or with `whole_grid` on a working mask
// of interior pixels only, so that every pixel off the border is computed.
void surface(benchmark::State& state, int size, int workers, bool whole_grid)
{
    set_worker_count(workers);
    const Loaded& grids = loaded(size);
    use(grids);
    if (whole_grid) {
        tab2 = grids.whole;
    } else {
        const QuietConsole quiet;
        int total = 0;
        int perimeter = 0;
        classification_pass(total, perimeter);
        free_grid(dtab2, nb_lig);
    }
    double allocation = 0.0;
    for (auto _ : state) {
        {
            const QuietConsole quiet;
            time_apart(state, allocation, [] { surface_3D(); });
        }
        free_grid(stab, nb_lig);
    }
    report_allocation(state, allocation);
    if (!whole_grid)
        free_grid(tab2, nb_lig);
    tab2 = nullptr;
    const double pixels = static_cast<double>(size) * size;
    const double computed =
        whole_grid ? static_cast<double>(size - 2) * (size - 2) : static_cast<double>(grids.mask_pixels);
    const auto per_unit = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["s_per_pixel"] = benchmark::Counter(pixels, per_unit);
    state.counters["s_per_computed_pixel"] = benchmark::Counter(computed, per_unit);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<int> sizes = bench::requested_sizes(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> worker_counts = {1};
    if (hardware > 1)
        worker_counts.push_back(hardware);
    for (const int size : sizes) {
        if (!bench::ensure_data(size))
            return 1;
        const std::string n = std::to_string(size);
        const auto timed = [](benchmark::internal::Benchmark* registered) {
            registered->UseManualTime()->Unit(benchmark::kMillisecond);
        };
        for (const int workers : worker_counts) {
            const std::string w = "/workers:" + std::to_string(workers);
            timed(benchmark::RegisterBenchmark(("AsciiDemReader/" + n + w).c_str(), ascii_dem_reader, size, workers));
            timed(benchmark::RegisterBenchmark(("AsciiMaskReader/" + n + w).c_str(), ascii_mask_reader, size, workers));
        }
        timed(benchmark::RegisterBenchmark(("RawDem16Reader/" + n).c_str(), raw_dem_reader, size));
        timed(benchmark::RegisterBenchmark(("RawMaskReader/" + n).c_str(), raw_mask_reader, size));
        timed(benchmark::RegisterBenchmark(("BmpMaskReader/" + n).c_str(), bmp_mask_reader, size));
        for (const int workers : worker_counts) {
            const std::string w = "/workers:" + std::to_string(workers);
            timed(benchmark::RegisterBenchmark(("Classification/" + n + w).c_str(), classification, size, workers));
            timed(benchmark::RegisterBenchmark(("Surface3D/" + n + w).c_str(), surface, size, workers, false));
            timed(benchmark::RegisterBenchmark(("Surface3DWholeGrid/" + n + w).c_str(), surface, size, workers,
                                               true));
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    set_worker_count(0);
    return 0;
}
