// ASCII grids (see ascii_grid.h).
#include "ascii_grid.h"

#include "WORKERS.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ascii_grid {

namespace {

// The header's pairs as the messages name them: the six of the layout, and
// for cells given by their sides, `dy` as the sixth and the no-data pair as
// the seventh.
struct Pair {
    int number; // counted from 1
    const char* name;
};

constexpr Pair header_pairs[6] = {{1, "ncols"}, {2, "nrows"}, {3, "xllcorner"}, {4, "yllcorner"}, {5, "cellsize"},
                                  {6, "NODATA_value"}};

std::string_view next_header_word(WordReader& words, Pair pair, const char* item)
{
    std::string_view word;
    if (!words.next(word))
        throw FormatError(std::string("the header ends before the ") + item + " of pair " + std::to_string(pair.number) + " ("
             + pair.name + ")");
    return word;
}

// A keyword in lower case, kept past the next word.
std::string lower_case(std::string_view keyword)
{
    std::string lower(keyword.substr(0, 8));
    for (char& c : lower)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return keyword.size() > 8 ? lower + "~" : lower;
}

// Reads a count pair; its keyword, in lower case, goes into `keyword`.
int read_header_count(WordReader& words, Pair pair, std::string& keyword)
{
    keyword = lower_case(next_header_word(words, pair, "keyword"));
    const std::string_view word = next_header_word(words, pair, "value");
    int count = 0;
    if (!parse_whole(word, count) || count <= 0)
        throw FormatError("the header's value " + std::to_string(pair.number) + " (" + pair.name
             + ") must be a whole number greater than 0, found \"" + shown(word) + "\"");
    return count;
}

double read_header_real(std::string_view word, Pair pair)
{
    double value = 0.0;
    if (!parse_real(word, value))
        throw FormatError("the header's value " + std::to_string(pair.number) + " (" + pair.name + ") must be a number, found \""
             + shown(word) + "\"");
    return value;
}

// %g of a value, as the messages show it.
std::string general(double value)
{
    char shown_value[32];
    std::snprintf(shown_value, sizeof shown_value, "%g", value);
    return shown_value;
}

// What ends the values of a piece before the end of its text.
enum class Halt { none, not_a_number };

// The values of one piece of a block of words.
struct ParsedPiece {
    std::size_t count = 0; // values read
    Halt halt = Halt::none;
    // The word after them when it is no number: its first 41 characters show
    // as the whole word does in shown().
    std::array<char, 41> bad_start{};
    std::size_t bad_length = 0;

    std::string_view bad_word() const { return std::string_view(bad_start.data(), bad_length); }
};

// Reads the words of text [p, end) into `values`, up to the first word that
// is no number.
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
            piece.halt = Halt::not_a_number;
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
// threads can read side by side, each into its own part of the values; once
// every piece is read, the place of each value in the grid is known.
class ValueBlock {
public:
    explicit ValueBlock(int most_pieces)
        : bounds_(static_cast<std::size_t>(most_pieces) + 1), offsets_(static_cast<std::size_t>(most_pieces) + 1),
          starts_(static_cast<std::size_t>(most_pieces) + 1), pieces_(static_cast<std::size_t>(most_pieces)),
          // A piece of n bytes holds at most n / 2 + 1 words.
          values_(std::make_unique_for_overwrite<double[]>(WordReader::capacity / 2
                                                           + static_cast<std::size_t>(most_pieces) + 1))
    {
    }

