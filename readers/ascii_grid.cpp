// ASCII grids (see ascii_grid.h).
#include "ascii_grid.h"

#include "WORKERS.h"
#include "platform.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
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

// A first word without the byte order mark that some editors put at the
// start of a UTF-8 file.
std::string_view without_byte_order_mark(std::string_view word)
{
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    return word.substr(0, mark.size()) == mark ? word.substr(mark.size()) : word;
}

// What a header's keyword names, when it is one of the names the pairs go
// by (in lower case, as lower_case() keeps them). Any other word is no name.
enum class PairName { none, columns, rows, x, y, cell_size, dx, dy, nodata };

PairName pair_name(const std::string& keyword)
{
    static constexpr std::pair<std::string_view, PairName> names[] = {
        {"ncols", PairName::columns},  {"nrows", PairName::rows},      {"xllcorne~", PairName::x},
        {"xllcente~", PairName::x},    {"xllcentr~", PairName::x},     {"yllcorne~", PairName::y},
        {"yllcente~", PairName::y},    {"yllcentr~", PairName::y},     {"cellsize", PairName::cell_size},
        {"dx", PairName::dx},          {"dy", PairName::dy},           {"nodata_v~", PairName::nodata}};
    for (const auto& [name, named] : names)
        if (keyword == name)
            return named;
    return PairName::none;
}

// The pairs are read by their place, whatever their keywords say; a keyword
// that is the name of another pair means a header in another order, which
// read so would give the wrong size, corner or cell size.
void require_name_in_place(std::string_view keyword, Pair pair, std::initializer_list<PairName> names_in_place)
{
    const PairName named = pair_name(lower_case(keyword));
    if (named == PairName::none || std::find(names_in_place.begin(), names_in_place.end(), named) != names_in_place.end())
        return;
    throw FormatError("the header's pair " + std::to_string(pair.number) + " (" + pair.name + ") is named \""
                      + shown(keyword) + "\", as another pair is: the pairs must come in the order ncols, nrows, "
                      + "xllcorner, yllcorner, cellsize, NODATA_value");
}

// Reads a keyword (its pair's name) and keeps it past the next word.
std::string read_keyword(WordReader& words, Pair pair)
{
    const std::string_view word = next_header_word(words, pair, "keyword");
    return std::string(pair.number == 1 ? without_byte_order_mark(word) : word);
}

