// Runs fuzz scenarios in the fuzzing process (see harness.h).
#include "harness.h"

#include "NRUTIL.h"
#include "image.h"
#include "orvantis_gauge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_harness {
namespace {

std::filesystem::path scratch;

void remove_scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

// Standard input of one run. It is read unbuffered, one byte per call, so
// that every read also marks the moment between two answers: the DEM's grids
// then keep the row count they were allocated with, which `nb_lig` holds
// until the mask is read, and the mask is read only after its name has been.
struct Feed {
    std::string_view bytes;
    std::size_t at = 0;
    int dem_lines = -1;
};

ssize_t read_feed(void* cookie, char* buffer, std::size_t size)
{
    Feed& feed = *static_cast<Feed*>(cookie);
    if (feed.dem_lines < 0 && (jtab != nullptr || itab != nullptr || dtab != nullptr))
        feed.dem_lines = nb_lig;
    const std::size_t count = std::min(size, feed.bytes.size() - feed.at);
    std::memcpy(buffer, feed.bytes.data() + feed.at, count);
    feed.at += count;
    return static_cast<ssize_t>(count);
}

// What the scratch folder holds from the last layout. A run only ever adds
// files (its report, a descriptor it creates); it never writes an input.
std::map<std::string, std::string> laid_out;

// Makes the scratch folder hold the scenario's files and nothing else,
// writing only what differs from the last layout.
void lay_out(const fuzz_scenario::Scenario& scenario)
{
    std::vector<std::filesystem::path> extra;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(".", error);
         entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        const std::string path = entry->path().lexically_relative(".").generic_string();
        if (!entry->is_directory() && scenario.files.count(path) == 0)
            extra.push_back(entry->path());
    }
    for (const auto& path : extra)
        std::filesystem::remove_all(path, error);
    for (const auto& [path, bytes] : scenario.files) {
        const auto known = laid_out.find(path);
        if (known != laid_out.end() && known->second == bytes && std::filesystem::is_regular_file(path, error))
            continue;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    laid_out = scenario.files;
}

template <typename T>
void release(T**& grid, void (*release_grid)(T**, int), int lines)
{
    if (grid != nullptr)
        release_grid(grid, lines);
    grid = nullptr;
}

// Releases every grid of the run state with the row count it was made with
// and sets the run state back to zero.
void reset_run_state(int dem_lines)
{
    const int dem = dem_lines >= 0 ? dem_lines : nb_lig;
    release(jtab, frusmatrice, dem);
    release(itab, frimatrice, dem);
    release(dtab, frdmatrice, dem);
    if (tab != nullptr && type_mask == 1) {
        // The BMP reader's own grid: a new[] table of new[] rows.
        for (int i = 0; i < nb_lig; ++i)
            delete[] tab[i];
        delete[] tab;
        tab = nullptr;
    }
    release(tab, frucmatrice, nb_lig);
    release(tab2, frucmatrice, nb_lig);
    release(dtab2, frdmatrice, nb_lig);
    release(stab, frdmatrice, nb_lig);
    f1.reset();
    f1d.reset();
    f2.reset();
    f2d.reset();
    f3.discard();
    nb_lig = nb_col = pix_size = format = itype = type_mask = 0;
    dpix_size = X_min = Y_min = nodata = 0.0;
    surf_pix = surf_2D = surf_3D = tr_size = diag = 0.0;
    descr_OK = false;
    nomim1.clear();
    nomim2.clear();
    nomim3.clear();
}

} // namespace

void prepare_process()
{
    // On a memory file system when there is one: every run writes files.
    const bool in_memory = std::filesystem::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0;
    std::string folder = std::string(in_memory ? "/dev/shm" : "/tmp") + "/orvantis_fuzz_XXXXXX";
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        std::perror("scratch folder");
        std::abort();
    }
    scratch = folder;
    std::atexit(remove_scratch);
    // The key wait reads the terminal when standard input is one.
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input < 0 || dup2(null_input, STDIN_FILENO) < 0) {
        std::perror("/dev/null");
        std::abort();
    }
    close(null_input);
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
}

void run(const fuzz_scenario::Scenario& scenario)
{
    lay_out(scenario);
    Feed feed{scenario.dialogue};
    const cookie_io_functions_t functions{read_feed, nullptr, nullptr, nullptr};
    std::FILE* const input = fopencookie(&feed, "r", functions);
    if (input == nullptr)
        std::abort();
    std::setvbuf(input, nullptr, _IONBF, 0);
    std::FILE* const saved_input = stdin;
    stdin = input;
    try {
        opening();
        treatment();
    } catch (const RunStopped&) {
        // The run stopped with its message: the next input goes on.
    }
    stdin = saved_input;
    std::fclose(input);
    reset_run_state(feed.dem_lines);
}

} // namespace fuzz_harness
