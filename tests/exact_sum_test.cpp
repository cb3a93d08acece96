// The exact sum: correctly rounded on hard cases, the same in any order and
// however it is split and merged, and its text form lossless.
#include "exact_sum.h"
#include "fsum_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using test_support::fsum;

// The terms go in one at a time in the order given, so a test chooses the order by arranging the
// vector. No terms at all gives the sum as constructed, which has to read as 0.0.
ExactSum sum_of(const std::vector<double>& terms)
{
    ExactSum sum;
    for (const double term : terms)
        sum.add(term);
    return sum;
}

std::string hex(double value)
{
    // Hexadecimal floating point shows the exact bits, so two doubles one unit apart in the last
    // place never print alike. The longest finite text, such as -0x1.fffffffffffffp+1023, has 24
    // characters and fits easily.
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

// Equal to the last bit, NaN to NaN.
void expect_same_double(double found, double expected, const std::string& where)
{
    // NaN goes first because it has many bit patterns: the comparison of bits below could refuse a
    // perfectly good NaN.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(found)) << where << ": " << hex(found);
        return;
    }
    // Comparing bits tells 0.0 from -0.0, which == would take as equal. The case of the negative
    // zeros relies on this to require a positive zero.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(found), std::bit_cast<std::uint64_t>(expected))
        << where << ": " << hex(found) << " against " << hex(expected);
}

constexpr double tiny = std::numeric_limits<double>::denorm_min();
// Doubles just below this one are 2^971 apart, so adding less than 2^970 must round back to it.
// The case just below overflow adds 0.999 times 2^969 and expects no infinity.
constexpr double huge = std::numeric_limits<double>::max();
constexpr double infinity = std::numeric_limits<double>::infinity();
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Random terms of every magnitude, each with its negative somewhere and a
// few left over: heavy cancellation over the whole range of doubles.
std::vector<double> hard_terms(std::mt19937_64& random, int count)
{
    // The lowest exponent reaches the subnormals, where ldexp rounds the term but never to zero.
    // The highest keeps each term below 2^961, so even 3000 of one sign stay below 2^973 and the
    // expected sum is finite.
    std::uniform_int_distribution<int> exponent(-1074, 960);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::vector<double> terms;
    for (int k = 0; k < count; ++k) {
        const double term = std::ldexp(mantissa(random), exponent(random));
        terms.push_back(term);
        // Every seventh term, from the first on, stays without its negative. A count of 200 gives
        // 29 such terms and 171 pairs, 371 terms in all, and the exact sum is that of the 29.
        if (k % 7 != 0)
            terms.push_back(-term);
    }
    // Without the shuffle each term would be followed at once by its negative, and they would
    // cancel before anything else was added.
    std::shuffle(terms.begin(), terms.end(), random);
    return terms;
}

} // namespace

TEST(ExactSum, HardCasesAreCorrectlyRounded)
{
    // The distance from 1.0 to the next double. Half of it lies exactly between two doubles, and
    // the tie goes to the even one: down to 1.0 from 1.0, but up to 1.0 + 2 * one_ulp from 1.0 +
    // one_ulp.
    const double one_ulp = std::ldexp(1.0, -52);
    const struct {
        const char* name;
        // The order matters to what a case tests: in plain double arithmetic 1e16 + 1.0 rounds
        // back to 1e16, and taking 1e16 away would then leave 0 where 1.0 is due.
        std::vector<double> terms;
        double expected;
    } cases[] = {
        {"empty", {}, 0.0},
        {"negative zeros", {-0.0, -0.0}, 0.0},
        {"cancellation", {1e16, 1.0, -1e16}, 1.0},
        {"negative cancellation", {-1e16, -1.0, 1e16}, -1.0},
        {"tenths", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0},
        {"tie to even, down", {1.0, one_ulp / 2}, 1.0},
        {"tie to even, up", {1.0 + one_ulp, one_ulp / 2}, 1.0 + 2 * one_ulp},
        {"just above the tie", {1.0, one_ulp / 2, std::ldexp(1.0, -160)}, 1.0 + one_ulp},
        {"just below the tie", {1.0 + one_ulp, one_ulp / 2, -std::ldexp(1.0, -900)}, 1.0 + one_ulp},
        // The same with the bit beyond the tie alone in the lowest limb of
        // the window that the first term opens (2^-62 plus 2^-114, less 2^-62).
        {"just above the tie, in the window",
         {1.0, one_ulp / 2, std::ldexp(1.0 + one_ulp, -62), -std::ldexp(1.0, -62)}, 1.0 + one_ulp},
        {"just below the tie, in the window",
         {1.0 + one_ulp, one_ulp / 2, -std::ldexp(1.0 + one_ulp, -62), std::ldexp(1.0, -62)}, 1.0 + one_ulp},
        {"huge beside tiny", {1e300, tiny, -1e300}, tiny},
        {"subnormals", {tiny, tiny, 3 * tiny}, 5 * tiny},
        {"largest subnormal", {std::numeric_limits<double>::min(), -tiny},
         std::numeric_limits<double>::min() - tiny},
        {"no overflow on the way", {huge, huge, -huge}, huge},
        {"overflow", {huge, huge}, infinity},
        {"overflow below", {-huge, -huge}, -infinity},
        {"just below overflow", {huge, std::ldexp(1.0, 969) * 0.999}, huge},
        {"infinity", {1.0, infinity, 2.0}, infinity},
        {"minus infinity", {-infinity, huge}, -infinity},
        {"both infinities", {infinity, -infinity}, not_a_number},
        {"NaN", {1.0, not_a_number}, not_a_number},
    };
    for (const auto& c : cases)
        expect_same_double(sum_of(c.terms).value(), c.expected, c.name);
}

