// Fuzz target: the ASCII grid readers. The input is both the DEM and the mask
// of a whole run, so that any grid they accept goes on through the analysis.
#include "harness.h"
#include "scenario.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_harness::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz_harness::run(fuzz_scenario::ascii_grid(input));
    return 0;
}