// Reads a count pair; its keyword goes into `keyword`.
int read_header_count(WordReader& words, Pair pair, std::string& keyword)
{
    keyword = read_keyword(words, pair);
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

// What ends the values of a piece before the end of its text: a word that
// is no number, or a file that can no longer give the text it had.
enum class Halt { none, not_a_number, cut };

// The values of one piece of a block of words.
struct ParsedPiece {
    std::size_t count = 0; // values read
    // The values are one-digit words, kept as one byte each (digits()) in
    // the room of the doubles: a mask's text of two bytes a value then
    // costs no 8 bytes of memory a value on its way to the grid.
    bool digits = false;
    Halt halt = Halt::none;
    // The word after them when it is no number: its first 41 characters show
    // as the whole word does in shown().
    std::array<char, 41> bad_start{};
    std::size_t bad_length = 0;
    int error = 0; // of a cut: the system's reason, 0 for a file grown shorter
    // A range's last word that runs on further than its thread reads: its
    // offset in the file, for the calling thread to read it after the others.
    long long long_word_at = -1;

    std::string_view bad_word() const { return std::string_view(bad_start.data(), bad_length); }
};

unsigned char* digits_of(double* values)
{
    return reinterpret_cast<unsigned char*>(values);
}

// The first `count` values kept as digits turned into doubles in place:
// from the last on, double i covering bytes of values after i alone.
void widen_digits(ParsedPiece& piece, double* const values)
{
    if (!piece.digits)
        return;
    const unsigned char* const digits = digits_of(values);
    for (std::size_t i = piece.count; i-- > 0;)
        values[i] = static_cast<double>(digits[i]);
    piece.digits = false;
}

// Four one-digit words with a space after each in the eight bytes at `p`,
// as `digits`, or false.
bool four_digit_words(const char* p, std::uint32_t& digits)
{
    if constexpr (std::endian::native != std::endian::little)
        return false;
    std::uint64_t text = 0;
    std::memcpy(&text, p, sizeof text);
    constexpr std::uint64_t spaces = 0x2000'2000'2000'2000;
    constexpr std::uint64_t odd_bytes = 0xff00'ff00'ff00'ff00;
    if ((text & odd_bytes) != spaces)
        return false;
    // Each even byte c in its 16 bits: c >= '0' sets bit 7 of c + 0x50, c > '9' sets bit 7 or 8 of c + 0x46.
    const std::uint64_t characters = text & ~odd_bytes;
    if (((characters + 0x0050'0050'0050'0050) & 0x0080'0080'0080'0080) != 0x0080'0080'0080'0080
        || ((characters + 0x0046'0046'0046'0046) & 0x0180'0180'0180'0180) != 0)
        return false;
    std::uint64_t values = characters - 0x0030'0030'0030'0030;
    values = (values | values >> 8) & 0x0000'ffff'0000'ffff;
    digits = static_cast<std::uint32_t>(values | values >> 16);
    return true;
}

// Reads the words of text [p, end) into `values`, up to the first word that
// is no number. While every word is one digit, they are kept as digits.
ParsedPiece parse_words(const char* p, const char* const end, double* const values)
{
    ParsedPiece piece;
    std::size_t count = 0;
    unsigned char* const digits = digits_of(values);
    for (;;) {
        std::uint32_t four = 0;
        while (end - p >= 8 && four_digit_words(p, four)) {
            std::memcpy(digits + count, &four, sizeof four);
            count += 4;
            p += 8;
        }
        while (p != end && is_blank(*p))
            ++p;
        if (p == end || !is_digit(*p) || (p + 1 != end && !is_blank(p[1])))
            break;
        digits[count++] = static_cast<unsigned char>(*p - '0');
        p += p + 1 == end ? 1 : 2;
    }
    piece.count = count;
    piece.digits = true;
    if (p == end)
        return piece;
    widen_digits(piece, values);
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

// The text of a regular file from `begin` to `end` (its size when the
// reading began), read by positioned reads in byte ranges that threads read
// side by side, each into the buffer of its slot. A range takes the words
// that start in it: it reads on past its end to the end of its last word and
// passes over the end of a word that started before it, so the ranges cut
// anywhere give together the words of one reading from `begin` on, in the
// same order. `begin` is never inside a word (a word or the header ends there).
// A thread reads at most 64 KiB past its range: a longer last word is read
// after the others by the calling thread (finish_long_word()).
class FileText {
public:
    FileText(std::FILE* file, long long begin, long long end, int slots, std::size_t range_bytes)
        : file_(file), end_(end), range_bytes_(range_bytes),
          run_on_(static_cast<std::size_t>(std::min(static_cast<long long>(most_run_on), end - begin))),
          slot_bytes_((range_bytes_ + 1 + run_on_ + page_bytes - 1) / page_bytes * page_bytes),
          buffers_(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(slots) * slot_bytes_))
    {
    }

    long long end() const { return end_; }
    std::size_t range_bytes() const { return range_bytes_; }

    // Reads the words that start in [from, to) into `values` (room for
    // (to - from) / 2 + 1), up to the first that is no number, with the buffer of `slot`.
    ParsedPiece parse(long long from, long long to, int slot, double* const values) const
    {
        char* const text = buffers_.get() + static_cast<std::size_t>(slot) * slot_bytes_;
        // The byte before the range tells whether a word runs into it from the range before.
        std::size_t filled = static_cast<std::size_t>(to - from) + 1;
        bool ends_in_word = false;
        if (!platform::read_at(file_, from - 1, text, filled)
            || (!is_blank(text[filled - 1]) && !read_on(to, text, filled, ends_in_word)))
            return cut_short();
        std::size_t start = 1;
        if (!is_blank(text[0]))
            while (start < filled && !is_blank(text[start]))
                ++start;
        if (!ends_in_word)
            return parse_words(text + start, text + filled, values);
        // The last word goes on past the text read; when it is this range's own, it is read later, whole.
        std::size_t last = filled;
        while (last > start && !is_blank(text[last - 1]))
            --last;
        ParsedPiece piece = parse_words(text + start, text + last, values);
        if (piece.halt == Halt::none && last < filled && is_blank(text[last - 1]))
            piece.long_word_at = from - 1 + static_cast<long long>(last);
        return piece;
    }

    // On the calling thread: the long last word of `piece` (parsed into
    // `values`) read whole and added, or the halt it makes.
    void finish_long_word(ParsedPiece& piece, double* const values) const
    {
        constexpr std::size_t step_bytes = std::size_t{64} << 10;
        std::string word;
        for (long long at = piece.long_word_at; at < end_ && word.size() < longest_word;) {
            const std::size_t step = std::min({step_bytes, static_cast<std::size_t>(end_ - at), longest_word - word.size()});
            const std::size_t kept = word.size();
            word.resize(kept + step);
            if (!platform::read_at(file_, at, word.data() + kept, step)) {
                piece = cut_short();
                return;
            }
            const auto blank = std::find_if(word.begin() + static_cast<std::ptrdiff_t>(kept), word.end(), is_blank);
            if (blank != word.end()) {
                word.erase(blank, word.end());
                break;
            }
            at += static_cast<long long>(step);
        }
        piece.long_word_at = -1;
        double value = 0.0;
        if (read_number(word.data(), word.data() + word.size(), value) != nullptr) {
            widen_digits(piece, values);
            values[piece.count++] = value;
            return;
        }
        piece.halt = Halt::not_a_number;
        piece.bad_length = std::min(word.size(), piece.bad_start.size());
        std::memcpy(piece.bad_start.data(), word.data(), piece.bad_length);
    }

private:
    // Reads on from `at` to the end of the word that the text ends in, or
    // as far as the buffer holds (`ends_in_word` then); false when the file no longer holds it.
    bool read_on(long long at, char* const text, std::size_t& filled, bool& ends_in_word) const
    {
        constexpr std::size_t step_bytes = 4096;
        const std::size_t most = filled + run_on_;
        while (at < end_ && filled < most) {
            const std::size_t step = std::min({step_bytes, static_cast<std::size_t>(end_ - at), most - filled});
            char* const added = text + filled;
            if (!platform::read_at(file_, at, added, step))
                return false;
            const char* const blank = std::find_if(added, added + step, is_blank);
            filled = static_cast<std::size_t>(blank - text);
            if (blank != added + step)
                return true;
            at += static_cast<long long>(step);
        }
        ends_in_word = at < end_;
        return true;
    }

    static constexpr std::size_t most_run_on = std::size_t{64} << 10;

    static ParsedPiece cut_short()
    {
        ParsedPiece piece;
        piece.halt = Halt::cut;
        piece.error = errno;
        return piece;
    }

    std::FILE* const file_;
    const long long end_;
    const std::size_t range_bytes_;
    const std::size_t run_on_; // the most bytes read past a range
    // The slots' buffers in one block, each in whole small pages: one
    // mapping made for all, not one each while other threads take page
    // faults, and no page written by two threads.
    static constexpr std::size_t page_bytes = 4096;
    const std::size_t slot_bytes_;
    const std::unique_ptr<char[]> buffers_;
};

// One block of words on its way to the grid: a block of text cut at blanks,
// or byte ranges of a file, into pieces that threads can read side by side,
// each into its own part of the values; once every piece is read, the place
// of each value in the grid is known.
class ValueBlock {
public:
    // A piece of n bytes holds at most n / 2 + 1 words: `most_values` is the
    // room of the pieces of a block.
    ValueBlock(int most_pieces, std::size_t most_values)
        : bounds_(static_cast<std::size_t>(most_pieces) + 1), ranges_(static_cast<std::size_t>(most_pieces) + 1),
          offsets_(static_cast<std::size_t>(most_pieces) + 1), starts_(static_cast<std::size_t>(most_pieces) + 1),
          pieces_(static_cast<std::size_t>(most_pieces)), values_(std::make_unique_for_overwrite<double[]>(most_values))
    {
    }

    // Room for a block of text as long as the word reader's buffer.
    static std::size_t values_of_text(int most_pieces)
    {
        return WordReader::capacity / 2 + static_cast<std::size_t>(most_pieces) + 1;
    }

    // Cuts `block` into pieces of 32 KiB or more, as many as there is room for.
    void cut(std::string_view block)
    {
        file_text_ = nullptr;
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

    // Cuts the text of `text` from `from` on into ranges, as many as there
    // is room for and at most `most_ranges` (at least one byte is left);
    // returns the end of the last.
    long long cut(const FileText& text, long long from, int most_ranges)
    {
        file_text_ = &text;
        const auto range = static_cast<long long>(text.range_bytes());
        const auto most = static_cast<long long>(std::min(room(), most_ranges));
        count_ = static_cast<int>(std::min((text.end() - from + range - 1) / range, most));
        ranges_[0] = from;
        offsets_[0] = 0;
        for (std::size_t k = 1; k <= static_cast<std::size_t>(count_); ++k) {
            ranges_[k] = std::min(ranges_[k - 1] + range, text.end());
            offsets_[k] = offsets_[k - 1] + static_cast<std::size_t>(ranges_[k] - ranges_[k - 1]) / 2 + 1;
        }
        return ranges_[static_cast<std::size_t>(count_)];
    }

    // Blocks of text this long or longer are worth sharing out.
    static constexpr std::size_t least_piece = std::size_t{32} << 10;

    int count() const { return count_; }
    // The pieces a block has room for.
    int room() const { return static_cast<int>(pieces_.size()); }

    // Reads the numbers of piece k, on the thread of `slot`.
    void parse(int k, int slot)
    {
        const auto at = static_cast<std::size_t>(k);
        double* const values = values_.get() + offsets_[at];
        pieces_[at] = file_text_ != nullptr ? file_text_->parse(ranges_[at], ranges_[at + 1], slot, values)
                                            : parse_words(bounds_[at], bounds_[at + 1], values);
    }

    // Once every piece is read: the values take the places from `first` on,
    // up to `total`, and end at the first piece that halts. A halt at or past
    // `total` is among the words after the last value, which are never used.
    void place(long long first, long long total)
    {
        // The long words that end ranges, read on this thread, up to the first range that halts.
        for (int k = 0; file_text_ != nullptr && k < count_; ++k) {
            ParsedPiece& piece = pieces_[static_cast<std::size_t>(k)];
            if (piece.long_word_at >= 0)
                file_text_->finish_long_word(piece, values_.get() + offsets_[static_cast<std::size_t>(k)]);
            if (piece.halt != Halt::none)
                break;
        }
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
        double* const values = values_.get() + offsets_[static_cast<std::size_t>(k)];
        const bool digits = pieces_[static_cast<std::size_t>(k)].digits;
        for (long long at = std::max(from, start); at < stop;) {
            const int row = static_cast<int>(at / columns);
            const int column = static_cast<int>(at % columns);
            const int count = static_cast<int>(std::min<long long>(stop - at, columns - column));
            if (digits)
                store_digits(row, column, digits_of(values) + (at - start), count, store);
            else
                store(row, column, values + (at - start), count);
            at += count;
        }
    }

private:
    // Digits handed to `store` as doubles, a stretch that stays in the cache at a time.
    static void store_digits(int row, int column, const unsigned char* digits, int count, const Store& store)
    {
        constexpr int stretch = 1024;
        std::array<double, stretch> values;
        for (int done = 0; done < count;) {
            const int n = std::min(stretch, count - done);
            for (int i = 0; i < n; ++i)
                values[static_cast<std::size_t>(i)] = static_cast<double>(digits[done + i]);
            store(row, column + done, values.data(), n);
            done += n;
        }
    }

    const FileText* file_text_ = nullptr; // the file whose ranges the pieces are, or null for a block of text
    std::vector<const char*> bounds_;
    std::vector<long long> ranges_;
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
// values of the block before that, whose places are known. The text of a
// regular file is not read as one stream: in one step the workers read the
// byte ranges of the next block of the file and their numbers side by side,
// while they store the values of the block before; on the run's team
// the ranges of the two blocks are handed out as soon as each block
// is free, this thread waiting for a block's numbers only when its values
// are the next to store. This thread tells
// of the rows that a step starts before the step, and of a stop after the
// steps, so the console shows the lines of a reading word by word.
class ValueReader::State {
public:
    State(WordReader& words, const Header& header, bool have_first, std::string_view first, WorkerTeam* team,
          std::size_t range_bytes)
        : words_(words), columns_(header.columns), rows_(header.rows),
          total_(static_cast<long long>(header.rows) * header.columns),
          workers_(team != nullptr ? team->size() : worker_count()), shared_team_(team),
          file_text_(text_of_file(words, workers_, range_bytes)),
          // One thread reads short blocks that stay in the cache; a team shares out blocks as large as the buffer.
          block_limit_(workers_ > 1 ? WordReader::capacity : std::size_t{256} << 10),
          blocks_{new_block(), new_block()}
    {
        if (file_text_ != nullptr)
            next_offset_ = words.position();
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
        while (stored_ < target && pipelined()) {
            if (!pipeline_step(target, store, row_start))
                break;
        }
        while (stored_ < target && !pipelined()) {
            drop_stored_blocks();
            const long long store_end = ready_ >= 0 ? std::min(target, blocks_[ready_].end()) : stored_;
            const bool text_waits = file_text_ != nullptr ? !text_done_ : have_text_;
            const int parse_into = text_waits && !halted_ ? free_block() : -1;
            const bool read = file_text_ == nullptr && !text_done_ && !halted_ && (!have_text_ || parse_into >= 0);
            if (store_end == stored_ && parse_into < 0 && !read)
                break;
            start_rows_before(store_end, row_start);
            run_step(store_end, parse_into, read, store);
        }
        if (stored_ < target) {
            wait_for_parses();
            // Every value before the stop is stored; the row it stands in is started as a reading word by word starts it.
            start_rows_before(stored_ + 1, row_start);
            throw FormatError(stop_message());
        }
        rows_read_ = rows_wanted;
    }

    int rows_read() const { return rows_read_; }

private:
    static int pieces_for(int workers) { return workers > 1 ? std::min(4 * workers, 1024) : 1; }

    // Ranges of a file in one block: two a thread, so that a thread slowed
    // down leaves its second range to the others.
    static int ranges_for(int workers) { return workers > 1 ? std::min(2 * workers, 128) : 1; }

    // The text of a block of a file, whatever the threads: its values take
    // up to four times as many bytes (a mask's one-digit words), in each of
    // the two blocks. Larger blocks make fewer steps, each waiting for its
    // slowest range.
    static constexpr std::size_t block_bytes = std::size_t{4} << 20;

    // The bytes of a range: large enough that its read costs little beside
    // its numbers, small enough that its text stays in the cache; a short
    // file is cut into ranges of 32 KiB or more, as many as a block holds.
    static constexpr std::size_t most_range_bytes = std::size_t{256} << 10;
    static constexpr std::size_t least_range_bytes = std::size_t{32} << 10;

    // The text left in a file whose bytes can be read at any offset, or null
    // for a stream read as it comes (a pipe).
    static std::unique_ptr<FileText> text_of_file(const WordReader& words, int workers, std::size_t range_bytes)
    {
        std::FILE* const file = words.file();
        const long long begin = words.position();
        const long long end = file != nullptr ? platform::positioned_size(file) : -1;
        if (begin <= 0 || end <= begin)
            return nullptr;
        const long long ranges = ranges_for(workers);
        const auto share = std::min(static_cast<std::size_t>((end - begin + ranges - 1) / ranges),
                                    block_bytes / static_cast<std::size_t>(ranges));
        return std::make_unique<FileText>(
            file, begin, end, workers, range_bytes > 0 ? range_bytes : std::clamp(share, least_range_bytes, most_range_bytes));
    }

    ValueBlock new_block() const
    {
        if (file_text_ == nullptr)
            return ValueBlock(pieces_for(workers_), ValueBlock::values_of_text(pieces_for(workers_)));
        const auto range = static_cast<long long>(file_text_->range_bytes());
        const long long ranges_left = (file_text_->end() - words_.position() + range - 1) / range;
        const int ranges = static_cast<int>(std::min<long long>(ranges_for(workers_), ranges_left));
        return ValueBlock(ranges, static_cast<std::size_t>(ranges) * (file_text_->range_bytes() / 2 + 1));
    }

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
        for (int block = 0; block < 2; ++block)
            if (block != ready_ && block != ahead_ && !parsing(block))
                return block;
        return -1;
    }

    // On the run's team, a file's blocks are read without waiting:
    // the numbers of both blocks are read side by side while the values of
    // the one before are stored, so that no step waits for the slowest range
    // of a block before the ranges of the next one start.
    bool pipelined() const
    {
        return shared_team_ != nullptr && file_text_ != nullptr;
    }

    // A block whose numbers are being read by the team, in the order of its cut.
    struct Parse {
        int block = -1;
        std::function<void(int)> range; // reads range k of the block
        std::unique_ptr<TaskGroup> group;
    };

    bool parsing(int block) const
    {
        for (int k = 0; k < parses_; ++k)
            if (parses_in_flight_[static_cast<std::size_t>((first_parse_ + k) % 2)].block == block)
                return true;
        return false;
    }

    // One step of the pipelined reading toward place `target`: the next
    // blocks handed out to be read, the oldest one read taken once no values
    // are left to store, the values that are ready stored. False when
    // nothing is left to do.
    bool pipeline_step(long long target, const Store& store, const RowStart& row_start)
    {
        drop_stored_blocks();
        bool handed_out = false;
        for (int block = free_block(); block >= 0 && !text_done_ && !halted_; block = free_block()) {
            start_parse(block);
            handed_out = true;
        }
        if (ready_ < 0 && parses_ > 0) {
            take_oldest_parse();
            return true;
        }
        const long long store_end = ready_ >= 0 ? std::min(target, blocks_[ready_].end()) : stored_;
        if (store_end == stored_)
            return handed_out;
        start_rows_before(store_end, row_start);
        const std::pair<int, int> pieces = blocks_[ready_].pieces_within(stored_, store_end);
        const long long from = stored_;
        const auto store_piece = [&](int k) {
            blocks_[ready_].store(pieces.first + k, from, store_end, columns_, store);
        };
        TaskGroup group(*shared_team_, TaskGroup::Kind::brief);
        // Ahead of the ranges queued: the caller waits for these values.
        const auto after_first = [&store_piece](int k) { store_piece(k + 1); };
        group.run_each(pieces.second - pieces.first - 1, after_first, true);
        store_piece(0);
        group.wait();
        stored_ = store_end;
        return true;
    }

    void start_parse(int block)
    {
        ValueBlock& parsed = blocks_[block];
        // The first block is a quarter as long: its values are the first
        // that the run waits for, and the next block is read beside it.
        const int ranges = cut_any_ ? parsed.room() : std::max(1, parsed.room() / 4);
        cut_any_ = true;
        next_offset_ = parsed.cut(*file_text_, next_offset_, ranges);
        text_done_ = next_offset_ >= file_text_->end();
        Parse& parse = parses_in_flight_[static_cast<std::size_t>((first_parse_ + parses_) % 2)];
        ++parses_;
        parse.block = block;
        parse.range = [this, &parsed](int k) { parsed.parse(k, shared_team_->slot()); };
        parse.group = std::make_unique<TaskGroup>(*shared_team_, TaskGroup::Kind::brief);
        parse.group->run_each(parsed.count(), parse.range);
    }

    // Waits for the oldest block handed out and takes its values, unless a
    // stop or the last value came before it: its words are then never used.
    void take_oldest_parse()
    {
        Parse& parse = parses_in_flight_[static_cast<std::size_t>(first_parse_)];
        parse.group->wait();
        parse.group.reset();
        const int block = parse.block;
        parse.block = -1;
        first_parse_ = (first_parse_ + 1) % 2;
        --parses_;
        if (!halted_ && placed_ < total_)
            take_parsed(block);
    }

    void wait_for_parses()
    {
        while (parses_ > 0)
            take_oldest_parse();
    }

    // One step: stores the values of places [stored_, store_end), reads the
    // numbers of the text held into blocks_[parse_into] (when 0 or more), and
    // the next block of text (when `read`).
    void run_step(long long store_end, int parse_into, bool read, const Store& store)
    {
        ValueBlock* const parsed = parse_into >= 0 ? &blocks_[parse_into] : nullptr;
        if (parsed != nullptr && file_text_ != nullptr) {
            next_offset_ = parsed->cut(*file_text_, next_offset_, parsed->room());
            text_done_ = next_offset_ >= file_text_->end();
        } else if (parsed != nullptr) {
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
        // An item after the read stores one piece and reads the numbers of another: half as many to hand out.
        const auto work = [&](int item, int slot) {
            if (item < reads) {
                more = words_.next_block(block_limit_, next_text);
                return;
            }
            if (item - reads < stores)
                blocks_[ready_].store(first_piece + item - reads, from, store_end, columns_, store);
            if (item - reads < parses)
                parsed->parse(item - reads, slot);
        };
        const int items = reads + std::max(parses, stores);
        if (shared_team_ != nullptr) {
            run_on_shared_team(items, work);
        } else if (items == 1 && !team_) {
            work(0, 0);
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

    // As a group of tasks, this thread running the first, each on the slot
    // of the thread that runs it.
    template <typename Work>
    void run_on_shared_team(int items, const Work& work)
    {
        TaskGroup group(*shared_team_, TaskGroup::Kind::brief);
        const auto after_first = [this, &work](int item) { work(item + 1, shared_team_->slot()); };
        group.run_each(items - 1, after_first);
        work(0, shared_team_->slot());
        group.wait();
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
        if (halted_ && halt_.halt == Halt::cut)
            return halt_.error != 0
                       ? "the file cannot be read from " + place + " on: " + platform::error_text(halt_.error)
                       : "the file became shorter while it was read, at " + place;
        return "the file ends at " + place + ": its header gives " + std::to_string(rows_) + " rows of "
               + std::to_string(columns_) + " values";
    }

    WordReader& words_;
    const int columns_;
    const int rows_;
    const long long total_;
    const int workers_;
    WorkerTeam* const shared_team_; // the caller's team, or null for one of its own (team_)
    const std::unique_ptr<FileText> file_text_; // the file read by ranges, or null for a stream of blocks
    long long next_offset_ = 0;                 // of the file's text not yet cut into ranges
    bool cut_any_ = false;                      // a block of the file has been cut into ranges (pipelined)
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
    // Last, so that their tasks end before what they use goes.
    std::array<Parse, 2> parses_in_flight_;
    int first_parse_ = 0;
    int parses_ = 0;
};

ValueReader::ValueReader(WordReader& words, const Header& header, bool have_first, std::string_view first,
                         WorkerTeam* team, std::size_t range_bytes)
    : state_(std::make_unique<State>(words, header, have_first, first, team, range_bytes))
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
    if (lower_case(first_keyword) == "nrows" && lower_case(second_keyword) == "ncols") {
        std::swap(header.columns, header.rows);
    } else {
        require_name_in_place(first_keyword, header_pairs[0], {PairName::columns});
        require_name_in_place(second_keyword, header_pairs[1], {PairName::rows});
    }
    double* const reals[3] = {&header.x_min, &header.y_min, &header.cell_size};
    const std::initializer_list<PairName> names_in_place[3] = {{PairName::x}, {PairName::y},
                                                               {PairName::cell_size, PairName::dx}};
    std::string fifth_keyword;
    for (int pair = 2; pair < 5; ++pair) {
        const std::string keyword = read_keyword(words, header_pairs[pair]);
        require_name_in_place(keyword, header_pairs[pair], names_in_place[pair - 2]);
        fifth_keyword = lower_case(keyword);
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
    require_name_in_place(word, nodata_pair, {PairName::nodata});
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

GridFile::GridFile(std::FILE* file, std::string path, long long file_size) : path_(std::move(path)), words_(file)
{
    try {
        have_first_ = read_header(words_, header_, first_);
        require_room_for_values(header_, words_, have_first_, file_size);
    } catch (const FormatError& error) {
        refuse(error.what());
    }
}

GridFile::~GridFile() = default;

void GridFile::read_rows(int count, const Store& store, const RowStart& row_start, WorkerTeam* team)
{
    if (released_)
        return;
    prepare_values(team);
    try {
        values_->read_rows(count, store, row_start);
    } catch (const FormatError& error) {
        refuse(error.what());
    }
}

void GridFile::prepare_values(WorkerTeam* team)
{
    if (!values_ && !released_)
        values_ = std::make_unique<ValueReader>(words_, header_, have_first_, first_, team, 0);
}

int GridFile::rows_read() const
{
    if (released_)
        return header_.rows;
    return values_ ? values_->rows_read() : 0;
}

void GridFile::release()
{
    if (!values_ || values_->rows_read() < header_.rows)
        return;
    values_.reset();
    released_ = true;
}

void GridFile::refuse(const std::string& what) const
{
    throw raster::InputError("File " + path_ + ": " + what + ".");
}

} // namespace ascii_grid
