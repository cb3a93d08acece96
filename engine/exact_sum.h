// An exact sum of doubles whose result does not depend on the order of its
// terms: a superaccumulator in the manner of Neal's "small superaccumulator".
//
// Every finite double is m x 2^(s - 1074) for a whole m below 2^53 and a
// shift s in [0, 2045], so a sum of doubles is a whole number of units of
// 2^-1074. The accumulator holds that number in limbs of 32 bits (limb k
// weighs 2^(32k - 1074)), each kept in a signed 64-bit word so that a term
// is added as two plain integer additions and carries are propagated only
// every thousand terms. Two accumulators merge exactly, so sums made by
// several threads over parts of the data and merged give the same result as
// one sum in any order, and `value()` rounds the exact total once, to the
// nearest double (ties to even), the result Python's `math.fsum` gives.
//
// An accumulator is small (about 64 bytes) while its terms lie within a
// window of a few limbs, the case of the surfaces of one zone; a term far
// outside the window moves the sum to the full set of limbs on the heap.
//
// Infinities and NaNs are kept aside: a NaN, or infinities of both signs,
// make the value NaN; infinities of one sign make it that infinity. A finite
// total beyond the range of doubles rounds to an infinity. A total of zero
// is +0.
//
// The exact state can be written as text and read back (to_text/from_text),
// so sums made by separate runs merge exactly too.
#ifndef ORVANTIS_EXACT_SUM_H
#define ORVANTIS_EXACT_SUM_H

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class ExactSum {
public:
    ExactSum() = default;
    ExactSum(const ExactSum& other);
    ExactSum& operator=(const ExactSum& other);
    ExactSum(ExactSum&&) noexcept = default;
    ExactSum& operator=(ExactSum&&) noexcept = default;
    ~ExactSum() = default;

    // Adds one term.
    void add(double term)
    {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(term);
        const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7FFu);
        std::uint64_t mantissa = bits & fraction_mask;
        if (biased_exponent == 0x7FF) {
            add_special(term);
            return;
        }
        if (biased_exponent != 0)
            mantissa |= hidden_bit;
        else if (mantissa == 0)
            return; // a zero adds nothing
        const int shift = biased_exponent == 0 ? 0 : biased_exponent - 1;
        const unsigned offset = static_cast<unsigned>((shift >> 5) - base_);
        if (offset > last_term_offset) {
            add_outside_window(term);
            return;
        }
        const auto [low, high] = parts_of(mantissa, shift, bits >> 63 != 0);
        window_[offset] += low;
        window_[offset + 1] += high;
        if (--terms_before_carry_ == 0)
            carry_window();
    }

    // Adds the exact total of another accumulator.
    void add(const ExactSum& other);
    ExactSum& operator+=(const ExactSum& other)
    {
        add(other);
        return *this;
    }

    // The exact total rounded to the nearest double, ties to even.
    double value() const;

    // The exact state as text: "nan", "inf", "-inf", or the total as a
    // whole number of units of 2^-1074 written in hexadecimal with its sign,
    // e.g. "0x1b4p-1074" or "-0x3p-1074" (zero is "0x0p-1074"). from_text
    // reads that form back and throws std::invalid_argument for any other.
    std::string to_text() const;
    static ExactSum from_text(std::string_view text);

    // The same exact total and the same special values.
    friend bool operator==(const ExactSum& a, const ExactSum& b) { return a.to_text() == b.to_text(); }

    // Limbs of the full set: 2045 + 53 bits of terms from bit 0, a limb
    // beyond for the carries of many terms.
    static constexpr int limb_count = 67;
    using Limbs = std::array<std::int64_t, limb_count>;

private:
    static constexpr std::uint64_t fraction_mask = (std::uint64_t{1} << 52) - 1;
    static constexpr std::uint64_t hidden_bit = std::uint64_t{1} << 52;
    static constexpr std::uint64_t low_limb_mask = 0xFFFFFFFFu;
    // A limb takes at most 2^53 a term; after 1023 terms it still holds.
    static constexpr int terms_per_carry = 1023;
    // The window: limbs base_ to base_ + 4; a term spans two limbs and goes
    // to the first three, the last takes the carries.
    static constexpr int window_limbs = 5;
    static constexpr unsigned last_term_offset = window_limbs - 3;
    static constexpr int no_base = -(1 << 20); // an empty window: every term is outside

    struct Parts {
        std::int64_t low;  // the term's bits in its first limb
        std::int64_t high; // in the next
    };
    static Parts parts_of(std::uint64_t mantissa, int shift, bool negative)
    {
        const int in_limb = shift & 31;
        const auto low = static_cast<std::int64_t>((mantissa << in_limb) & low_limb_mask);
        const auto high = static_cast<std::int64_t>(mantissa >> (32 - in_limb));
        return negative ? Parts{-low, -high} : Parts{low, high};
    }

    void add_special(double term);
    void add_outside_window(double term);
    void carry_window();
    Limbs total() const;          // window and full set in one set of limbs, carried
    void set_total(const Limbs& carried); // the window if it holds it, else the full set

    std::array<std::int64_t, window_limbs> window_{};
    int base_ = no_base;                      // limb of window_[0]
    int terms_before_carry_ = terms_per_carry; // of the window
    std::unique_ptr<Limbs> full_;             // terms outside the window, if any
    int full_terms_before_carry_ = terms_per_carry;
    bool nan_ = false;
    bool plus_infinity_ = false;
    bool minus_infinity_ = false;
};

#endif
