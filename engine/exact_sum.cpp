// An exact sum of doubles (see exact_sum.h).
#include "exact_sum.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace {

using Limbs = ExactSum::Limbs;
// Adds doubles as one large whole number split into 32-bit limbs, and rounds only when a double is
// asked for. Terms near the first one go to a five-limb window, the rest to a heap-allocated full
// set, and the exact total is the sum of the two. Limbs are signed and may run past 32 bits
// between carries, so code that reads a sign, a highest limb or digits has to carry first. total()
// does that on copies and set_total() stores a carried total back; merging and the text form go
// through this pair, except where a shorter path suffices.
constexpr int top_limb = ExactSum::limb_count - 1;

// Moves the bits of each limb above its 32 into the next, up to the last,
// which keeps its sign: every limb but the last ends in [0, 2^32).
template <std::size_t N>
void carry(std::array<std::int64_t, N>& limbs)
{
    for (std::size_t i = 0; i + 1 < N; ++i) {
        // With a limb of -1, over is -1: the limb becomes 2^32 - 1 and the next one loses 1, so
        // the total is unchanged.
        const std::int64_t over = limbs[i] >> 32; // rounds down, so the rest is not negative
        limbs[i] -= over * (std::int64_t{1} << 32);
        limbs[i + 1] += over;
    }
}

// The magnitude of a carried total, carried again; sets `negative`.
Limbs magnitude_of(const Limbs& carried, bool& negative)
{
    // In a carried total the lower limbs are not negative and each is below 2^32, so the last limb
    // alone decides the sign.
    negative = carried[top_limb] < 0;
    if (!negative)
        return carried;
    Limbs magnitude;
    for (std::size_t i = 0; i < magnitude.size(); ++i)
        magnitude[i] = -carried[i];
    // Negation leaves the lower limbs at or below 0; this second carry brings them back to [0,
    // 2^32), as highest_limb and rounded need.
    carry(magnitude);
    return magnitude;
}

// The highest limb that is not 0, or -1.
int highest_limb(const Limbs& magnitude)
{
    for (int i = top_limb; i >= 0; --i)
        if (magnitude[static_cast<std::size_t>(i)] != 0)
            return i;
    return -1;
}

// A carried magnitude, a whole number of units of 2^-1074, rounded to the
// nearest double, ties to even. `high` is its highest limb that is not 0
// (-1 for none), `first` the lowest that may be, and limb(i) its limb i, 0
// beyond the top: the magnitude is a full set of limbs or a window of them.
template <typename Limb>
double rounded(int high, int first, const Limb& limb)
{
    if (high < 0)
        return 0.0;
    if (high == top_limb) // at least 2^(32 x 66 - 1074): beyond every double
        return std::numeric_limits<double>::infinity();
    // Position of the highest set bit in the whole number: with high 1 and limb(1) equal to 1, it
    // is 32 + 31 - 31 = 32.
    const int top_bit = 32 * high + 31 - std::countl_zero(static_cast<std::uint32_t>(limb(high)));
    const std::uint64_t low_word = limb(0) | limb(1) << 32;
    if (top_bit <= 52) // a whole number of units below 2^53: exact, normal or not
        return std::ldexp(static_cast<double>(low_word), -1074);
    // The 64 bits from top_bit down, and whether any bit below them is set.
    std::uint64_t word = 0;
    bool sticky = false;
    const int lowest = top_bit - 63;
    if (lowest < 0) {
        // Here top_bit is 53 to 62, so the two lowest limbs hold the whole number and no bit is
        // lost: for top_bit 53 the shift is 10, which puts the top bit at bit 63.
        word = low_word << -lowest;
    } else {
        const int at = lowest >> 5;
        const int in_limb = lowest & 31;
        word = (limb(at + 1) << 32 | limb(at)) >> in_limb;
        // The 64 bits reach into a third limb unless they start on a limb boundary; the test also
        // avoids a shift by 64, which is undefined.
        if (in_limb != 0)
            word |= limb(at + 2) << (64 - in_limb);
        sticky = (limb(at) & ((std::uint64_t{1} << in_limb) - 1)) != 0;
        for (int i = first; i < at && !sticky; ++i)
            sticky = limb(i) != 0;
    }
    // The upper 53 bits are the mantissa, bit 10 is worth half a unit of it, and bits 0 to 9 with
    // sticky tell a tie from more than half. On a tie an odd mantissa goes up and an even one
    // stays.
    std::uint64_t mantissa = word >> 11;
    const bool half = (word >> 10 & 1) != 0;
    const bool beyond_half = (word & 0x3FF) != 0 || sticky;
    if (half && (beyond_half || (mantissa & 1) != 0))
        ++mantissa; // 2^53 at most, still exact
    // top_bit is at least 53 here, so the result is a normal number and ldexp does not round a
    // second time; beyond the largest double it gives infinity.
    return std::ldexp(static_cast<double>(mantissa), top_bit - 52 - 1074);
}