    // Cuts `block` into pieces of 32 KiB or more, as many as there is room for.
    void cut(std::string_view block)
    {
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

    // Blocks of text this long or longer are worth sharing out.
    static constexpr std::size_t least_piece = std::size_t{32} << 10;

    int count() const { return count_; }

    // Reads the numbers of piece k.
    void parse(int k)
    {
        const auto at = static_cast<std::size_t>(k);
        pieces_[at] = parse_words(bounds_[at], bounds_[at + 1], values_.get() + offsets_[at]);
    }

    // Once every piece is read: the values take the places from `first` on,
    // up to `total`, and end at the first piece that halts. A halt at or past
    // `total` is among the words after the last value, which are never used.
    void place(long long first, long long total)
    {
        long long at = first;
        used_ = count_;
        halt_ = nullptr;
        for (int k = 0; k < count_; ++k) {
            const ParsedPiece& piece = pieces_[static_cast<std::size_t>(k)];
            starts_[static_cast<std::size_t>(k)] = at;
            at += static_cast<long long>(piece.count);
            if (piece.halt != Halt::none) {
                used_ = k + 1;
                if (at < total)
                    halt_ = &piece;
                break;
            }
        }
        starts_[static_cast<std::size_t>(used_)] = at;
        end_ = std::min(at, total);
    }

    // The place after the last value (place()).
    long long end() const { return end_; }
    // The piece whose halt ends the values before `total`, or null.
    const ParsedPiece* halt() const { return halt_; }

    // The pieces that hold places [from, to): first to last - 1.
    std::pair<int, int> pieces_within(long long from, long long to) const
    {
        int first = 0;
        while (first < used_ && starts_[static_cast<std::size_t>(first) + 1] <= from)
            ++first;
        int last = first;
        while (last < used_ && starts_[static_cast<std::size_t>(last)] < to)
            ++last;
        return {first, last};
    }

    // Hands the values of piece k that take places [from, to) to `store`, row stretch by row stretch.
    void store(int k, long long from, long long to, int columns, const Store& store) const
    {
        const long long start = starts_[static_cast<std::size_t>(k)];
        const long long stop = std::min(to, starts_[static_cast<std::size_t>(k) + 1]);
        const double* const values = values_.get() + offsets_[static_cast<std::size_t>(k)];
        for (long long at = std::max(from, start); at < stop;) {
            const int row = static_cast<int>(at / columns);
            const int column = static_cast<int>(at % columns);
            const int count = static_cast<int>(std::min<long long>(stop - at, columns - column));
            store(row, column, values + (at - start), count);
            at += count;
        }
    }

private:
    std::vector<const char*> bounds_;
    std::vector<std::size_t> offsets_;
    std::vector<long long> starts_; // place of the first value of each piece
    std::vector<ParsedPiece> pieces_;
    std::unique_ptr<double[]> values_;
    int count_ = 0;
    int used_ = 0; // pieces up to the one that halts
    long long end_ = 0;
    const ParsedPiece* halt_ = nullptr;
};

} // namespace

// The reading goes in steps. In one step the worker threads read the next
// block of text, the numbers of the block of text before, and store the
// values of the block before that, whose places are known; this thread tells
// of the rows that a step starts before the step, and of a stop after the
// steps, so the console shows the lines of a reading word by word.
class ValueReader::State {
public:
    State(WordReader& words, const Header& header, bool have_first, std::string_view first, WorkerTeam* team)
        : words_(words), columns_(header.columns), rows_(header.rows),
          total_(static_cast<long long>(header.rows) * header.columns),
          workers_(team != nullptr ? team->size() : worker_count()), shared_team_(team),
          // One thread reads short blocks that stay in the cache; a team shares out blocks as large as the buffer.
          block_limit_(workers_ > 1 ? WordReader::capacity : std::size_t{256} << 10),
          blocks_{ValueBlock(pieces_for(workers_)), ValueBlock(pieces_for(workers_))}
    {
        if (have_first && total_ > 0) {
            double value = 0.0;
            if (!parse_real(first, value)) {
                halt_.halt = Halt::not_a_number;
                halt_.bad_length = std::min(first.size(), halt_.bad_start.size());
                std::memcpy(halt_.bad_start.data(), first.data(), halt_.bad_length);
            } else {
                first_value_ = value;
                first_pending_ = true;
                placed_ = 1;
            }
            halted_ = !first_pending_;
        }
        text_done_ = placed_ >= total_;
    }

    void read_rows(int count, const Store& store, const RowStart& row_start)
    {
        const int rows_wanted = std::min(rows_, rows_read_ + std::max(count, 0));
        const long long target = static_cast<long long>(rows_wanted) * columns_;
        if (first_pending_ && target > 0) {
            start_rows_before(1, row_start);
            store(0, 0, &first_value_, 1);
            first_pending_ = false;
            stored_ = 1;
        }
        while (stored_ < target) {
            drop_stored_blocks();
            const long long store_end = ready_ >= 0 ? std::min(target, blocks_[ready_].end()) : stored_;
            const int parse_into = have_text_ && !halted_ ? free_block() : -1;
            const bool read = !text_done_ && !halted_ && (!have_text_ || parse_into >= 0);
            if (store_end == stored_ && parse_into < 0 && !read)
                break;
            start_rows_before(store_end, row_start);
            run_step(store_end, parse_into, read, store);
        }
        if (stored_ < target) {
            // Every value before the stop is stored; the row it stands in is started as a reading word by word starts it.
            start_rows_before(stored_ + 1, row_start);
            throw FormatError(stop_message());
        }
        rows_read_ = rows_wanted;
    }

