// Words and numbers of text (see WORDS.h).
#include "WORDS.h"

#include <charconv>
#include <system_error>

// A whole decimal number filling the whole word: optional sign, digits.
bool parse_whole(std::string_view word, int& value)
{
    if (word.size() >= longest_word)
        return false;
    const bool plus = !word.empty() && word.front() == '+';
    if (plus)
        word.remove_prefix(1);
    // One sign at most: "+-1" is no number to formatted input.
    if (word.empty() || word.front() == '+' || (plus && word.front() == '-'))
        return false;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size();
}

// A decimal real filling the whole word, giving the double that strtod gives.
// Plain decimals (digits, point, digits) whose digits fit in 53 bits are
// exact integers divided by an exact power of ten: one correctly rounded
// division. Everything else goes to from_chars.
bool parse_real(std::string_view word, double& value)
{
    if (word.size() >= longest_word)
        return false;
    const char* p = word.data();
    const char* const end = p + word.size();
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+'))
        ++p;
    const char* const digits_start = p;
    std::uint64_t mantissa = 0;
    int digits = 0;
    while (p != end && *p >= '0' && *p <= '9' && digits < 19) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        ++digits;
        ++p;
    }
    const bool has_integer_part = p != digits_start;
    int fraction_digits = 0;
    if (p != end && *p == '.') {
        ++p;
        while (p != end && *p >= '0' && *p <= '9' && digits < 19) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
            ++digits;
            ++fraction_digits;
            ++p;
        }
    }
    if (p == end && has_integer_part && mantissa <= (std::uint64_t{1} << 53)
        && fraction_digits < static_cast<int>(powers_of_ten.size())) {
        const double magnitude = static_cast<double>(mantissa) / powers_of_ten[static_cast<std::size_t>(fraction_digits)];
        value = negative ? -magnitude : magnitude;
        return true;
    }
    const char* const first = (!word.empty() && word.front() == '+') ? word.data() + 1 : word.data();
    if (first == end || *first == '+' || (*first == '-' && first != word.data()))
        return false;
    const auto [stop, error] = std::from_chars(first, end, value);
    return error == std::errc() && stop == end;
}

std::string shown(std::string_view word)
{
    // Control characters and bytes beyond ASCII show as \xHH, so that a NUL,
    // a UTF-16 file or a byte-order mark cannot hide in a message.
    constexpr std::size_t longest = 40;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : word.substr(0, longest)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            text += "\\x";
            text += hex[byte >> 4];
            text += hex[byte & 0xFu];
        } else {
            text += c;
        }
    }
    return word.size() > longest ? text + "..." : text;
}