double rounded(const Limbs& magnitude)
{
    return rounded(highest_limb(magnitude), 0, [&magnitude](int i) {
        return i <= top_limb ? static_cast<std::uint64_t>(magnitude[static_cast<std::size_t>(i)]) : 0;
    });
}

std::invalid_argument bad_text(std::string_view text, const char* what)
{
    return std::invalid_argument("not the text of an exact sum (" + std::string(what) + "): \""
                                 + std::string(text.substr(0, 80)) + (text.size() > 80 ? "...\"" : "\""));
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ExactSum::ExactSum(const ExactSum& other)
    : window_(other.window_), base_(other.base_), terms_before_carry_(other.terms_before_carry_),
      full_(other.full_ ? std::make_unique<Limbs>(*other.full_) : nullptr),
      full_terms_before_carry_(other.full_terms_before_carry_), nan_(other.nan_),
      plus_infinity_(other.plus_infinity_), minus_infinity_(other.minus_infinity_)
{
}

ExactSum& ExactSum::operator=(const ExactSum& other)
{
    // The copy is built before anything is replaced, then moved in, so a failed allocation leaves
    // this sum as it was.
    if (this != &other)
        *this = ExactSum(other);
    return *this;
}

void ExactSum::add_special(double term)
{
    // NaN is tested first because it compares false with 0 and would otherwise be taken for minus
    // infinity.
    if (std::isnan(term))
        nan_ = true;
    else if (term > 0)
        plus_infinity_ = true;
    else
        minus_infinity_ = true;
}

void ExactSum::add_outside_window(double term)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(term);
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7FFu);
    const std::uint64_t mantissa = (bits & fraction_mask) | (biased_exponent != 0 ? hidden_bit : 0);
    const int shift = biased_exponent == 0 ? 0 : biased_exponent - 1;
    const int limb = shift >> 5;
    // Also reached with a full set present, after set_total has left the window empty. For 1.0 the
    // shift is 1022 and the limb 31, so base_ becomes 30 and the window takes magnitudes from
    // 2^-62 to below 2^34. The clamp keeps the term within the window's first two limbs, so the
    // call to add does not come back here.
    if (base_ == no_base) {
        // The first term: the window opens one limb below it, for smaller terms.
        base_ = std::clamp(limb - 1, 0, limb_count - window_limbs);
        add(term);
        return;
    }
    if (!full_)
        full_ = std::make_unique<Limbs>();
    const auto [low, high] = parts_of(mantissa, shift, bits >> 63 != 0);
    (*full_)[static_cast<std::size_t>(limb)] += low;
    (*full_)[static_cast<std::size_t>(limb) + 1] += high;
    if (--full_terms_before_carry_ == 0) {
        carry(*full_);
        full_terms_before_carry_ = terms_per_carry;
    }
}

void ExactSum::carry_window()
{
    carry(window_);
    terms_before_carry_ = terms_per_carry;
}