    int rows_read() const { return rows_read_; }

private:
    static int pieces_for(int workers) { return workers > 1 ? std::min(4 * workers, 1024) : 1; }

    // Tells of every row not yet told of whose first place is before `end`.
    void start_rows_before(long long end, const RowStart& row_start)
    {
        while (rows_started_ < rows_ && static_cast<long long>(rows_started_) * columns_ < end)
            row_start(rows_started_++);
    }

    // Blocks whose values are all stored make room for the next ones.
    void drop_stored_blocks()
    {
        while (ready_ >= 0 && stored_ == blocks_[ready_].end()) {
            ready_ = ahead_;
            ahead_ = -1;
        }
    }

    int free_block() const
    {
        if (ready_ < 0)
            return 0;
        return ahead_ < 0 ? 1 - ready_ : -1;
    }

    // One step: stores the values of places [stored_, store_end), reads the
    // numbers of the text held into blocks_[parse_into] (when 0 or more), and
    // the next block of text (when `read`).
    void run_step(long long store_end, int parse_into, bool read, const Store& store)
    {
        ValueBlock* const parsed = parse_into >= 0 ? &blocks_[parse_into] : nullptr;
        if (parsed != nullptr) {
            parsed->cut(text_);
            have_text_ = false;
        }
        const std::pair<int, int> pieces =
            ready_ >= 0 ? blocks_[ready_].pieces_within(stored_, store_end) : std::pair<int, int>{0, 0};
        const int first_piece = pieces.first;
        const int reads = read ? 1 : 0;
        const int parses = parsed != nullptr ? parsed->count() : 0;
        const int stores = pieces.second - first_piece;
        std::string_view next_text;
        bool more = false;
        const long long from = stored_;
        const auto work = [&](int item, int) {
            if (item < reads) {
                more = words_.next_block(block_limit_, next_text);
            } else if (item < reads + parses) {
                parsed->parse(item - reads);
            } else {
                blocks_[ready_].store(first_piece + item - reads - parses, from, store_end, columns_, store);
            }
        };
        const int items = reads + parses + stores;
        if (items == 1 && !team_) {
            work(0, 0);
        } else if (shared_team_ != nullptr) {
            shared_team_->run(items, work);
        } else {
            if (!team_)
                team_ = std::make_unique<WorkerTeam>(parses > 1 ? workers_ : 1);
            team_->run(items, work);
        }
        stored_ = store_end;
        if (read) {
            have_text_ = more;
            text_ = next_text;
            text_done_ = !more;
        }
        if (parsed != nullptr)
            take_parsed(parse_into);
    }

    void take_parsed(int block)
    {
        ValueBlock& parsed = blocks_[block];
        parsed.place(placed_, total_);
        placed_ = parsed.end();
        if (parsed.halt() != nullptr) {
            halt_ = *parsed.halt();
            halted_ = true;
        }
        if (placed_ >= total_)
            text_done_ = true;
        if (ready_ < 0)
            ready_ = block;
        else
            ahead_ = block;
    }

    // What stops the reading at place stored_.
    std::string stop_message() const
    {
        const std::string place = "row " + std::to_string(stored_ / columns_ + 1) + ", column "
                                  + std::to_string(stored_ % columns_ + 1);
        if (halted_ && halt_.halt == Halt::not_a_number)
            return "the value at " + place + " must be a number, found \"" + shown(halt_.bad_word()) + "\"";
        return "the file ends at " + place + ": its header gives " + std::to_string(rows_) + " rows of "
               + std::to_string(columns_) + " values";
    }

