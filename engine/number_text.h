// The forms in which the program writes a double.
//
// number_text: the one form in which the command line writes a double for people and
// programs alike (messages, CSV, JSON): the shortest digits that read back
// as the same double, in fixed notation from 1e-5 to below 1e16 (36000000,
// 0.00012), in exponent form beyond (1e+16, 1e-06).
#ifndef ORVANTIS_NUMBER_TEXT_H
#define ORVANTIS_NUMBER_TEXT_H

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

// Writes number_text(value) from `first`, up to `last` at most; returns the
// end of its digits (`first` when they do not fit).
inline char* write_number_text(char* first, char* last, double value)
{
    const double magnitude = std::fabs(value);
    const bool fixed = magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16);
    const auto [end, error] = fixed ? std::to_chars(first, last, value, std::chars_format::fixed)
                                    : std::to_chars(first, last, value);
    return error == std::errc() ? end : first;
}

inline std::string number_text(double value)
{
    char digits[400];
    return std::string(digits, write_number_text(digits, digits + sizeof digits, value));
}

// Appends number_text(value) to `text`, without a string of its own: the
// outputs of a million zones are written by threads that share a few heaps.
inline void append_number_text(std::string& text, double value)
{
    char digits[400];
    text.append(digits, write_number_text(digits, digits + sizeof digits, value));
}

// The shortest digits that read back as the same double, in the form
// std::to_chars gives them (exponent form where it is shorter: 1e-07,
// 1e+200): the form of the figures in the dialogue's messages.
inline std::string shortest(double value)
{
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    return error == std::errc() ? std::string(digits, end) : std::string();
}

#endif
