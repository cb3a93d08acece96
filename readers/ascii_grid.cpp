// ASCII grids (see ascii_grid.h).
#include "ascii_grid.h"

#include "WORKERS.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace ascii_grid {

namespace {

constexpr const char* header_names[6] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "NODATA_value"};

std::string_view next_header_word(WordReader& words, int pair, const char* item, const Fail& fail)
{
    std::string_view word;
    if (!words.next(word))
        fail(std::string("the header ends before the ") + item + " of pair " + std::to_string(pair + 1) + " ("
             + header_names[pair] + ")");
    return word;
}

int read_header_count(WordReader& words, int pair, const Fail& fail)
{
    next_header_word(words, pair, "keyword", fail);
    const std::string_view word = next_header_word(words, pair, "value", fail);
    int count = 0;
    if (!parse_whole(word, count) || count <= 0)
        fail("the header's value " + std::to_string(pair + 1) + " (" + header_names[pair]
             + ") must be a whole number greater than 0, found \"" + shown(word) + "\"");
    return count;
}

double read_header_real(std::string_view word, int pair, const Fail& fail)
{
    double value = 0.0;
    if (!parse_real(word, value))
        fail("the header's value " + std::to_string(pair + 1) + " (" + header_names[pair]
             + ") must be a number, found \"" + shown(word) + "\"");
    return value;
}

// %g of a value, as the messages show it.
std::string general(double value)
{
    char shown_value[32];
    std::snprintf(shown_value, sizeof shown_value, "%g", value);
    return shown_value;
}

// The values of one piece of a block of words.
struct ParsedPiece {
    std::size_t count = 0; // values read
    bool stopped = false;  // the word after them is no number: bad_word()
    // The start of that word, enough for shown(): its first 41 characters
    // show as the whole word does.
    std::array<char, 41> bad_start{};
    std::size_t bad_length = 0;

    std::string_view bad_word() const { return std::string_view(bad_start.data(), bad_length); }
};

// Reads the words of text [p, end) into `values`, up to the first word that is no number.
ParsedPiece parse_words(const char* p, const char* const end, double* const values)
{
    ParsedPiece piece;
    std::size_t count = 0;
    for (;;) {
        while (p != end && is_blank(*p))
            ++p;
        if (p == end)
            break;
        // A word of one digit, as masks are made of: its value at once.
        if (is_digit(*p) && (p + 1 == end || is_blank(p[1]))) {
            values[count++] = static_cast<double>(*p - '0');
            ++p;
            continue;
        }
        const char* const word = p;
        double value = 0.0;
        p = read_number(word, end, value);
        if (p == nullptr) {
            const char* word_end = word;
            while (word_end != end && !is_blank(*word_end))
                ++word_end;
            piece.stopped = true;
            piece.bad_length = std::min(static_cast<std::size_t>(word_end - word), piece.bad_start.size());
            std::memcpy(piece.bad_start.data(), word, piece.bad_length);
            break;
        }
        values[count++] = value;
    }
    piece.count = count;
    return piece;
}

// One block of words on its way to the grid: cut at blanks into pieces that
// threads can read side by side, each into its own part of the values.
class ValueBlock {
public:
    explicit ValueBlock(int most_pieces)
        : bounds_(static_cast<std::size_t>(most_pieces) + 1), offsets_(static_cast<std::size_t>(most_pieces) + 1),
          pieces_(static_cast<std::size_t>(most_pieces)),
          // A piece of n bytes holds at most n / 2 + 1 words.
          values_(std::make_unique_for_overwrite<double[]>(WordReader::capacity / 2
                                                           + static_cast<std::size_t>(most_pieces) + 1))
    {
    }

    // Cuts `block` into pieces of 32 KiB or more, as many as there is room for.
    void cut(std::string_view block)
    {
        constexpr std::size_t least_piece = std::size_t{32} << 10;
        const char* const begin = block.data();
        const char* const end = begin + block.size();
        count_ = static_cast<int>(std::clamp(block.size() / least_piece, std::size_t{1}, pieces_.size()));
        const std::size_t share = block.size() / static_cast<std::size_t>(count_);
        bounds_[0] = begin;
        offsets_[0] = 0;
        for (std::size_t k = 1; k <= static_cast<std::size_t>(count_); ++k) {
            const char* bound = k == static_cast<std::size_t>(count_) ? end : begin + share * k;
            while (bound != end && !is_blank(*bound))
                ++bound;
            bounds_[k] = std::max(bound, bounds_[k - 1]);
            offsets_[k] = offsets_[k - 1] + static_cast<std::size_t>(bounds_[k] - bounds_[k - 1]) / 2 + 1;
        }
    }

    int count() const { return count_; }

    // Reads the numbers of piece k.
    void parse(int k)
    {
        const auto at = static_cast<std::size_t>(k);
        pieces_[at] = parse_words(bounds_[at], bounds_[at + 1], values_.get() + offsets_[at]);
    }

    const ParsedPiece& piece(int k) const { return pieces_[static_cast<std::size_t>(k)]; }
    const double* values(int k) const { return values_.get() + offsets_[static_cast<std::size_t>(k)]; }

private:
    std::vector<const char*> bounds_;
    std::vector<std::size_t> offsets_;
    std::vector<ParsedPiece> pieces_;
    std::unique_ptr<double[]> values_;
    int count_ = 0;
};

