// Words and numbers of text: the word stream of a file read through fixed
// buffers, and exact number parsing.
//
// A word is a run of characters other than blanks (space, tab, line feed,
// vertical tab, form feed, carriage return). Numbers are read as formatted
// input reads them, locale-independent, and a real is the double that strtod
// gives for the word.
#ifndef ORVANTIS_WORDS_H
#define ORVANTIS_WORDS_H

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

inline bool is_blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The longest word the readers take whole: a word as long as their buffer
// is cut there and its rest skipped, so it is never read as a number (a
// number cut in two would shift every later value).
inline constexpr std::size_t longest_word = std::size_t{2} << 20;

// A whole decimal number filling the whole word: optional sign, digits.
bool parse_whole(std::string_view word, int& value);

// A decimal real filling the whole word, giving the double that strtod gives.
bool parse_real(std::string_view word, double& value);

inline constexpr std::array<double, 23> powers_of_ten = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Reads the word that starts at `p` (not a blank) into `value`; returns the
// end of the word, or null when the word is no number. Plain decimals (an
// optional minus, digits, optionally a point and digits, 19 digits at most)
// are read here in one pass, giving the double that parse_real gives: the
// digits as an integer, divided by an exact power of ten when the integer is
// below 2^53 (one correctly rounded division), else through from_chars,
// correctly rounded too. Every other word goes to parse_real.
inline const char* read_number(const char* p, const char* const end, double& value)
{
    const char* const word = p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::uint64_t mantissa = 0;
    int digits = 0;
    while (p != end && digits < 19 && is_digit(*p)) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        ++digits;
        ++p;
    }
    if (digits > 0) {
        int fraction_digits = 0;
        if (p != end && *p == '.') {
            ++p;
            while (p != end && digits < 19 && is_digit(*p)) {
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
                ++digits;
                ++fraction_digits;
                ++p;
            }
        }
        if (p == end || is_blank(*p)) {
            if (mantissa > (std::uint64_t{1} << 53)) {
                const auto [stop, error] = std::from_chars(word, p, value);
                if (error == std::errc() && stop == p)
                    return p;
                return parse_real(std::string_view(word, static_cast<std::size_t>(p - word)), value) ? p : nullptr;
            }
            // A whole number needs no division: x / 1.0 is x.
            const double whole = static_cast<double>(mantissa);
            const double magnitude =
                fraction_digits == 0 ? whole : whole / powers_of_ten[static_cast<std::size_t>(fraction_digits)];
            value = negative ? -magnitude : magnitude;
            return p;
        }
    }
    while (p != end && !is_blank(*p))
        ++p;
    return parse_real(std::string_view(word, static_cast<std::size_t>(p - word)), value) ? p : nullptr;
}

// Shows a word of a file in a message, shortened when long, with control
// characters and bytes that are not printable ASCII as escapes (\x00).
std::string shown(std::string_view word);

// The words of a file, read through fixed buffers (never the whole file).
class WordReader {
public:
    // The buffer: large enough to share one block out over many threads,
    // small beside the grids; its pages are touched only as the file fills them.
    static constexpr std::size_t capacity = longest_word;

