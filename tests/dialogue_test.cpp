// End-to-end runs of the dialogue: texts, menus, descriptor files, stops.
#include "program_run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;
namespace tx = transcript;

namespace {

// A flat 5 by 5 DEM and a 3 by 3 block mask in its middle, 2.5 m pixels.
const std::string flat_dem = tx::ascii_grid(5, 5, "2.5", tx::uniform_values(5, 5, "1"));
// Nine cells of 2.5 by 2.5 m make 9 x 6.25 = 56.25, the first figure expected in block_results and
// block_report. Changing the block or the pixel size means changing both.
const std::string block_mask = tx::ascii_grid(5, 5, "2.5", "0 0 0 0 0\n0 1 1 1 0\n0 1 1 1 0\n0 1 1 1 0\n0 0 0 0 0\n");
// The report lies beside the DEM and takes its name from it, not from the mask: the answers site1
// and dem lead here.
const std::string report_name = "images/site1/dem_surf_info.txt";

// Gives the files that the answers site1, dem, 0 and zone, 2 lead to; the program adds .asc to
// both names itself.
void lay_out_ascii_site(const ScratchFolder& folder)
{
    folder.write("images/site1/dem.asc", flat_dem);
    folder.write("images/site1/zone.asc", block_mask);
}

// What the program prints before the format is chosen. It holds no answers, because typed input is
// not part of standard output.
std::string opening_until_format()
{
    return tx::banner() + tx::folder_question + tx::dem_question + tx::format_menu;
}

std::string block_results()
{
    return tx::counts(9, 8) + "\n\n" + tx::results(56.25, 31.25, 25.0, 25.0, "0.000000");
}

std::string block_report()
{
    return tx::report("c:\\images\\site1\\dem.asc", "c:\\images\\site1\\zone.asc", 5, 5, 56.25, 31.25, 25.0, 25.0,
                      "0.000000");
}

} // namespace

TEST(Dialogue, CompleteAsciiRunMatchesByteForByte)
{
    ScratchFolder folder;
    lay_out_ascii_site(folder);
    // The answers are the folder, the DEM's name, 0 for an ASCII DEM, the mask's name and 2 for an
    // ASCII mask.
    const ProgramRun run = run_program(folder, "site1\ndem\n0\nzone\n2\n");
    EXPECT_EQ(run.transcript, opening_until_format() + "\n" + tx::dem_size(5, 5) + tx::mask_question + tx::mask_menu
                                  + block_results());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(folder.read(report_name), block_report());
    // No temporary file may stay beside the finished report.
    EXPECT_FALSE(folder.exists(report_name + ".tmp"));
}

TEST(Dialogue, AnswersTypedAheadOnOneLineFeedTheQuestionsInTurn)
{
    ScratchFolder folder;
    lay_out_ascii_site(folder);
    // Blanks part the answers here as line breaks do elsewhere. The last answer has no line break
    // after it, so the end of the input must complete it and not count as a missing answer.
    const ProgramRun run = run_program(folder, "site1 dem 0 zone 2");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(folder.read(report_name), block_report());
}

TEST(Dialogue, MenusRepeatForAnswersOutsideTheirChoicesAndWordsThatAreNoNumber)
{
    ScratchFolder folder;
    lay_out_ascii_site(folder);
    // At the format menu, 2 and -1 bring the menu back, zero brings the message and the menu, and
    // 0 is accepted. At the mask menu, 3 and -2 are out of range, 2.0 is no whole number although
    // its value is a valid choice, and 2 is accepted. Each menu is thus shown four times.
    const ProgramRun run = run_program(folder, "site1\ndem\n2\n-1\nzero\n0\nzone\n3\n-2\n2.0\n2\n");
    EXPECT_EQ(run.exit_code, 0);
    const std::string expected = opening_until_format() + tx::format_menu + tx::format_menu + tx::not_whole
                               + tx::format_menu + "\n" + tx::dem_size(5, 5) + tx::mask_question + tx::mask_menu
                               + tx::mask_menu + tx::mask_menu + tx::not_whole + tx::mask_menu + block_results();
    EXPECT_EQ(run.transcript, expected);
}