// Against the reference, in several orders, split and merged in several ways,
// and through its text; many terms of one magnitude carry many times.
TEST(ExactSum, ManyTermsInAnyOrderAndAnySplitGiveTheReferenceSum)
{
    // The fixed seed makes a failure repeatable. All the sets and shuffles draw from this one
    // engine, so an added draw changes everything after it.
    std::mt19937_64 random(20);
    std::vector<std::vector<double>> sets = {hard_terms(random, 3000), hard_terms(random, 200)};
    std::vector<double> surfaces(300000);
    std::uniform_real_distribution<double> surface(5624.0, 5800.0);
    for (double& term : surfaces)
        term = surface(random);
    sets.push_back(surfaces);
    std::vector<double> mixed = surfaces; // a few terms far outside the common window
    // The two terms of 3e250 cancel, but plain addition would lose what it had gathered on meeting
    // the first. The sum is near 1.7e9, where doubles are 2^-22 apart, so the two smallest terms
    // lie far below its last bit.
    mixed.insert(mixed.end(), {1e-200, -3e250, 7.0, 3e250, 1e-300});
    std::shuffle(mixed.begin(), mixed.end(), random);
    sets.push_back(mixed);
    for (std::size_t set = 0; set < sets.size(); ++set) {
        std::vector<double> terms = sets[set];
        const std::string where = "set " + std::to_string(set);
        // Taken once, before the shuffles: the correctly rounded sum depends on the terms and not
        // on their order, so it serves every variant below.
        const double expected = fsum(terms);
        const ExactSum whole = sum_of(terms);
        expect_same_double(whole.value(), expected, where);
        std::shuffle(terms.begin(), terms.end(), random);
        expect_same_double(sum_of(terms).value(), expected, where + " shuffled");
        std::reverse(terms.begin(), terms.end());
        expect_same_double(sum_of(terms).value(), expected, where + " reversed");

        for (const int parts : {2, 15, 97}) {
            std::vector<ExactSum> sums(static_cast<std::size_t>(parts));
            // 7919 shares no factor with 2, 15 or 97, so the terms visit every part in turn. With
            // 15 parts they go to 0, 14, 13 and so on.
            for (std::size_t k = 0; k < terms.size(); ++k)
                sums[(k * 7919) % sums.size()].add(terms[k]);
            ExactSum merged;
            // The test comes before the decrement, so the unsigned index runs from the last part
            // down to 0 and stops there. The parts are merged in the reverse of their order.
            for (std::size_t k = sums.size(); k-- > 0;)
                merged += sums[k];
            expect_same_double(merged.value(), expected, where + " in " + std::to_string(parts) + " parts");
            // Stronger than equal rounded values: the two sums themselves must compare equal,
            // although they were reached by different additions and merges.
            EXPECT_EQ(merged, whole) << where;
        }

        const ExactSum read = ExactSum::from_text(whole.to_text());
        EXPECT_EQ(read.to_text(), whole.to_text()) << where;
        expect_same_double(read.value(), expected, where + " read back");
        // A sum read from text must also take further terms. The same 1.0 joins the list, so that
        // the reference covers what the sum now holds.
        ExactSum continued = read;
        continued.add(1.0);
        terms.push_back(1.0);
        expect_same_double(continued.value(), fsum(terms), where + " read back and added to");
    }
}

// The finite form is a whole hexadecimal number of units of 2^-1074, the smallest positive double,
// so any finite sum of doubles can be written without rounding. Three units less five give
// -0x2p-1074.
TEST(ExactSum, TextFormIsExactAndCheckedOnReading)
{
    EXPECT_EQ(sum_of({}).to_text(), "0x0p-1074");
    EXPECT_EQ(sum_of({3 * tiny, -5 * tiny}).to_text(), "-0x2p-1074");
    // One is 2^1074 units, and 1074 is 4 * 268 + 2: a digit 4 followed by 268 hexadecimal zeros.
    EXPECT_EQ(sum_of({1.0}).to_text(), "0x4" + std::string(268, '0') + "p-1074"); // 2^1074
    EXPECT_EQ(sum_of({1.0, not_a_number}).to_text(), "nan");
    EXPECT_EQ(sum_of({infinity, 1.0}).to_text(), "inf");
    EXPECT_EQ(sum_of({-infinity}).to_text(), "-inf");
    EXPECT_EQ(sum_of({infinity, -infinity}).to_text(), "nan");
    // Infinities of both signs from two texts make NaN.
    ExactSum both = ExactSum::from_text("inf");
    both += ExactSum::from_text("-inf");
    EXPECT_TRUE(std::isnan(both.value()));
    expect_same_double(ExactSum::from_text("-0x00Ap-1074").value(), -10 * tiny, "leading zeros");

    // Reading is strict: it refuses missing digits, a missing or different exponent, a plus sign,
    // a doubled minus, a trailing space and a capital in the name of infinity.
    for (const char* bad : {"", "0x", "0xp-1074", "12", "0x12", "0x1g2p-1074", "0x12p-1073", "+0x1p-1074",
                            "--0x1p-1074", "0x1p-1074 ", "Inf"}) {
        EXPECT_THROW(ExactSum::from_text(bad), std::invalid_argument) << "\"" << bad << "\"";
    }
    // A 1 with 536 zeros is 2^2144 units, or 2^1070, far beyond the largest double. Such a number
    // must be refused on reading and not turned into infinity.
    EXPECT_THROW(ExactSum::from_text("0x1" + std::string(536, '0') + "p-1074"), std::invalid_argument);
}
