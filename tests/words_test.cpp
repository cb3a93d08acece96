// LIB/WORDS: whole numbers and reals as formatted input reads them, and the
// word stream through fixed buffers.
#include "WORDS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the parsing of whole numbers and reals and the cutting of a file into words. Reals are
// judged against strtod, and the word stream against words_of(), a plain splitter over a string in
// memory that shares is_blank() with the code under test. TextFile puts a text on disk for a
// WordReader and must outlive it, because it owns the open file. The generated texts come from
// fixed seeds or plain counting, so they need no stored data.
TEST(Words, WholeNumbersFillTheWordAndFitInAnInt)
{
    struct Case {
        const char* word;
        bool accepted;
        int value;
    };
    // Both ends of the int range are met from each side: the last value accepted and the first one
    // refused. The smallest int is written as -2147483647 - 1 because 2147483648 does not fit in
    // an int before the minus is applied.
    const Case cases[] = {
        {"12", true, 12},           {"+12", true, 12},     {"-12", true, -12},   {"-0", true, 0},
        {"007", true, 7},           {"2147483647", true, 2147483647},           {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},   {"-2147483649", false, 0},                  {"", false, 0},
        {"+", false, 0},            {"-", false, 0},       {"++1", false, 0},    {"+-1", false, 0},
        {"1.0", false, 0},          {"1e3", false, 0},     {"12a", false, 0},    {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        // No accepted row has the value -99, so a parser that reports success without storing a
        // result fails the comparison.
        int value = -99;
        EXPECT_EQ(parse_whole(c.word, value), c.accepted) << '"' << c.word << '"';
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << c.word;
        }
    }
}

// The double of strtod, bit for bit, and the same from read_number in a buffer.
void expect_strtod_double(const std::string& word)
{
    const double expected = std::strtod(word.c_str(), nullptr);
    double parsed = 0.0;
    ASSERT_TRUE(parse_real(word, parsed)) << word;
    // Comparing the bytes tells -0 from 0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&parsed, &expected, sizeof parsed), 0) << word << ": " << parsed << " vs " << expected;
    // The blank gives read_number() something to stop at; the pointer it returns must be that of
    // the blank, just past the word.
    const std::string text = word + " ";
    double read = 0.0;
    const char* const end = read_number(text.data(), text.data() + text.size(), read);
    ASSERT_EQ(end, text.data() + word.size()) << word;
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << word;
}

TEST(Words, RealsAreTheDoublesOfStrtod)
{
    // These sit at the edges of the format: 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, 1.7976931348623157e308 is the largest finite double and 4.9e-324 rounds to the
    // smallest one above zero.
    for (const char* word : {"0", "-0", "1", "0.1", "-0.30000000000000004", "+2.5", "123456789012345",
                             "1234567890123456789", "9007199254740993", "0.000000000000000000000001",
                             "1e22", "1e23", "1.7976931348623157e308", "4.9e-324", "2.2250738585072011e-308",
                             "1E5", ".5", "5.", "-.5", "3.14159265358979323846264338327950288"})
        expect_strtod_double(word);
    // Decimals of every length and scale, as grids hold them.
    std::mt19937_64 random(12);
    for (int k = 0; k < 20000; ++k) {
        const int digits = 1 + static_cast<int>(random() % 20);
        std::string word = random() % 2 ? "-" : "";
        for (int d = 0; d < digits; ++d)
            word += static_cast<char>('0' + random() % 10);
        // Number of digits after the point, counted from the end so that a sign stays in front.
        // With digits 12345, 2 gives 123.45, 0 gives "12345." and 5 leaves the word without a
        // point.
        const int point = static_cast<int>(random() % static_cast<unsigned>(digits + 1));
        if (point < digits)
            word.insert(word.size() - static_cast<std::size_t>(point), ".");
        expect_strtod_double(word);
    }
}

