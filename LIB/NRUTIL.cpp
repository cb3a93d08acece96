// Grids and vectors of the program's images (see NRUTIL.h).
#include "NRUTIL.h"

#include "WORKERS.h"
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

// calloc may hand back null for a request of zero elements; ask for one then,
// so that an empty grid or vector is still a valid block to release.
template <typename T>
T* zeroed_block(int count)
{
    if (count < 0)
        return nullptr;
    return static_cast<T*>(std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1u, sizeof(T)));
}

// The rows of a grid of this many bytes or more come from fresh pages (see
// platform::fresh_pages) rather than from calloc, which would clear them
// all on the allocating thread: each page is then first touched by the
// thread that fills it, and a page that is never written (most of the
// Dorvel weights, the surfaces outside the area) costs nothing. Smaller
// grids stay on the heap, where the sanitizers watch every row.
constexpr std::size_t least_paged_grid = std::size_t{1} << 20;
// Rows are carved side by side from mappings of about this size: one
// system call for many rows (one a row would cost some 5 microseconds a row
// at 8000 x 8000, a fifth of a second for the five grids).
constexpr std::size_t rows_mapping_bytes = std::size_t{16} << 20;
// Each row starts on a cache line of its own.
constexpr std::size_t row_alignment = 64;

// A mapping that rows are carved from, with its rows not yet released; it
// goes back to the system with its last row.
struct RowMapping {
    std::size_t bytes = 0;
    std::size_t rows_left = 0;
};

// The mappings by start address. Grids are allocated and released on one
// thread at a time, but the lock keeps that from being a rule.
std::mutex mappings_lock;
std::map<std::uintptr_t, RowMapping>& row_mappings()
{
    static std::map<std::uintptr_t, RowMapping> mappings;
    return mappings;
}

// The mapping that holds the row at `row`, or mappings.end() for a row
// from the heap; under mappings_lock.
std::map<std::uintptr_t, RowMapping>::iterator mapping_holding(std::map<std::uintptr_t, RowMapping>& mappings,
                                                               const void* row)
{
    const auto address = reinterpret_cast<std::uintptr_t>(row);
    auto mapping = mappings.upper_bound(address);
    if (mapping == mappings.begin())
        return mappings.end();
    --mapping;
    return address - mapping->first < mapping->second.bytes ? mapping : mappings.end();
}

// Releases one row, from a mapping or from the heap.
void release_row(void* row)
{
    if (row == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock(mappings_lock);
        std::map<std::uintptr_t, RowMapping>& mappings = row_mappings();
        if (const auto mapping = mapping_holding(mappings, row); mapping != mappings.end()) {
            if (--mapping->second.rows_left == 0) {
                platform::release_pages(reinterpret_cast<void*>(mapping->first), mapping->second.bytes);
                mappings.erase(mapping);
            }
            return;
        }
    }
    std::free(row);
}

template <typename T>
void release_rows(T** Mat, int NbLig)
{
    for (int i = 0; i < NbLig; ++i)
        release_row(Mat[i]);
    std::free(static_cast<void*>(Mat));
}

// A fresh mapping of `rows` rows of `stride` bytes, kept in the registry; null when refused.
char* map_rows(std::size_t rows, std::size_t stride)
{
    const std::size_t bytes = rows * stride;
    void* const pages = platform::fresh_pages(bytes);
    if (pages == nullptr)
        return nullptr;
    try {
        const std::lock_guard<std::mutex> lock(mappings_lock);
        row_mappings().emplace(reinterpret_cast<std::uintptr_t>(pages), RowMapping{bytes, rows});
    } catch (const std::bad_alloc&) {
        platform::release_pages(pages, bytes);
        return nullptr;
    }
    return static_cast<char*>(pages);
}

// Points the rows of Mat at fresh pages, `row_bytes` each; false (with the
// rows pointed so far released, the others null) when memory is refused.
template <typename T>
bool carve_rows(T** Mat, int NbLig, std::size_t row_bytes)
{
    const std::size_t stride = (row_bytes + row_alignment - 1) / row_alignment * row_alignment;
    const std::size_t rows_a_mapping = std::max<std::size_t>(1, rows_mapping_bytes / stride);
    const auto lines = static_cast<std::size_t>(NbLig);
    for (std::size_t first = 0; first < lines; first += rows_a_mapping) {
        const std::size_t rows = std::min(rows_a_mapping, lines - first);
        char* const pages = map_rows(rows, stride);
        if (pages == nullptr) {
            release_rows(Mat, static_cast<int>(first));
            return false;
        }
        for (std::size_t k = 0; k < rows; ++k)
            Mat[first + k] = reinterpret_cast<T*>(pages + k * stride);
    }
    return true;
}

std::atomic<long long> allocation_nanoseconds{0};

// Adds the time of its life to allocation_nanoseconds.
class AllocationClock {
public:
    AllocationClock() : start_(std::chrono::steady_clock::now()) {}
    ~AllocationClock()
    {
        const auto spent = std::chrono::steady_clock::now() - start_;
        allocation_nanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
                                         std::memory_order_relaxed);
    }
    AllocationClock(const AllocationClock&) = delete;
    AllocationClock& operator=(const AllocationClock&) = delete;

private:
    std::chrono::steady_clock::time_point start_;
};