    explicit WordReader(std::FILE* file) : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(capacity)) {}

    // The next word, valid until the next call; false at the end of the file.
    bool next(std::string_view& word)
    {
        if (skipping_)
            skip_rest_of_word();
        for (;;) {
            while (position_ < filled_ && is_blank(buffer_[position_]))
                ++position_;
            if (position_ < filled_)
                break;
            if (!refill(0))
                return false;
        }
        std::size_t start = position_;
        for (;;) {
            while (position_ < filled_ && !is_blank(buffer_[position_]))
                ++position_;
            if (position_ < filled_ || (start == 0 && filled_ == capacity)) {
                word = std::string_view(buffer_.get() + start, position_ - start);
                skipping_ = position_ == filled_ && start == 0 && filled_ == capacity;
                return true;
            }
            // The word runs on past the buffer: keep its start and read on.
            const std::size_t kept = filled_ - start;
            std::memmove(buffer_.get(), buffer_.get() + start, kept);
            start = 0;
            position_ = kept;
            if (!refill(kept)) {
                word = std::string_view(buffer_.get(), kept);
                return kept > 0;
            }
        }
    }

    // The next block of whole words: the unread text up to the end of the
    // last word that ends within `limit` bytes (or the one word that starts
    // there, when it is longer). The words of the blocks are those that
    // next() would give, in the same order; a word as long as the buffer is
    // handed out whole as one block, as next() does. False at the end of the
    // file. Reading on fills a second buffer, so a block stays valid until
    // the second call after the one that gave it: one block can be worked on
    // while the next one is read.
    bool next_block(std::size_t limit, std::string_view& block)
    {
        if (skipping_) {
            // The block before is the whole buffer: it moves aside, unread text goes into the other one.
            if (!spare_)
                spare_ = std::make_unique_for_overwrite<char[]>(capacity);
            std::swap(buffer_, spare_);
            filled_ = 0;
            position_ = 0;
            skip_rest_of_word();
        }
        for (;;) {
            const std::size_t end = std::min(filled_, position_ + limit);
            std::size_t last = end;
            while (last > position_ && !is_blank(buffer_[last - 1]))
                --last;
            if (last == position_) {
                // No blank before `end`: the block is the word that starts here, if it ends in the buffer.
                last = end;
                while (last < filled_ && !is_blank(buffer_[last]))
                    ++last;
                if (last == filled_)
                    last = position_;
            }
            if (last > position_) {
                block = std::string_view(buffer_.get() + position_, last - position_);
                position_ = last;
                return true;
            }
            // What is left is the start of one word, or nothing: keep it and read on.
            const std::size_t kept = filled_ - position_;
            if (kept == capacity) {
                block = std::string_view(buffer_.get(), capacity);
                position_ = filled_;
                skipping_ = true;
                return true;
            }
            if (!spare_)
                spare_ = std::make_unique_for_overwrite<char[]>(capacity);
            std::memcpy(spare_.get(), buffer_.get() + position_, kept);
            std::swap(buffer_, spare_);
            position_ = 0;
            filled_ = kept;
            if (!refill(kept)) {
                block = std::string_view(buffer_.get(), kept);
                position_ = kept;
                return kept > 0;
            }
        }
    }

    // The file read, for readers that go on by positioned reads from position().
    std::FILE* file() const { return file_; }

    // Offset in the file of the first byte not yet handed out as a word.
    long long position() const { return consumed_ - static_cast<long long>(filled_ - position_); }

private:
    // Passes over the rest of a word that filled the buffer, up to its end.
    void skip_rest_of_word()
    {
        skipping_ = false;
        for (;;) {
            while (position_ < filled_ && !is_blank(buffer_[position_]))
                ++position_;
            if (position_ < filled_ || !refill(0))
                return;
        }
    }

    bool refill(std::size_t kept)
    {
        // The first read takes the header and the first values alone: a
        // regular file's values are read by positioned reads after it, and
        // the buffer's pages are fresh memory, each taking a page fault.
        const std::size_t wanted = std::min(capacity - kept, filled_once_ ? capacity : first_fill);
        filled_once_ = true;
        const std::size_t got = std::fread(buffer_.get() + kept, 1, wanted, file_);
        consumed_ += static_cast<long long>(got);
        filled_ = kept + got;
        if (kept == 0)
            position_ = 0;
        return got > 0;
    }

    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> spare_; // the buffer of the block before, once blocks are read
    std::size_t filled_ = 0;
    std::size_t position_ = 0;
    long long consumed_ = 0;
    bool skipping_ = false; // the last word handed out filled the buffer: its rest is still unread
    static constexpr std::size_t first_fill = std::size_t{64} << 10;
    bool filled_once_ = false;
};

#endif