TEST(Words, WordsThatAreNoRealAreRefused)
{
    // The last two are well formed but too large for a double: they must be refused, not turned
    // into infinity.
    for (const char* word : {"", "+", "-", ".", "1,5", "1e", "1e+", "--1", "+-1", "-+1", "1..2", "1.2.3", "one",
                             "1e999", "-1e999"}) {
        double value = 0.0;
        EXPECT_FALSE(parse_real(word, value)) << '"' << word << '"';
    }
}

// A temporary file holding `text`, for the word stream.
struct TextFile {
    explicit TextFile(const std::string& text) : file(std::tmpfile())
    {
        std::fwrite(text.data(), 1, text.size(), file);
        // Goes back to the first byte; C also requires a repositioning between writing to a stream
        // and reading from it.
        std::rewind(file);
    }
    ~TextFile() { std::fclose(file); }
    // A copy would close the same file a second time in its destructor.
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    std::FILE* file;
};

std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (is_blank(c)) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // A text may end without a blank, which leaves its last word still to be stored.
    if (!word.empty())
        words.push_back(word);
    return words;
}

// A text of about three buffers: words of every length between blanks of
// every kind, with one word (of capitals) longer than the buffer.
std::string long_text()
{
    std::mt19937 random(7);
    const char blanks[] = {' ', '\t', '\n', '\v', '\f', '\r'};
    std::string text;
    while (text.size() < 3 * WordReader::capacity) {
        // A round without the long word adds 2 to 43 characters, so the size cannot jump over this
        // range of 99 values. The long word then carries it well beyond, so it is added a single
        // time.
        if (text.size() > WordReader::capacity && text.size() < WordReader::capacity + 100)
            text += std::string(WordReader::capacity + 10, 'X') + ' ';
        text += std::string(1 + random() % 40, static_cast<char>('a' + random() % 26));
        text += std::string(1 + random() % 3, blanks[random() % 6]);
    }
    // The text ends in a word with no blank after it, so the stream must also deliver a word that
    // the end of the file closes.
    return text + "last";
}

TEST(Words, WordStreamGivesEveryWordAcrossItsBuffers)
{
    const std::string text = long_text();
    // A word longer than the buffer is cut at the buffer's size, its rest skipped.
    std::vector<std::string> expected = words_of(text);
    // The min keeps shorter words as they are; resize alone would pad them with zero characters.
    for (std::string& word : expected)
        word.resize(std::min(word.size(), WordReader::capacity));
    TextFile file(text);
    WordReader words(file.file);
    std::vector<std::string> read;
    std::string_view word;
    while (words.next(word))
        read.push_back(std::string(word));
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ(read[k], expected[k]) << "word " << k;
    // At the end the position covers every byte, including blanks and the skipped rest of the long
    // word.
    EXPECT_EQ(words.position(), static_cast<long long>(text.size()));
}

TEST(Words, BlocksHoldTheWordsOfTheStreamInOrder)
{
    std::string text;
    // All the numbers differ, so a lost, repeated or swapped word shows. Each seventeenth one is
    // followed by a blank of two characters, which a block may end inside.
    for (int k = 0; k < 400000; ++k)
        text += std::to_string(k) + (k % 17 == 0 ? "\r\n" : " ");
    const std::vector<std::string> expected = words_of(text);
    // Limits 1 and 7 are tiny beside words of up to six digits: a block must still hold whole
    // words, since a word cut between two blocks would come out as two wrong entries.
    for (const std::size_t limit : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, WordReader::capacity}) {
        TextFile file(text);
        WordReader words(file.file);
        std::vector<std::string> read;
        std::string_view block;
        std::string_view previous;
        while (words.next_block(limit, block)) {
            // The block before stays valid while the next one is read.
            const std::string previous_copy(previous);
            for (const std::string& word : words_of(std::string(block)))
                read.push_back(word);
            EXPECT_EQ(std::string(previous), previous_copy);
            previous = block;
        }
        EXPECT_EQ(read, expected) << "limit " << limit;
    }
}

} // namespace
