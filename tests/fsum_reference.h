// A reference for correctly rounded sums, independent of ExactSum: the
// algorithm of Python's math.fsum (Shewchuk's non-overlapping partials,
// then a sum from the largest with a correction for halfway cases). Finite
// terms whose partial sums stay finite only.
#ifndef ORVANTIS_TESTS_FSUM_REFERENCE_H
#define ORVANTIS_TESTS_FSUM_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace test_support {

template <typename Terms>
double fsum(const Terms& terms)
{
    std::vector<double> partials;
    for (double x : terms) {
        std::size_t kept = 0;
        for (double y : partials) {
            if (std::fabs(x) < std::fabs(y))
                std::swap(x, y);
            const double high = x + y;
            const double low = y - (high - x);
            if (low != 0.0)
                partials[kept++] = low;
            x = high;
        }
        partials.resize(kept);
        partials.push_back(x);
    }
    std::size_t n = partials.size();
    if (n == 0)
        return 0.0;
    double high = partials[--n];
    double low = 0.0;
    while (n > 0) {
        const double x = high;
        const double y = partials[--n];
        high = x + y;
        low = y - (high - x);
        if (low != 0.0)
            break;
    }
    if (n > 0 && ((low < 0.0 && partials[n - 1] < 0.0) || (low > 0.0 && partials[n - 1] > 0.0))) {
        const double y = low * 2.0;
        const double x = high + y;
        if (y == x - high)
            high = x;
    }
    return high;
}

} // namespace test_support

#endif
