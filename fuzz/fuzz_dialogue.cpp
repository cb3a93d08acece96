// Fuzz target: the answers of the dialogue. The input is standard input of a
// whole run over a folder that holds small good inputs of every format.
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
    if (!fuzz_scenario::dialogue_accepted(input))
        return -1; // not added to the corpus
    fuzz_harness::run(fuzz_scenario::dialogue(input));
    return 0;
}
