// The values of an ASCII grid read rows at a time, as the command-line mode
// reads them: windows of any size give the values, row starts and stops of
// one reading of all rows, with one thread or many.
#include "WORKERS.h"
#include "ascii_grid.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using test_support::ScratchFolder;

namespace {

constexpr int columns = 700;
constexpr int lines = 1500; // about 10 MB of text: many blocks of many pieces

// The word at place k: a quarter of k, exact in a double, so each value tells its place.
std::string word_at(long long k)
{
    char word[32];
    std::snprintf(word, sizeof word, "%lld.%02lld", k / 4, (k % 4) * 25);
    return word;
}

std::string grid_text(long long bad_place, const std::string& bad_word, int rows_written)
{
    std::string text = "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(lines)
                      + "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    const long long places = static_cast<long long>(rows_written) * columns;
    for (long long k = 0; k < places; ++k) {
        text += k == bad_place ? bad_word : word_at(k);
        text += (k + 1) % columns == 0 ? "\n" : (k % 3 == 0 ? "\t" : " ");
    }
    // Words after the last value are never read.
    return rows_written == lines ? text + "trailing x.y.z\n" : text;
}

// One reading of a grid file through ascii_grid::ValueReader, window by window.
class WindowedReading {
public:
    explicit WindowedReading(const std::string& path) : file_(std::fopen(path.c_str(), "rb")), words_(file_)
    {
        std::string_view first;
        const bool have_first = ascii_grid::read_header(words_, header_, first);
        values_ = std::make_unique<ascii_grid::ValueReader>(words_, header_, have_first, first);
        grid_.assign(static_cast<std::size_t>(lines) * columns, -1.0);
        stores_.assign(grid_.size(), 0);
        started_.assign(static_cast<std::size_t>(lines), 0);
    }
    ~WindowedReading() { std::fclose(file_); }

    // Reads `count` rows; the message of a stop, or "" when none.
    std::string read(int count)
    {
        try {
            values_->read_rows(
                count,
                [this](int row, int first_column, const double* values, int n) {
                    EXPECT_EQ(started_[static_cast<std::size_t>(row)], 1) << "row " << row << " stored before its start";
                    ASSERT_LE(first_column + n, columns);
                    for (int k = 0; k < n; ++k) {
                        const auto place = static_cast<std::size_t>(row * columns + first_column + k);
                        grid_[place] = values[k];
                        ++stores_[place];
                    }
                },
                [this](int row) {
                    EXPECT_EQ(row, rows_started_) << "rows started out of order";
                    started_[static_cast<std::size_t>(row)] = 1;
                    ++rows_started_;
                });
        } catch (const ascii_grid::FormatError& stop) {
            return stop.what();
        }
        return "";
    }

    int rows_read() const { return values_->rows_read(); }
    int rows_started() const { return rows_started_; }

    // Places before `end` that were not stored once with their value.
    long long wrong_places(long long end) const
    {
        long long wrong = 0;
        for (long long k = 0; k < end; ++k)
            if (stores_[static_cast<std::size_t>(k)] != 1 || grid_[static_cast<std::size_t>(k)] != 0.25 * static_cast<double>(k))
                ++wrong;
        return wrong;
    }
    long long stored_places() const
    {
        long long stored = 0;
        for (const int count : stores_)
            stored += count;
        return stored;
    }

private:
    std::FILE* file_;
    WordReader words_;
    ascii_grid::Header header_;
    std::unique_ptr<ascii_grid::ValueReader> values_;
    std::vector<double> grid_;
    std::vector<int> stores_; // written by the workers, each place by one
    std::vector<char> started_;
    int rows_started_ = 0;
};

} // namespace

TEST(ValueReader, WindowsOfAnySizeGiveEveryValueOnceAndEveryRowStartInOrder)
{
    ScratchFolder folder;
    folder.write("dem.asc", grid_text(-1, "", lines));
    const std::vector<std::vector<int>> window_cycles = {{lines}, {1, 7, 250, 3, 64}, {0, 1}};
    for (const int workers : {1, 7}) {
        set_worker_count(workers);
        for (const std::vector<int>& cycle : window_cycles) {
            WindowedReading reading(folder.path("dem.asc").string());
            for (std::size_t k = 0; reading.rows_read() < lines; ++k) {
                const int before = reading.rows_read();
                const int count = cycle[k % cycle.size()];
                ASSERT_EQ(reading.read(count), "");
                ASSERT_EQ(reading.rows_read(), std::min(lines, before + count));
                // Only the rows asked for are stored and started.
                ASSERT_EQ(reading.stored_places(), static_cast<long long>(reading.rows_read()) * columns);
                ASSERT_EQ(reading.rows_started(), reading.rows_read());
            }
            EXPECT_EQ(reading.wrong_places(static_cast<long long>(lines) * columns), 0) << workers;
            EXPECT_EQ(reading.read(10), ""); // nothing is left
        }
    }
    set_worker_count(0);
}

TEST(ValueReader, StopIsReportedByTheWindowThatReachesIt)
{
    struct Case {
        const char* what;
        long long bad_place; // -1 for none
        std::string bad_word;
        int rows_written;
        std::string message; // "" for a file that reads whole
    };
    const long long place = 1203LL * columns + 5;
    const std::vector<Case> cases = {
        {"a word that is no number", place, "1.2.3", lines,
         "the value at row 1204, column 6 must be a number, found \"1.2.3\""},
        {"an infinite value, kept", place, "inf", lines, ""},
        {"an early end at the start of a row", -1, "", 1350,
         "the file ends at row 1351, column 1: its header gives 1500 rows of 700 values"},
    };
    for (const int workers : {1, 7}) {
        set_worker_count(workers);
        for (const Case& c : cases) {
            ScratchFolder folder;
            folder.write("dem.asc", grid_text(c.bad_place, c.bad_word, c.rows_written));
            WindowedReading reading(folder.path("dem.asc").string());
            const long long stop = c.bad_place >= 0 ? c.bad_place : static_cast<long long>(c.rows_written) * columns;
            const int stop_row = static_cast<int>(stop / columns);
            std::string message;
            while (message.empty() && reading.rows_read() < lines) {
                const int before = reading.rows_read();
                message = reading.read(100);
                if (!message.empty()) {
                    // The window that holds the stop, with the rows up to it started and the values before it stored.
                    EXPECT_LE(before, stop_row) << c.what;
                    EXPECT_GT(before + 100, stop_row) << c.what;
                    EXPECT_EQ(reading.rows_started(), stop_row + 1) << c.what;
                    EXPECT_EQ(reading.stored_places(), stop) << c.what;
                    EXPECT_EQ(reading.wrong_places(stop), 0) << c.what;
                }
            }
            EXPECT_EQ(message, c.message) << c.what << ", " << workers << " workers";
        }
    }
    set_worker_count(0);
}