// // The text comes in blocks of whole words, and the work on them goes in
// steps: while the worker threads read the numbers of one block and the
// text of the next, this thread hands the values of the block before to
// `store`, in file order, telling `row_start` of each row before its first
// value. A word that is no number, or the end of the file, is met by
// this thread after the values before it, exactly as in a reading word by
// word: `store` sees the same calls, the console the same lines, and a run
// that stops the same message. Whatever follows the last value is never used.
} // namespace

void read_values(WordReader& words, const Header& header, bool have_first, std::string_view first, const Store& store,
                 const RowStart& row_start, const Fail& fail)
{
    const int nb_lig = header.rows;
    const int nb_col = header.columns;
    int i = 0;
    int j = 0;
    long long left = static_cast<long long>(nb_lig) * nb_col;
    // Hands `count` values to `store` from the next place on, row piece by row piece.
    const auto deliver = [&](const double* values, long long count) {
        while (count > 0) {
            if (j == 0)
                row_start(i);
            const int n = static_cast<int>(std::min<long long>(count, nb_col - j));
            store(i, j, values, n);
            values += n;
            count -= n;
            left -= n;
            j += n;
            if (j == nb_col) {
                j = 0;
                ++i;
            }
        }
    };
    WorkerTeam* active_team = nullptr;
    const auto not_a_number = [&](std::string_view word) {
        if (active_team != nullptr)
            active_team->finish();
        if (j == 0)
            row_start(i);
        fail("the value at row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1)
             + " must be a number, found \"" + shown(word) + "\"");
    };
    const auto hand_over = [&](const ValueBlock& block) {
        for (int k = 0; k < block.count() && left > 0; ++k) {
            const ParsedPiece& piece = block.piece(k);
            deliver(block.values(k), std::min(left, static_cast<long long>(piece.count)));
            if (left > 0 && piece.stopped)
                not_a_number(piece.bad_word());
        }
    };

    if (have_first && left > 0) {
        double value = 0.0;
        if (!parse_real(first, value))
            not_a_number(first);
        deliver(&value, 1);
    }

    // One thread reads short blocks that stay in the cache; a team shares
    // out blocks as large as the buffer.
    const int workers = worker_count();
    const std::size_t block_limit = workers > 1 ? WordReader::capacity : std::size_t{256} << 10;
    std::string_view text_block;
    bool more = left > 0 && words.next_block(block_limit, text_block);
    if (more) {
        const int most_pieces = workers > 1 ? std::min(4 * workers, 1024) : 1;
        ValueBlock blocks[2] = {ValueBlock(most_pieces), ValueBlock(most_pieces)};
        blocks[0].cut(text_block);
        // A file of one small block is read here alone.
        WorkerTeam team(blocks[0].count() > 1 ? workers : 1);
        active_team = &team;
        // One step: the numbers of `numbers` (if any) and the next block of text.
        const auto start_step = [&](ValueBlock* numbers) {
            const int count = 1 + (numbers != nullptr ? numbers->count() : 0);
            team.start(count, [&, numbers](int k, int) {
                if (k == 0)
                    more = words.next_block(block_limit, text_block);
                else
                    numbers->parse(k - 1);
            });
        };
        start_step(&blocks[0]);
        team.finish();
        for (int current = 0;; current = 1 - current) {
            // blocks[current] is read; `more` tells whether text_block holds the next block.
            const bool following = more;
            if (following) {
                blocks[1 - current].cut(text_block);
                start_step(&blocks[1 - current]);
            }
            hand_over(blocks[current]);
            team.finish();
            if (!following || left == 0)
                break;
        }
        active_team = nullptr;
    }
    if (left > 0) {
        if (j == 0)
            row_start(i);
        fail("the file ends at row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1)
             + ": its header gives " + std::to_string(nb_lig) + " rows of " + std::to_string(nb_col) + " values");
    }
}

bool read_header(WordReader& words, Header& header, std::string_view& first_value, const Fail& fail)
{
    header.columns = read_header_count(words, 0, fail);
    header.rows = read_header_count(words, 1, fail);
    double* const reals[3] = {&header.x_min, &header.y_min, &header.cell_size};
    for (int pair = 2; pair < 5; ++pair) {
        next_header_word(words, pair, "keyword", fail);
        *reals[pair - 2] = read_header_real(next_header_word(words, pair, "value", fail), pair, fail);
    }
    if (!(header.cell_size > 0.0) || !std::isfinite(header.cell_size))
        fail("the cell size must be a number greater than 0, found " + general(header.cell_size));
    std::string_view word;
    if (!words.next(word))
        fail("the file ends before its first value");
    double value = 0.0;
    if (parse_real(word, value)) {
        first_value = word;
        return true;
    }
    header.nodata = read_header_real(next_header_word(words, 5, "value", fail), 5, fail);
    header.has_nodata = true;
    return false;
}

void require_room_for_values(const Header& header, const WordReader& words, bool have_first, long long file_size,
                             const Fail& fail)
{
    const long long values_left = static_cast<long long>(header.rows) * header.columns - (have_first ? 1 : 0);
    if (file_size >= 0 && values_left > 0 && 2 * values_left - 1 > file_size - words.position())
        fail("the file ends before its last value: its header gives " + std::to_string(header.rows) + " rows of "
             + std::to_string(header.columns) + " values, which its " + std::to_string(file_size)
             + " bytes cannot hold");
}

} // namespace ascii_grid
