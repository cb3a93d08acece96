// Fuzz target: the BMP reader. The input is read once by ChargeBMP alone,
// asking for the palette; a grid it accepts must come back unchanged through
// SauveBMP and ChargeBMP. Then the input is the mask of a whole run.
#include "fixture_builders.h"
#include "harness.h"
#include "image.h"
#include "scenario.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace {

struct Loaded : test_fixtures::BmpGrid {
    explicit Loaded(const char* path)
    {
        Color32 asked{};
        palette = &asked; // any value but null asks for the palette
        grid = ChargeBMP(path, cols, lines, type, palette);
        if (palette == &asked)
            palette = nullptr;
    }
    std::size_t line_bytes() const { return static_cast<std::size_t>(cols) * (type == 2 ? 3u : 1u); }
};

void expect_round_trip(const Loaded& first)
{
    if (SauveBMP("again.bmp", first.grid, first.cols, first.lines, first.type, first.palette) != 0)
        __builtin_trap();
    const Loaded again("again.bmp");
    if (again.grid == nullptr || again.cols != first.cols || again.lines != first.lines || again.type != first.type)
        __builtin_trap();
    for (int i = 0; i < first.lines; ++i)
        if (std::memcmp(again.grid[i], first.grid[i], first.line_bytes()) != 0)
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_harness::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::ofstream("alone.bmp", std::ios::binary) << input;
    {
        const Loaded first("alone.bmp");
        if (first.grid != nullptr)
            expect_round_trip(first);
    }
    fuzz_harness::run(fuzz_scenario::bmp(input));
    return 0;
}
