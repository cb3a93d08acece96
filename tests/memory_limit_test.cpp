// Whole runs on the sample site under address-space limits from too little
// to load the program's data to plenty: every run either completes or stops
// with "Not enough memory", never dies of a signal, and leaves no file behind.
#include "program_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;

namespace {

const std::filesystem::path samples = std::filesystem::path(ORVANTIS_FIXTURES).parent_path().parent_path() / "samples";

void sweep(const std::string& dialogue_file, const std::string& report)
{
    ScratchFolder folder;
    std::filesystem::copy(samples / "images", folder.path("images"), std::filesystem::copy_options::recursive);
    const std::string dialogue = test_support::read_bytes(samples / dialogue_file);
    const ProgramRun free_run = run_program(folder, dialogue);
    ASSERT_EQ(free_run.exit_code, 0);
    const std::string complete = folder.read(report);
    int completed = 0;
    int stopped = 0;
    for (int limit_kb = 10000; limit_kb <= 200000; limit_kb += 4000) {
        SCOPED_TRACE(limit_kb);
        folder.write(report, "an earlier report\n");
        const ProgramRun run =
            run_program(folder, dialogue, ORVANTIS_GAUGE_PATH, "ulimit -v " + std::to_string(limit_kb) + "; ");
        ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 1) << "exit " << run.exit_code << ": " << run.errors;
        EXPECT_EQ(run.errors, "");
        if (run.exit_code == 0) {
            ++completed;
            EXPECT_EQ(run.transcript, free_run.transcript);
            EXPECT_EQ(folder.read(report), complete);
        } else {
            ++stopped;
            EXPECT_NE(run.transcript.find("\n\tNot enough memory"), std::string::npos) << run.transcript;
            EXPECT_EQ(folder.read(report), "an earlier report\n");
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder.path("images/site1")))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    // The sweep reaches both ends.
    EXPECT_GT(completed, 0);
    EXPECT_GT(stopped, 0);
}

} // namespace

TEST(MemoryLimits, WholeRunsCompleteOrStopWithNotEnoughMemory)
{
    if (test_support::address_sanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limits allow";
    sweep("dialogue_ascii.txt", "images/site1/dem_surf_info.txt");
    sweep("dialogue_raw16_bmp.txt", "images/site1/dem_surf_info.txt");
}