// Works on copies, so the stored limbs and their counts stay as they are. Both parts are carried
// before they are added, since either may hold limbs close to the 64-bit limit.
ExactSum::Limbs ExactSum::total() const
{
    Limbs limbs{};
    if (full_) {
        limbs = *full_;
        carry(limbs);
    }
    if (base_ != no_base) {
        std::array<std::int64_t, window_limbs> window = window_;
        carry(window);
        for (int k = 0; k < window_limbs; ++k)
            limbs[static_cast<std::size_t>(base_ + k)] += window[static_cast<std::size_t>(k)];
    }
    carry(limbs);
    return limbs;
}

// Needs a carried total, as the sign is read from its last limb. It replaces the window, the full
// set and both counts, but leaves the NaN and infinity flags alone.
void ExactSum::set_total(const Limbs& carried)
{
    bool negative = false;
    const Limbs magnitude = magnitude_of(carried, negative);
    window_ = {};
    base_ = no_base;
    terms_before_carry_ = terms_per_carry;
    full_terms_before_carry_ = terms_per_carry;
    const int high = highest_limb(magnitude);
    if (high < 0) {
        full_.reset();
        return;
    }
    int low = 0;
    while (magnitude[static_cast<std::size_t>(low)] == 0)
        ++low;
    // The window's last limb is left for carries.
    const int base = std::min(low, limb_count - window_limbs);
    // With the lowest nonzero limb at 30, a highest limb of 33 still fits the window and 34 does
    // not. The full set takes the signed carried limbs, not the magnitude.
    if (high > base + window_limbs - 2) {
        full_ = std::make_unique<Limbs>(carried);
        return;
    }
    full_.reset();
    base_ = base;
    for (int k = 0; k < window_limbs; ++k) {
        const std::int64_t limb = magnitude[static_cast<std::size_t>(base + k)];
        // Giving each limb the sign keeps the same total, with every limb below 2^32 in size, so a
        // full count of terms can follow before the next carry.
        window_[static_cast<std::size_t>(k)] = negative ? -limb : limb;
    }
}

void ExactSum::add(const ExactSum& other)
{
    // The flags are merged before the early returns, so a special value counts even when the other
    // sum has no finite part.
    nan_ = nan_ || other.nan_;
    plus_infinity_ = plus_infinity_ || other.plus_infinity_;
    minus_infinity_ = minus_infinity_ || other.minus_infinity_;
    if (other.base_ == no_base && !other.full_)
        return;
    if (base_ == no_base && !full_) {
        window_ = other.window_;
        base_ = other.base_;
        // The limbs are copied uncarried, so the count of terms left must come with them, or a
        // limb could overflow before its next carry.
        terms_before_carry_ = other.terms_before_carry_;
        full_ = other.full_ ? std::make_unique<Limbs>(*other.full_) : nullptr;
        full_terms_before_carry_ = other.full_terms_before_carry_;
        return;
    }
    // Limbs can be added one to one only when both windows start at the same limb. The other
    // window is copied first, which also makes adding a sum to itself double it.
    if (!full_ && !other.full_ && base_ == other.base_) {
        std::array<std::int64_t, window_limbs> window = other.window_;
        carry(window);
        carry_window();
        for (int k = 0; k < window_limbs; ++k)
            window_[static_cast<std::size_t>(k)] += window[static_cast<std::size_t>(k)];
        carry_window();
        return;
    }
    // Both totals are taken before set_total changes anything; the merged total may end in the
    // window again if it is narrow enough.
    Limbs limbs = total();
    const Limbs others = other.total();
    for (std::size_t i = 0; i < limbs.size(); ++i)
        limbs[i] += others[i];
    carry(limbs);
    set_total(limbs);
}

