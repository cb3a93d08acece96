// Grids and vectors: shapes, zero fill, release, and the key wait of the
// 16-bit grid's release.
#include "NRUTIL.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <string>

namespace {

// Every element starts at zero, and every element is its own storage: after
// writing each element its own value, each one still holds it.
template <typename T>
void expect_grid_of(T** grid, int cols, int lines)
{
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < cols; ++j)
            ASSERT_EQ(grid[i][j], T{0}) << "element (" << i << ", " << j << ")";
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < cols; ++j)
            grid[i][j] = static_cast<T>(i * cols + j + 1);
    for (int i = 0; i < lines; ++i)
        for (int j = 0; j < cols; ++j)
            ASSERT_EQ(grid[i][j], static_cast<T>(i * cols + j + 1)) << "element (" << i << ", " << j << ")";
}

template <typename T>
void check_matrix(T** (*allocate)(int, int), void (*release)(T**, int))
{
    T** grid = allocate(4, 3);
    expect_grid_of(grid, 4, 3);
    release(grid, 3);
}

template <typename T>
void check_vector(T* (*allocate)(int), void (*release)(T*))
{
    T* vector = allocate(5);
    ASSERT_NE(vector, nullptr);
    for (int j = 0; j < 5; ++j)
        ASSERT_EQ(vector[j], T{0}) << "element " << j;
    vector[4] = T{1};
    release(vector);
}

TEST(NrutilGrid, ColumnsComeFirstAndRowsSecond)
{
    double** d = dmatrice(4, 3);
    expect_grid_of(d, 4, 3);
    frdmatrice(d, 3);

    unsigned char** wide = ucmatrice(4, 3);
    expect_grid_of(wide, 4, 3);
    frucmatrice(wide, 3);

    unsigned char** tall = ucmatrice(3, 4);
    expect_grid_of(tall, 3, 4);
    frucmatrice(tall, 4);
}

TEST(NrutilGrid, EmptyGridsAreStillReleasable)
{
    unsigned char** no_rows = ucmatrice(4, 0);
    EXPECT_NE(no_rows, nullptr);
    frucmatrice(no_rows, 0);

    double** no_columns = dmatrice(0, 3);
    ASSERT_NE(no_columns, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(no_columns[i], nullptr) << "row " << i;
    frdmatrice(no_columns, 3);

    unsigned char* empty = ucvecteur(0);
    EXPECT_NE(empty, nullptr);
    frucvecteur(empty);
}

// Large grids take their rows from fresh pages, many rows a mapping: every
// row is still zero and its own storage, across the mappings, while other
// grids come and go; and no page is touched before it is written.
TEST(NrutilGrid, LargeGridsAreZeroAndTheirOwnStorageAcrossMappings)
{
    double** first = dmatrice(3000, 1000); // 24 MB: rows from two mappings
    unsigned char** small = ucmatrice(10, 10);
    unsigned char** bytes = ucmatrice(1500, 800); // just above the size served by pages
    expect_grid_of(first, 3000, 1000);
    frucmatrice(small, 10);
    expect_grid_of(bytes, 1500, 800);
    frdmatrice(first, 1000);
    double** second = dmatrice(3000, 1000); // may reuse the addresses of the first
    expect_grid_of(second, 3000, 1000);
    frdmatrice(second, 1000);
    frucmatrice(bytes, 800);
}

TEST(NrutilGrid, LargeGridLeavesItsPagesUntouchedUntilWritten)
{
    const auto resident = [] {
        std::ifstream statm("/proc/self/statm");
        std::size_t size = 0;
        std::size_t pages = 0;
        statm >> size >> pages;
        return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    };
    const std::size_t before = resident();
    double** grid = dmatrice(4000, 4000); // 128 MB
    ASSERT_NE(grid, nullptr);
    EXPECT_LT(resident(), before + (std::size_t{8} << 20));
    grid[3999][3999] = 1.0;
    EXPECT_EQ(grid[0][0], 0.0);
    frdmatrice(grid, 4000);
}

TEST(NrutilGrid, DiscardedPagesGoBackAndReadAsZero)
{
    const auto resident = [] {
        std::ifstream statm("/proc/self/statm");
        std::size_t size = 0;
        std::size_t pages = 0;
        statm >> size >> pages;
        return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    };
    unsigned char** small = ucmatrice(4, 3); // on the heap: kept as it is
    small[2][3] = 7;
    double** grid = dmatrice(4000, 4000); // 128 MB
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 4000; ++i)
        std::fill(grid[i], grid[i] + 4000, 1.5);
    const std::size_t written = resident();
    discard_grid_pages();
    EXPECT_LT(resident() + (std::size_t{100} << 20), written);
    EXPECT_EQ(grid[0][0], 0.0);
    EXPECT_EQ(grid[3999][3999], 0.0);
    EXPECT_EQ(small[2][3], 7);
    frdmatrice(grid, 4000);
    frucmatrice(small, 3);
}

