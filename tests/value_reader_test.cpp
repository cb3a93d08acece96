// The values of an ASCII grid read rows at a time, as the command-line mode
// reads them: windows of any size give the values, row starts and stops of
// one reading of all rows, with one thread or many, from a file read by byte
// ranges cut anywhere or from a pipe read as one stream.
#include "WORKERS.h"
#include "ascii_grid.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Where a grid is read from: its file, whose ranges the threads read, or a
// pipe, read as one stream.
enum class Source { file, pipe };

std::FILE* open_source(const std::string& path, Source source)
{
    return source == Source::file ? std::fopen(path.c_str(), "rb") : popen(("cat '" + path + "'").c_str(), "r");
}

void close_source(std::FILE* file, Source source)
{
    if (source == Source::file)
        std::fclose(file);
    else
        pclose(file);
}

// One reading of a grid file through ascii_grid::ValueReader, window by
// window: on a team of its own, or on `team` as task groups, as both front
// ends read.
class WindowedReading {
public:
    explicit WindowedReading(const std::string& path, Source source = Source::file, WorkerTeam* team = nullptr)
        : source_(source), file_(open_source(path, source)), words_(file_)
    {
        std::string_view first;
        const bool have_first = ascii_grid::read_header(words_, header_, first);
        values_ = std::make_unique<ascii_grid::ValueReader>(words_, header_, have_first, first, team, 0);
        grid_.assign(static_cast<std::size_t>(lines) * columns, -1.0);
        stores_.assign(grid_.size(), 0);
        started_.assign(static_cast<std::size_t>(lines), 0);
    }
    ~WindowedReading() { close_source(file_, source_); }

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
    Source source_;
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
    WorkerTeam shared_team(7);
    for (const int workers : {1, 7, -7}) { // -7: the caller's team of 7
        set_worker_count(std::abs(workers));
        for (const std::vector<int>& cycle : window_cycles) {
            for (const Source source : {Source::file, Source::pipe}) {
                SCOPED_TRACE(source == Source::file ? "file" : "pipe");
                WindowedReading reading(folder.path("dem.asc").string(), source, workers < 0 ? &shared_team : nullptr);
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
    WorkerTeam shared_team(7);
    for (const int workers : {1, 7, -7}) { // -7: the caller's team of 7
        set_worker_count(std::abs(workers));
        for (const Case& c : cases) {
            for (const Source source : {Source::file, Source::pipe}) {
                SCOPED_TRACE(source == Source::file ? "file" : "pipe");
                ScratchFolder folder;
                folder.write("dem.asc", grid_text(c.bad_place, c.bad_word, c.rows_written));
                WindowedReading reading(folder.path("dem.asc").string(), source, workers < 0 ? &shared_team : nullptr);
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
    }
    set_worker_count(0);
}

namespace {

// A small grid of `rows` rows of `columns_of_grid` values, `words` in file
// order after `header`, the separators cycling through runs of blanks, tabs
// and CRLF line ends.
std::string small_grid(const std::string& header, const std::vector<std::string>& words)
{
    static const char* const separators[] = {" ", "\t\t ", "\r\n", "   \r\n  ", " \t", "\n"};
    std::string text = header;
    for (std::size_t k = 0; k < words.size(); ++k)
        text += words[k] + separators[k % 6];
    return text;
}

// The words as strtod reads them.
std::vector<double> strtod_values(const std::vector<std::string>& words)
{
    std::vector<double> values;
    for (const std::string& word : words)
        values.push_back(std::strtod(word.c_str(), nullptr));
    return values;
}

// The values of every place of the grid `path`, read all at once with the
// file cut into ranges of `range_bytes` (0: the reader's choice) on `team`;
// places not stored stay NaN. The message of a stop, or "".
std::string read_grid(const std::string& path, Source source, WorkerTeam& team, std::size_t range_bytes,
                      std::vector<double>& grid)
{
    std::FILE* const file = open_source(path, source);
    WordReader words(file);
    std::string message;
    try {
        ascii_grid::Header header;
        std::string_view first;
        const bool have_first = ascii_grid::read_header(words, header, first);
        grid.assign(static_cast<std::size_t>(header.rows) * static_cast<std::size_t>(header.columns), std::nan(""));
        ascii_grid::ValueReader values(words, header, have_first, first, &team, range_bytes);
        const int columns_of_grid = header.columns;
        values.read_rows(
            header.rows,
            [&grid, columns_of_grid](int row, int first_column, const double* stored, int n) {
                std::copy_n(stored, n, grid.begin() + static_cast<std::ptrdiff_t>(row) * columns_of_grid + first_column);
            },
            [](int) {});
    } catch (const ascii_grid::FormatError& stop) {
        message = stop.what();
    }
    close_source(file, source);
    return message;
}

// Places before `end` whose value is not bit for bit the expected one.
int differing_places(const std::vector<double>& grid, const std::vector<double>& expected, std::size_t end)
{
    int differing = 0;
    for (std::size_t k = 0; k < end; ++k)
        differing += std::memcmp(&grid[k], &expected[k], sizeof(double)) != 0 ? 1 : 0;
    return differing;
}

} // namespace

TEST(ValueReader, RangesCutAnywhereGiveTheDoublesOfStrtod)
{
    // Words of every path of the parse: one digit, the fast decimals, 19 digits and more, beyond 2^53,
    // exponents, a sign, a negative zero, the extremes of the doubles.
    const std::vector<std::string> words = {
        "0.1", "12345678901234567890", "-0.000123", "1e-5", "7", "-3.5", "2.2250738585072014e-308",
        "9007199254740993", "+4", "0.30000000000000004", "1234567.891", "5", "-0", "1.7976931348623157e308",
        "123456789012345678.5", "0.0000000000000000000001", "3", "8", "99999999999999999999999", "2.5e+3"};
    const std::string corner = "ncols 5\r\nnrows 4\r\nxllcorner 0\r\nyllcorner 0\r\ncellsize 1\r\n";
    // With the no-data pair, and without it: the header then reads the first value.
    for (const std::string& header : {corner + "NODATA_value -9999\r\n", corner}) {
        ScratchFolder folder;
        const std::string text = small_grid(header, words);
        folder.write("dem.asc", text);
        const std::string path = folder.path("dem.asc").string();
        const std::vector<double> expected = strtod_values(words);
        std::vector<double> grid;
        WorkerTeam three(3);
        ASSERT_EQ(read_grid(path, Source::pipe, three, 0, grid), "");
        EXPECT_EQ(differing_places(grid, expected, words.size()), 0) << "pipe";
        for (const int workers : {1, 4}) {
            WorkerTeam team(workers);
            for (std::size_t range = 1; range <= text.size() - header.size() + 1; ++range) {
                ASSERT_EQ(read_grid(path, Source::file, team, range, grid), "") << range;
                EXPECT_EQ(differing_places(grid, expected, words.size()), 0)
                    << "ranges of " << range << " bytes, " << workers << " workers";
            }
        }
    }
}

TEST(ValueReader, FirstStopInFileOrderWhereverTheRangesAreCut)
{
    struct Case {
        const char* what;
        std::vector<std::string> words; // the grid is 5 x 4
        std::size_t stop;               // place of the stop, or 20 for none
        std::string message;
    };
    std::vector<std::string> numbers;
    for (int k = 0; k < 20; ++k)
        numbers.push_back(std::to_string(k) + ".25");
    const auto with = [&numbers](std::vector<std::pair<std::size_t, std::string>> changes, std::size_t count) {
        std::vector<std::string> words = numbers;
        words.resize(count, "1");
        for (const auto& [place, word] : changes)
            words[place] = word;
        return words;
    };
    const std::string long_zeros = std::string(100000, '0') + "1.5"; // one number over many ranges
    const std::string too_long(longest_word, '1');
    const std::vector<Case> cases = {
        {"two words that are no number", with({{7, "x7"}, {15, "x15"}}, 20), 7,
         "the value at row 2, column 3 must be a number, found \"x7\""},
        {"a word that is no number, then the end of the file", with({{12, "1.2.3"}}, 17), 12,
         "the value at row 3, column 3 must be a number, found \"1.2.3\""},
        {"too few values", with({}, 13), 13, "the file ends at row 3, column 4: its header gives 4 rows of 5 values"},
        {"values and a word that is no number after the last", with({{21, "x21"}}, 23), 20, ""},
        {"a long number", with({{3, long_zeros}}, 20), 20, ""},
        {"a word as long as the buffer", with({{3, too_long}}, 20), 3,
         "the value at row 1, column 4 must be a number, found \"" + std::string(40, '1') + "...\""},
    };
    const std::string header = "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::string text = small_grid(header, c.words);
        folder.write("dem.asc", text);
        const std::string path = folder.path("dem.asc").string();
        std::vector<double> expected = strtod_values(c.words);
        expected.resize(20);
        std::vector<double> grid;
        WorkerTeam team(4);
        EXPECT_EQ(read_grid(path, Source::pipe, team, 0, grid), c.message) << "pipe";
        EXPECT_EQ(differing_places(grid, expected, c.stop), 0) << "pipe";
        const std::size_t text_bytes = text.size() - header.size();
        const bool short_text = text_bytes < 1000;
        for (std::size_t range = 1; range <= text_bytes + 1; range = short_text ? range + 1 : range * 7 + 3) {
            ASSERT_EQ(read_grid(path, Source::file, team, range, grid), c.message) << "ranges of " << range << " bytes";
            EXPECT_EQ(differing_places(grid, expected, c.stop), 0) << "ranges of " << range << " bytes";
        }
    }
}

TEST(ValueReader, MaskOfOneDigitWordsWithOtherWordsAmongThem)
{
    // A mask's text, one-digit words with one space after each, read four at a time; other words among them
    // turn the digits read before into doubles, the characters on either side of the digits are no number.
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::string>> changes; // of the 40 digits, place by place
        std::size_t stop;                                         // place of the stop, or 40 for none
        std::string message;
    };
    const std::vector<Case> cases = {
        {"digits alone", {}, 40, ""},
        {"other numbers among the digits", {{9, "12"}, {23, "7.5"}, {24, "-3"}, {38, "0.25"}}, 40, ""},
        {"a colon after the digits", {{26, ":"}}, 26, "the value at row 3, column 7 must be a number, found \":\""},
        {"a slash among the first digits", {{2, "/"}}, 2, "the value at row 1, column 3 must be a number, found \"/\""},
        {"a number, then a digit run on by a letter", {{5, "15"}, {30, "4x"}}, 30,
         "the value at row 4, column 1 must be a number, found \"4x\""},
    };
    const std::string header = "ncols 10\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words;
        for (std::size_t k = 0; k < 40; ++k)
            words.push_back(std::to_string(k * 7 % 10));
        for (const auto& [place, word] : c.changes)
            words[place] = word;
        std::string text = header;
        for (std::size_t k = 0; k < words.size(); ++k)
            text += words[k] + (k % 10 == 9 ? "\n" : " ");
        ScratchFolder folder;
        folder.write("mask.asc", text);
        const std::string path = folder.path("mask.asc").string();
        std::vector<double> expected = strtod_values(words);
        std::vector<double> grid;
        WorkerTeam team(4);
        EXPECT_EQ(read_grid(path, Source::pipe, team, 0, grid), c.message) << "pipe";
        EXPECT_EQ(differing_places(grid, expected, c.stop), 0) << "pipe";
        for (const int workers : {1, 4}) {
            WorkerTeam ranges_team(workers);
            for (std::size_t range = 1; range <= text.size() - header.size() + 1; ++range) {
                ASSERT_EQ(read_grid(path, Source::file, ranges_team, range, grid), c.message) << range;
                EXPECT_EQ(differing_places(grid, expected, c.stop), 0)
                    << "ranges of " << range << " bytes, " << workers << " workers";
            }
        }
    }
}

TEST(ValueReader, FileCutShortWhileReadStopsAfterTheValuesItStillHolds)
{
    ScratchFolder folder;
    const std::string text = grid_text(-1, "", lines);
    folder.write("dem.asc", text);
    const std::string path = folder.path("dem.asc").string();
    for (const int workers : {1, 7}) {
        set_worker_count(workers);
        folder.write("dem.asc", text);
        // The reader has seen the file's whole size, and read none of its values yet.
        WindowedReading reading(path);
        const std::size_t kept = text.size() * 3 / 5;
        std::filesystem::resize_file(path, kept);
        const std::string message = reading.read(lines);
        EXPECT_EQ(message.rfind("the file became shorter while it was read, at row ", 0), 0) << message;
        // The values stored are those before the stop, each in its place.
        const long long stored = reading.stored_places();
        EXPECT_EQ(reading.wrong_places(stored), 0);
        // Not past the words that the file still holds whole (12 are the header's).
        long long whole_words = -12;
        for (std::size_t k = 1; k < kept; ++k)
            whole_words += is_blank(text[k]) && !is_blank(text[k - 1]) ? 1 : 0;
        EXPECT_LE(stored, whole_words);
        EXPECT_GT(stored, 0);
        EXPECT_NE(message.find("row " + std::to_string(stored / columns + 1) + ", column "
                               + std::to_string(stored % columns + 1)),
                  std::string::npos)
            << message;
    }
    set_worker_count(0);
}

TEST(ValueReader, ReadsOnTheRunsTeamFromTasksOfItsOwn)
{
    // Two grids read side by side, as a DEM and a mask are, each from a task of the team that reads them.
    ScratchFolder folder;
    folder.write("dem.asc", grid_text(-1, "", lines));
    const std::string path = folder.path("dem.asc").string();
    for (const Source source : {Source::file, Source::pipe}) {
        WorkerTeam team(4);
        std::vector<double> grids[2];
        std::string messages[2];
        {
            TaskGroup group(team);
            for (int k = 0; k < 2; ++k)
                group.run([&, k] {
                    messages[k] = read_grid(path, source, team, 0, grids[k]);
                });
            group.wait();
        }
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(messages[k], "");
            long long wrong = 0;
            for (std::size_t place = 0; place < grids[k].size(); ++place)
                wrong += grids[k][place] != 0.25 * static_cast<double>(place) ? 1 : 0;
            EXPECT_EQ(wrong, 0) << (source == Source::file ? "file " : "pipe ") << k;
        }
    }
}