double ExactSum::value() const
{
    if (nan_ || (plus_infinity_ && minus_infinity_))
        return std::numeric_limits<double>::quiet_NaN();
    if (plus_infinity_)
        return std::numeric_limits<double>::infinity();
    if (minus_infinity_)
        return -std::numeric_limits<double>::infinity();
    if (!full_ && base_ != no_base) {
        // A total of the window alone that is not negative is the carried
        // window itself: rounded from its few limbs, not from a full set.
        std::array<std::int64_t, window_limbs> window = window_;
        carry(window);
        // A negative last limb means a negative total, and one of 2^32 or more is not a single
        // 32-bit limb; both cases go through the full set below.
        if (window.back() >= 0 && window.back() < (std::int64_t{1} << 32)) {
            int high = window_limbs - 1;
            while (high >= 0 && window[static_cast<std::size_t>(high)] == 0)
                --high;
            return rounded(high < 0 ? -1 : base_ + high, base_, [this, &window](int i) {
                const int k = i - base_;
                return k >= 0 && k < window_limbs ? static_cast<std::uint64_t>(window[static_cast<std::size_t>(k)]) : 0;
            });
        }
    }
    bool negative = false;
    const double magnitude = rounded(magnitude_of(total(), negative));
    // negative is set only for a total below 0, so zero comes out as +0.
    return negative ? -magnitude : magnitude;
}

// The text depends on the total and not on how it is split between window and full set, which is
// what operator== relies on.
std::string ExactSum::to_text() const
{
    if (nan_ || (plus_infinity_ && minus_infinity_))
        return "nan";
    if (plus_infinity_)
        return "inf";
    if (minus_infinity_)
        return "-inf";
    bool negative = false;
    const Limbs magnitude = magnitude_of(total(), negative);
    const int high = highest_limb(magnitude);
    if (high < 0)
        return "0x0p-1074";
    std::string text = negative ? "-0x" : "0x";
    static constexpr char digits[] = "0123456789abcdef";
    bool leading = true;
    for (int i = high; i >= 0; --i) {
        const auto limb = static_cast<std::uint64_t>(magnitude[static_cast<std::size_t>(i)]);
        for (int nibble = (i == high ? 15 : 7); nibble >= 0; --nibble) {
            const auto digit = static_cast<std::size_t>(limb >> (4 * nibble) & 0xF);
            // Zeros are dropped only before the first nonzero digit; later limbs need all eight
            // digits. Limb 1 at 1 and limb 0 at 0x2a give 0x10000002ap-1074.
            if (leading && digit == 0)
                continue;
            leading = false;
            text += digits[digit];
        }
    }
    return text + "p-1074";
}

ExactSum ExactSum::from_text(std::string_view text)
{
    ExactSum sum;
    if (text == "nan") {
        sum.nan_ = true;
        return sum;
    }
    if (text == "inf" || text == "-inf") {
        (text == "inf" ? sum.plus_infinity_ : sum.minus_infinity_) = true;
        return sum;
    }
    std::string_view rest = text;
    const bool negative = rest.starts_with('-');
    if (negative)
        rest.remove_prefix(1);
    constexpr std::string_view suffix = "p-1074";
    if (!rest.starts_with("0x") || !rest.ends_with(suffix) || rest.size() == 2 + suffix.size())
        throw bad_text(text, "expected [-]0x<hexadecimal digits>p-1074, nan, inf or -inf");
    std::string_view digits = rest.substr(2, rest.size() - 2 - suffix.size());
    // Leading zeros go before the length check, so they do not count towards its limit of 8 x 67 =
    // 536 digits; one digit is kept so that zero stays readable.
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    if (digits.size() > static_cast<std::size_t>(8 * limb_count))
        throw bad_text(text, "beyond the range of a sum of doubles");
    Limbs limbs{};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int digit = hex_digit(digits[digits.size() - 1 - i]);
        if (digit < 0)
            throw bad_text(text, "not a hexadecimal digit");
        // Digits are taken from the last one, eight to a limb: i = 9 is the second digit of limb
        // 1, shifted by 4 bits.
        limbs[i / 8] += std::int64_t{digit} << (4 * (i % 8));
    }
    if (negative)
        for (std::int64_t& limb : limbs)
            limb = -limb;
    // After the negation this carry leaves the sign in the last limb alone, the form set_total
    // expects.
    carry(limbs);
    sum.set_total(limbs);
    return sum;
}
