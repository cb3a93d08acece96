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

inline std::string number_text(double value)
{
    char digits[400];
    const double magnitude = std::fabs(value);
    const bool fixed = magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16);
    const auto [end, error] = fixed ? std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed)
                                    : std::to_chars(digits, digits + sizeof digits, value);
    return error == std::errc() ? std::string(digits, end) : std::string();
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