TEST(Dialogue, AFolderAnswerWithABlankGivesTheFolderAndTheNextAnswer)
{
    ScratchFolder folder;
    folder.write("images/my/data.asc", flat_dem);
    folder.write("images/my/zone.asc", block_mask);
    // The first word, my, becomes the folder and data answers the DEM question, so the 0 that
    // follows already belongs to the format menu.
    const ProgramRun run = run_program(folder, "my data\n0\nzone\n2\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(folder.exists("images/my/data_surf_info.txt"));
}

TEST(Dialogue, MissingDemStopsLeavingAnEarlierReportUntouched)
{
    ScratchFolder folder;
    // This is the name the report of a DEM called nope would get, so a run that opened its report
    // too early would destroy this text.
    folder.write("images/site1/nope_surf_info.txt", "yesterday's results");
    struct Case {
        std::string dialogue;
        std::string path;
    };
    // Format 0 adds .asc. Format 1 asks a second menu, where 0 adds _m2.raw and 1 adds _m4.raw. An
    // ending that was typed is kept and the suffix still follows it, as in nope.raw_m2.raw.
    const std::vector<Case> cases = {
        {"site1\nnope\n0\n", "c:\\images\\site1\\nope.asc"},
        {"site1\nnope\n1\n0\n", "c:\\images\\site1\\nope_m2.raw"},
        {"site1\nnope\n1\n1\n", "c:\\images\\site1\\nope_m4.raw"},
        {"site1\nnope.raw\n1\n0\n", "c:\\images\\site1\\nope.raw_m2.raw"},
    };
    // The cases share one folder, so the earlier report has to survive all four runs.
    for (const Case& c : cases) {
        const ProgramRun run = run_program(folder, c.dialogue);
        EXPECT_EQ(run.exit_code, 1) << c.dialogue;
        EXPECT_NE(run.transcript.find("\n File " + c.path + " unknown\n"), std::string::npos) << run.transcript;
        EXPECT_EQ(run.transcript.find("THE FILE HAS"), std::string::npos);
        EXPECT_EQ(folder.read("images/site1/nope_surf_info.txt"), "yesterday's results");
        EXPECT_FALSE(folder.exists("images/site1/nope_surf_info.txt.tmp"));
        EXPECT_FALSE(folder.exists("images/site1/nope.raw_surf_info.txt.tmp"));
    }
}

TEST(Dialogue, MissingMaskStopsLeavingAnEarlierReportUntouched)
{
    ScratchFolder folder;
    lay_out_ascii_site(folder);
    folder.write(report_name, "yesterday's results");
    for (const auto& [answer, suffix] : std::vector<std::pair<std::string, std::string>>{
             {"0", ".raw"}, {"1", ".bmp"}, {"2", ".asc"}}) {
        const ProgramRun run = run_program(folder, "site1\ndem\n0\nnomask\n" + answer + "\n");
        EXPECT_EQ(run.exit_code, 1);
        // The size of the DEM comes before the mask questions, so the DEM has been read by the
        // time the mask proves missing. Comparing the whole transcript also shows that nothing
        // follows the message.
        EXPECT_EQ(run.transcript, opening_until_format() + "\n" + tx::dem_size(5, 5) + tx::mask_question
                                      + tx::mask_menu + "\n\tFile c:\\images\\site1\\nomask" + suffix + " unknown\n");
        EXPECT_EQ(folder.read(report_name), "yesterday's results");
        EXPECT_FALSE(folder.exists(report_name + ".tmp"));
    }
}

TEST(Dialogue, EndOfInputAtAnyQuestionStopsAtOnce)
{
    ScratchFolder folder;
    lay_out_ascii_site(folder);
    // Both raw files have the full size for 5 by 5 cells, 50 bytes at two per elevation and 25 at
    // one per mask cell. A dialogue that stops early thus fails for want of an answer and not for
    // want of a file.
    folder.write("images/site1/dem_m2.raw", std::string(50, '\0'));
    folder.write("images/site1/zone.raw", std::string(25, '\0'));
    folder.write(report_name, "yesterday's results");
    // The dialogues break off at successive questions along the raw and ASCII paths. The 7 is no
    // choice of the format menu, so there the input ends at the repeated menu.
    const std::vector<std::string> dialogues = {
        "",
        "site1\n",
        "site1\ndem\n",
        "site1\ndem\n7\n",
        "site1\ndem\n1\n",
        "site1\ndem\n1\n0\n",         // descriptor questions
        "site1\ndem\n1\n0\n5\n",
        "site1\ndem\n1\n0\n5\n5\n",
        "site1\ndem\n1\n0\n5\n5\n2\n", // key wait takes the line break, then the unit menu
        "site1\ndem\n1\n0\n5\n5\n2\n\n0\n",
        "site1\ndem\n0\n",
        "site1\ndem\n0\nzone\n",
        "site1\ndem\n0\nzone\n0\n",   // raw mask descriptor questions
        "site1\ndem\n0\nzone\n0\n5\n5\n",
    };
    for (const std::string& dialogue : dialogues) {
        const ProgramRun run = run_program(folder, dialogue);
        // A descriptor is written only once its raster has been read.
        EXPECT_FALSE(folder.exists("images/site1/dem_m2.txt")) << dialogue;
        EXPECT_FALSE(folder.exists("images/site1/zone.txt")) << dialogue;
        EXPECT_EQ(run.exit_code, 1) << dialogue;
        // Guards the subtraction below: with a shorter transcript the unsigned difference would
        // wrap around and substr would throw.
        ASSERT_GE(run.transcript.size(), tx::end_of_input.size());
        // What comes before the closing message differs with the dialogue, so the end alone is
        // compared.
        EXPECT_EQ(run.transcript.substr(run.transcript.size() - tx::end_of_input.size()), tx::end_of_input)
            << dialogue;
        EXPECT_EQ(folder.read(report_name), "yesterday's results") << dialogue;
        EXPECT_FALSE(folder.exists(report_name + ".tmp")) << dialogue;
    }
}

TEST(Dialogue, ReportThatCannotBeCreatedStopsBeforeTheDemIsRead)
{
    ScratchFolder folder;
    // File systems commonly limit a name to 255 bytes. With .asc this one has 249 and can be
    // created, with _surf_info.txt it would have 259 and cannot. With _m2.raw it has 252, so the
    // second run below meets a valid name that is merely absent.
    const std::string name(245, 'd');
    folder.write("images/site1/" + name + ".asc", flat_dem);
    folder.write("images/site1/zone.asc", block_mask);
    const ProgramRun run = run_program(folder, "site1\n" + name + "\n0\nzone\n2\n");
    EXPECT_EQ(run.exit_code, 1);
    // The mask answers were supplied too, yet neither the DEM's size nor the mask question may
    // appear.
    EXPECT_EQ(run.transcript, opening_until_format() + "\n\tThe report file c:\\images\\site1\\" + name
                                  + "_surf_info.txt cannot be created: File name too long.\n");

    // A missing DEM keeps its own message.
    const ProgramRun missing = run_program(folder, "site1\n" + name + "\n1\n0\n");
    EXPECT_NE(missing.transcript.find("\n File c:\\images\\site1\\" + name + "_m2.raw unknown\n"), std::string::npos);
}

TEST(Dialogue, NamesOfAnyLengthAreKeptWhole)
{
    ScratchFolder folder;
    // Too long for any file to exist under it on common file systems, so the run must fail, but
    // the message has to show all 300 letters.
    const std::string name(300, 'd');
    const ProgramRun run = run_program(folder, "site1\n" + name + "\n0\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.transcript.find("\n File c:\\images\\site1\\" + name + ".asc unknown\n"), std::string::npos);
}

TEST(Dialogue, MaskOfAnotherSizeThanTheDemStops)
{
    ScratchFolder folder;
    folder.write("images/site1/dem.asc", flat_dem);
    // ascii_grid takes the columns first, so 4, 5 is the grid that the message describes as 5
    // lines and 4 columns.
    folder.write("images/site1/zone.asc", tx::ascii_grid(4, 5, "2.5", tx::uniform_values(4, 5, "1")));
    const ProgramRun run = run_program(folder, "site1\ndem\n0\nzone\n2\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.transcript.find("\n\tThe mask c:\\images\\site1\\zone.asc has 5 lines and 4 columns, the DEM "
                                  "c:\\images\\site1\\dem.asc has 5 lines and 5 columns: they must have the same "
                                  "size.\n"),
              std::string::npos)
        << run.transcript;
    EXPECT_FALSE(folder.exists(report_name));
}

TEST(Dialogue, DescriptorThatCannotBeWrittenGetsAWarningAndTheRunGoesOn)
{
    ScratchFolder folder;
    // Eight bytes are 2 by 2 elevations of two bytes, matching the two answers of 2 in the
    // dialogue below.
    folder.write("images/site1/dem_m2.raw", std::string(8, '\0'));
    folder.write("images/site1/zone.asc", tx::ascii_grid(2, 2, "1", "1 1\n1 1\n"));
    // A link that leads nowhere, into a folder that does not exist or to a
    // file that does not exist yet: it cannot be read, and nothing is
    // written through it.
    for (const char* target : {"missing/dem_m2.txt", "victim.txt"}) {
        // Removes the link of the round before, not its target, because create_symlink throws when
        // the name is taken. In the first round there is nothing to remove, which is no error.
        std::filesystem::remove(folder.path("images/site1/dem_m2.txt"));
        // A relative target is resolved from the link's own folder, so victim.txt would appear in
        // images/site1.
        std::filesystem::create_symlink(target, folder.path("images/site1/dem_m2.txt"));
        // The empty line answers the key wait and the 0 after it the unit menu; dropping it would
        // shift the later answers.
        const ProgramRun run = run_program(folder, "site1\ndem\n1\n0\n2\n2\n1\n\n0\n1\nzone\n2\n");
        EXPECT_EQ(run.exit_code, 0);
        // File exists is the error of a creation that insists on a new file: the link itself
        // counts as existing, even though it leads nowhere.
        EXPECT_NE(run.transcript.find("\n\tWarning: the descriptor file c:\\images\\site1\\dem_m2.txt cannot be "
                                      "written (File exists); the run goes on without it.\n"),
                  std::string::npos)
            << run.transcript;
        EXPECT_TRUE(folder.exists(report_name));
        EXPECT_FALSE(folder.exists("images/site1/victim.txt")) << "the descriptor was written through the link";
    }
}

TEST(Dialogue, GridThatCannotBeAllocatedStopsWithItsSize)
{
    if (test_support::address_sanitizer)
        GTEST_SKIP() << "the address sanitizer reserves more memory than the limit allows";
    ScratchFolder folder;
    folder.write("images/site1/dem.asc", tx::ascii_grid(3000, 3000, "1", tx::uniform_values(3000, 3000, "0")));
    // The limit is in kilobytes and applies to the shell and the program it starts, not to this
    // test. The 9,000,000 elevations must not fit under it, while the program itself must still
    // start. No mask answers are needed, since the DEM is read first.
    const ProgramRun run = run_program(folder, "site1\ndem\n0\n", ORVANTIS_GAUGE_PATH, "ulimit -v 60000; ");
    EXPECT_EQ(run.exit_code, 1);
    // On failure the last 200 characters are shown; the size check keeps the start position from
    // wrapping around when the transcript is shorter.
    EXPECT_NE(run.transcript.find("\n\tNot enough memory for the grid of the elevations: 3000 lines and 3000 "
                                  "columns.\n"),
              std::string::npos)
        << run.transcript.substr(run.transcript.size() > 200 ? run.transcript.size() - 200 : 0);
    EXPECT_FALSE(folder.exists(report_name + ".tmp"));
}
