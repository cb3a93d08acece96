// Fuzz target: the descriptor files of raw rasters. The first byte chooses
// the descriptor (16-bit DEM, 32-bit DEM or raw mask); the rest is its text.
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
    fuzz_harness::run(fuzz_scenario::descriptor(input));
    return 0;
}