template <typename T>
T** matrice(int NbCol, int NbLig)
{
    const AllocationClock clock;
    if (NbCol < 0)
        return nullptr;
    T** Mat = zeroed_block<T*>(NbLig);
    if (Mat == nullptr)
        return nullptr;
    const std::size_t row_bytes = static_cast<std::size_t>(std::max(NbCol, 1)) * sizeof(T);
    const auto lines = static_cast<std::size_t>(NbLig);
    if (lines > 0 && row_bytes >= (least_paged_grid + lines - 1) / lines)
        return carve_rows(Mat, NbLig, row_bytes) ? Mat : nullptr;
    for (int i = 0; i < NbLig; ++i) {
        Mat[i] = zeroed_block<T>(NbCol);
        if (Mat[i] == nullptr) {
            release_rows(Mat, i);
            return nullptr;
        }
    }
    return Mat;
}

using Mappings = std::vector<std::pair<std::uintptr_t, std::size_t>>; // start and bytes

// Gives back the pages of `mappings` on worker threads side by side: the
// system frees a grid's pages several times faster so than on one thread.
void discard_side_by_side(const Mappings& mappings)
{
    const int count = static_cast<int>(mappings.size());
    if (count == 0)
        return;
    WorkerTeam team(std::min(worker_count(), count));
    team.run(count, [&](int k, int) {
        const auto& [start, bytes] = mappings[static_cast<std::size_t>(k)];
        platform::discard_pages(reinterpret_cast<void*>(start), bytes);
    });
}

// The mappings that the rows of a grid are carved from, in order.
Mappings mappings_of_rows(void* const* rows, int NbLig)
{
    Mappings of_rows;
    const std::lock_guard<std::mutex> lock(mappings_lock);
    std::map<std::uintptr_t, RowMapping>& mappings = row_mappings();
    for (int i = 0; i < NbLig; ++i) {
        const auto mapping = mapping_holding(mappings, rows[i]);
        // A grid's rows run through its mappings in order.
        if (mapping != mappings.end() && (of_rows.empty() || of_rows.back().first != mapping->first))
            of_rows.emplace_back(mapping->first, mapping->second.bytes);
    }
    return of_rows;
}

template <typename T>
void frmatrice(T** Mat, int NbLig)
{
    if (Mat == nullptr)
        return;
    // A grid of several mappings loses its pages side by side first: unmapping them is then quick.
    if (const Mappings mappings = mappings_of_rows(reinterpret_cast<void* const*>(Mat), NbLig); mappings.size() > 1)
        discard_side_by_side(mappings);
    release_rows(Mat, NbLig);
}

template <typename T>
void frvecteur(T* Mat)
{
    std::free(Mat);
}

} // namespace

unsigned char** ucmatrice(int NbCol, int NbLig) { return matrice<unsigned char>(NbCol, NbLig); }
void frucmatrice(unsigned char** Mat, int NbLig) { frmatrice(Mat, NbLig); }
unsigned char* ucvecteur(int NbCol) { return zeroed_block<unsigned char>(NbCol); }
void frucvecteur(unsigned char* Mat) { frvecteur(Mat); }

unsigned short** usmatrice(int NbCol, int NbLig) { return matrice<unsigned short>(NbCol, NbLig); }
void frusmatrice(unsigned short** Mat, int NbLig)
{
    std::printf("\n NbLig en frusmatrice %d ", NbLig);
    platform::wait_key();
    frmatrice(Mat, NbLig);
}
unsigned short* usvecteur(int NbCol) { return zeroed_block<unsigned short>(NbCol); }
void frusvecteur(unsigned short* Mat) { frvecteur(Mat); }

short** smatrice(int NbCol, int NbLig) { return matrice<short>(NbCol, NbLig); }
void frsmatrice(short** Mat, int NbLig) { frmatrice(Mat, NbLig); }
short* svecteur(int NbCol) { return zeroed_block<short>(NbCol); }
void frsvecteur(short* Mat) { frvecteur(Mat); }

int** imatrice(int NbCol, int NbLig) { return matrice<int>(NbCol, NbLig); }
void frimatrice(int** Mat, int NbLig) { frmatrice(Mat, NbLig); }
int* ivecteur(int NbCol) { return zeroed_block<int>(NbCol); }
void frivecteur(int* Mat) { frvecteur(Mat); }

float** fmatrice(int NbCol, int NbLig) { return matrice<float>(NbCol, NbLig); }
void frfmatrice(float** Mat, int NbLig) { frmatrice(Mat, NbLig); }
float* fvecteur(int NbCol) { return zeroed_block<float>(NbCol); }
void frfvecteur(float* Mat) { frvecteur(Mat); }

double** dmatrice(int NbCol, int NbLig) { return matrice<double>(NbCol, NbLig); }
void frdmatrice(double** Mat, int NbLig) { frmatrice(Mat, NbLig); }
double* dvecteur(int NbCol) { return zeroed_block<double>(NbCol); }
void frdvecteur(double* Mat) { frvecteur(Mat); }

long double** ldmatrice(int NbCol, int NbLig) { return matrice<long double>(NbCol, NbLig); }
void frldmatrice(long double** Mat, int NbLig) { frmatrice(Mat, NbLig); }

void discard_grid_pages()
{
    Mappings mappings;
    {
        const std::lock_guard<std::mutex> lock(mappings_lock);
        for (const auto& [start, mapping] : row_mappings())
            mappings.emplace_back(start, mapping.bytes);
    }
    discard_side_by_side(mappings);
}

double grid_allocation_seconds()
{
    return static_cast<double>(allocation_nanoseconds.load(std::memory_order_relaxed)) * 1e-9;
}
