// Inputs that once crashed a fuzz target (fuzz/regressions/<target>/), and
// the seed corpora (fuzz/corpus/<target>/), replayed through the real program
// exactly as the fuzz target runs them (fuzz/scenario.h).
#include "fuzz/scenario.h"
#include "image.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;

namespace {

using test_support::address_sanitizer;

const std::filesystem::path fuzz_folder = std::filesystem::path(ORVANTIS_FIXTURES) / ".." / ".." / "fuzz";
const std::vector<std::string> targets = {"ascii_grid", "bmp", "descriptor", "dialogue"};

std::vector<std::filesystem::path> inputs_of(const std::string& kind, const std::string& target)
{
    std::vector<std::filesystem::path> inputs;
    const std::filesystem::path folder = fuzz_folder / kind / target;
    if (std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    return inputs;
}

using test_support::limited_program;

std::set<std::string> temporary_files(const std::filesystem::path& root)
{
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().extension() == ".tmp")
            found.insert(entry.path().string());
    return found;
}

// Runs one input of `target` through the program; returns its exit code.
int replay(const std::string& target, const std::filesystem::path& input)
{
    SCOPED_TRACE(input.string());
    const std::string bytes = test_support::read_bytes(input);
    const fuzz_scenario::Scenario scenario = fuzz_scenario::for_target(target, bytes);
    ScratchFolder folder;
    for (const auto& [path, contents] : scenario.files)
        folder.write(path, contents);
    const ProgramRun run = run_program(folder, scenario.dialogue, limited_program(folder));

    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << "exit code " << run.exit_code;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.transcript.find("Not enough memory"), std::string::npos) << run.transcript;
    EXPECT_TRUE(temporary_files(folder.path("images")).empty());
    if (run.exit_code == 1) {
        // A stop ends on its message's line break.
        EXPECT_FALSE(run.transcript.empty());
        EXPECT_EQ(run.transcript.back(), '\n');
    }
    return run.exit_code;
}

} // namespace

TEST(FuzzRegression, InputsThatOnceCrashedStopOrCompleteCleanly)
{
    // A tree without them (a copy that lost the folder) would pass having checked nothing.
    ASSERT_TRUE(std::filesystem::is_directory(fuzz_folder / "regressions")) << fuzz_folder / "regressions";
    int replayed = 0;
    for (const std::string& target : targets) {
        for (const auto& input : inputs_of("regressions", target)) {
            ++replayed;
            const std::string bytes = test_support::read_bytes(input);
            if (target == "dialogue" && !fuzz_scenario::dialogue_accepted(bytes))
                continue;
            replay(target, input);
            if (target == "bmp") {
                // The reader alone, asking for the palette.
                int cols = 0;
                int lines = 0;
                int type = 0;
                Color32 asked{};
                Color32* palette = &asked;
                unsigned char** grid = ChargeBMP(input.string().c_str(), cols, lines, type, palette);
                if (grid != nullptr) {
                    for (int i = 0; i < lines; ++i)
                        delete[] grid[i];
                    delete[] grid;
                }
                if (palette != &asked)
                    delete[] palette;
            }
        }
    }
    EXPECT_GT(replayed, 0) << "no input in " << fuzz_folder / "regressions";
}

// The seeds are whole runs: the dialogue seeds that name good inputs of every
// format complete, so the fuzz targets start from runs that reach the results.
TEST(FuzzRegression, SeedCorporaRunThroughTheProgram)
{
    int completed = 0;
    for (const std::string& target : targets) {
        const auto inputs = inputs_of("corpus", target);
        EXPECT_FALSE(inputs.empty()) << target;
        for (const auto& input : inputs)
            completed += replay(target, input) == 0 ? 1 : 0;
    }
    const std::vector<std::string> complete_dialogues = {"ascii_ascii.txt", "raw16_raw.txt",
                                                         "raw32_questions_bmp.txt", "ascii_bmp24.txt"};
    for (const std::string& name : complete_dialogues)
        EXPECT_EQ(replay("dialogue", fuzz_folder / "corpus" / "dialogue" / name), 0) << name;
    EXPECT_GE(completed, 8);
}