// The 16-bit grid (usmatrice with frusmatrice) is checked below, since its
// release waits for a key.
TEST(NrutilGrid, EveryMemberAllocatesZeroFilledAndReleases)
{
    check_matrix(ucmatrice, frucmatrice);
    check_matrix(smatrice, frsmatrice);
    check_matrix(imatrice, frimatrice);
    check_matrix(fmatrice, frfmatrice);
    check_matrix(dmatrice, frdmatrice);
    check_matrix(ldmatrice, frldmatrice);

    check_vector(ucvecteur, frucvecteur);
    check_vector(usvecteur, frusvecteur);
    check_vector(svecteur, frsvecteur);
    check_vector(ivecteur, frivecteur);
    check_vector(fvecteur, frfvecteur);
    check_vector(dvecteur, frdvecteur);
}

// ---------------------------------------------------------------------------
// frusmatrice, in a child process whose standard input and output are pipes.

// Reads what `fd` offers within `wait`; false at the end of the stream.
bool read_some(int fd, std::string& into, std::chrono::milliseconds wait)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0)
        return true;
    char chunk[256];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0)
        return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
}

TEST(NrutilGrid, FrusmatricePrintsItsLineAndWaitsForAKey)
{
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        close(to_child[1]);
        close(from_child[0]);
        unsigned short** grid = usmatrice(4, 250);
        bool zero = grid != nullptr;
        for (int i = 0; zero && i < 250; ++i)
            for (int j = 0; j < 4; ++j)
                zero = zero && grid[i][j] == 0;
        frusmatrice(grid, 250);
        // The key is consumed, and nothing after it.
        const int next = std::fgetc(stdin);
        std::printf("|returned, zero %d, next %c", zero ? 1 : 0, next);
        std::fflush(stdout);
        _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);

    const std::string line = "\n NbLig en frusmatrice 250 ";
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < line.size() && std::chrono::steady_clock::now() < deadline)
        if (!read_some(from_child[0], seen, std::chrono::milliseconds(100)))
            break;
    EXPECT_EQ(seen, line);

    // Without a key it stays inside frusmatrice.
    read_some(from_child[0], seen, std::chrono::milliseconds(300));
    EXPECT_EQ(seen, line) << "frusmatrice returned before a key was read";
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);

    ASSERT_EQ(write(to_child[1], "ky", 2), 2);
    close(to_child[1]);
    while (read_some(from_child[0], seen, std::chrono::seconds(10))) {
    }
    close(from_child[0]);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen, line + "|returned, zero 1, next y");
}

// ---------------------------------------------------------------------------
// A row that cannot be allocated: the address space of a child process is
// limited so that five rows fit and the sixth does not.

#if defined(__SANITIZE_ADDRESS__)
#define ORVANTIS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANTIS_SANITIZED 1
#endif
#endif

#ifndef ORVANTIS_SANITIZED
std::size_t address_space_in_use()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

bool sixth_row_fails_and_earlier_rows_are_released()
{
    constexpr int row_bytes = 64 << 20;
    const rlimit limit{address_space_in_use() + 5 * std::size_t{row_bytes} + std::size_t{row_bytes} / 2,
                       RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    if (ucmatrice(row_bytes, 10) != nullptr)
        return false;
    // Had the five rows been kept, these would not fit.
    unsigned char** again = ucmatrice(row_bytes, 5);
    if (again == nullptr)
        return false;
    frucmatrice(again, 5);
    return true;
}
#endif

TEST(NrutilGrid, RowThatCannotBeAllocatedGivesNull)
{
#ifdef ORVANTIS_SANITIZED
    GTEST_SKIP() << "the address sanitizer reserves the address space this test limits";
#else
    // The child starts afresh: forked from a process whose earlier tests left
    // threads running, it would hold only the memory and locks they had.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(sixth_row_fails_and_earlier_rows_are_released() ? 0 : 1), testing::ExitedWithCode(0), "");
#endif
}

} // namespace