    WordReader& words_;
    const int columns_;
    const int rows_;
    const long long total_;
    const int workers_;
    WorkerTeam* const shared_team_; // the caller's team, or null for one of its own (team_)
    const std::size_t block_limit_;
    ValueBlock blocks_[2];
    int ready_ = -1; // the block whose values are being stored, or -1
    int ahead_ = -1; // the block read after it, or -1
    std::string_view text_; // a block of text not yet read into numbers, when have_text_
    bool have_text_ = false;
    bool text_done_ = false; // no more text is needed or there is none
    double first_value_ = 0.0;
    bool first_pending_ = false;
    long long placed_ = 0; // values whose places are known
    long long stored_ = 0; // values handed to the store
    bool halted_ = false;  // halt_ stops the values at placed_
    ParsedPiece halt_;
    int rows_started_ = 0;
    int rows_read_ = 0;
    std::unique_ptr<WorkerTeam> team_;
};

ValueReader::ValueReader(WordReader& words, const Header& header, bool have_first, std::string_view first,
                         WorkerTeam* team)
    : state_(std::make_unique<State>(words, header, have_first, first, team))
{
}

ValueReader::~ValueReader() = default;

void ValueReader::read_rows(int count, const Store& store, const RowStart& row_start)
{
    state_->read_rows(count, store, row_start);
}

int ValueReader::rows_read() const
{
    return state_->rows_read();
}

bool read_header(WordReader& words, Header& header, std::string_view& first_value)
{
    std::string first_keyword;
    std::string second_keyword;
    header.columns = read_header_count(words, header_pairs[0], first_keyword);
    header.rows = read_header_count(words, header_pairs[1], second_keyword);
    // Other writers may give the number of rows first; only these two names, in this order, turn the counts.
    if (first_keyword == "nrows" && second_keyword == "ncols")
        std::swap(header.columns, header.rows);
    double* const reals[3] = {&header.x_min, &header.y_min, &header.cell_size};
    std::string fifth_keyword;
    for (int pair = 2; pair < 5; ++pair) {
        fifth_keyword = lower_case(next_header_word(words, header_pairs[pair], "keyword"));
        *reals[pair - 2] = read_header_real(next_header_word(words, header_pairs[pair], "value"),
                                            header_pairs[pair]);
        // "xllcenter" and "xllcentre" (cut to eight letters and a mark of the rest).
        const bool centre = fifth_keyword == "xllcente~" || fifth_keyword == "xllcentr~"
                         || fifth_keyword == "yllcente~" || fifth_keyword == "yllcentr~";
        (pair == 2 ? header.x_centre : header.y_centre) |= centre && pair < 4;
    }
    if (!(header.cell_size > 0.0) || !std::isfinite(header.cell_size))
        throw FormatError("the cell size must be a number greater than 0, found " + general(header.cell_size));
    std::string_view word;
    if (!words.next(word))
        throw FormatError("the file ends before its first value");
    double value = 0.0;
    if (parse_real(word, value)) {
        first_value = word;
        return true;
    }
    Pair nodata_pair = header_pairs[5];
    if (fifth_keyword == "dx" && lower_case(word) == "dy") {
        // The two sides of a cell: one cell size when they are equal, and the no-data pair may follow.
        constexpr Pair dy_pair{6, "dy"};
        const double dy = read_header_real(next_header_word(words, dy_pair, "value"), dy_pair);
        if (dy != header.cell_size)
            throw FormatError("non-square cells (dx " + general(header.cell_size) + ", dy " + general(dy) + ") are not supported");
        if (!words.next(word))
            throw FormatError("the file ends before its first value");
        if (parse_real(word, value)) {
            first_value = word;
            return true;
        }
        nodata_pair = {7, "NODATA_value"};
    }
    header.nodata = read_header_real(next_header_word(words, nodata_pair, "value"), nodata_pair);
    header.has_nodata = true;
    return false;
}

void require_room_for_values(const Header& header, const WordReader& words, bool have_first, long long file_size)
{
    const long long values_left = static_cast<long long>(header.rows) * header.columns - (have_first ? 1 : 0);
    if (file_size >= 0 && values_left > 0 && 2 * values_left - 1 > file_size - words.position())
        throw FormatError("the file ends before its last value: its header gives " + std::to_string(header.rows) + " rows of "
             + std::to_string(header.columns) + " values, which its " + std::to_string(file_size)
             + " bytes cannot hold");
}

} // namespace ascii_grid
