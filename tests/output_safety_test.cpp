// The command line's outputs under hostile use, through the real program: an
// output that is an input (by any name), targets that are no regular files
// or are links, failures after some outputs are complete (standard output
// full or closed, a limit on file sizes), names too long for a temporary
// suffix. Whatever fails, no output is left behind and every earlier file is
// as it was.
#include "command_line_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using test_support::folder_contents;
using test_support::ProgramRun;
using test_support::run_command_line;
using test_support::ScratchFolder;
namespace fs = std::filesystem;

using Arguments = std::vector<std::string>;

const std::string dem_text = "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n"
                             "1 2 3 4 5\n2 3 4 5 6\n3 4 5 6 7\n4 5 6 7 8\n";
const std::string zone_text = "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n"
                              "0 0 0 0 0\n0 1 1 1 0\n0 1 1 1 0\n0 0 0 0 0\n";

// Two ASCII grids, a raw DEM with its descriptor, and earlier outputs.
void make_site(const ScratchFolder& folder)
{
    folder.write("dem.asc", dem_text);
    folder.write("zone.asc", zone_text);
    folder.write("dem_m2.raw", std::string(40, '\1'));
    folder.write("dem_m2.txt", "4\n5\n2\n0\n255\n10\n");
    folder.write("report.txt", "an earlier report\n");
    folder.write("surface.asc", "an earlier surface grid\n");
}

// A device node in the folder like /dev/null or /dev/full (root only).
bool make_device(const ScratchFolder& folder, const std::string& name, unsigned minor)
{
    return mknod(folder.path(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

bool is_character_device(const fs::path& path)
{
    return fs::is_character_file(fs::symlink_status(path));
}

struct Shell {
    int status = -1; // the program's exit status, above 128 when a signal ended it
    std::string errors;
};

// Runs the program with `arguments` in `folder` where `line` has {}, such as "{} > /dev/full".
Shell run_shell(const ScratchFolder& folder, std::string line, const Arguments& arguments)
{
    std::string program = test_support::shell_quoted(ORVANTIS_GAUGE_PATH);
    for (const std::string& argument : arguments)
        program += " " + test_support::shell_quoted(argument);
    line.replace(line.find("{}"), 2, "(" + program + " 2> .stderr < /dev/null; echo $? > .status)");
    const std::string command = "cd " + test_support::shell_quoted(folder.root().string()) + " && " + line;
    std::system(command.c_str());
    Shell run{std::stoi("0" + folder.read(".status")), folder.read(".stderr")};
    fs::remove(folder.path(".status"));
    fs::remove(folder.path(".stderr"));
    return run;
}

TEST(OutputSafety, AnOutputThatIsAnInputByAnyNameIsAUsageErrorAndNothingIsTouched)
{
    struct Case {
        const char* what;
        Arguments arguments;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"the DEM by another name", {"--report", "./dem.asc", "dem.asc", "zone.asc"},
         "--report ./dem.asc is also an input: the DEM dem.asc"},
        {"the mask through a folder and back", {"--surface-grid", "sub/../zone.asc", "dem.asc", "zone.asc"},
         "the mask zone.asc"},
        {"the DEM through a link", {"--surface-grid", "link.asc", "dem.asc", "zone.asc"}, "the DEM dem.asc"},
        {"the mask by a hard link", {"--report", "hard.txt", "dem.asc", "zone.asc"}, "the mask zone.asc"},
        {"a raw DEM's descriptor", {"--unit", "dm", "--report", "dem_m2.txt", "dem_m2.raw", "zone.asc"},
         "dem_m2.txt, a file of the DEM dem_m2.raw"},
        {"two outputs on one file", {"--report", "a.asc", "--surface-grid", "./a.asc", "dem.asc", "zone.asc"},
         "--report a.asc and --surface-grid ./a.asc name the same file"},
        {"two outputs on one file through a link", {"--report", "surface.asc", "--surface-grid", "to_surface.asc",
                                                    "dem.asc", "zone.asc"},
         "name the same file"},
        {"two outputs on one file yet to be made, through a link", {"--surface-grid", "new.asc", "--ratio-grid",
                                                                    "to_new.asc", "dem.asc", "zone.asc"},
         "--surface-grid new.asc and --ratio-grid to_new.asc name the same file"},
        {"a link to a file yet to be made, named first", {"--report", "to_new.asc", "--surface-grid", "new.asc",
                                                          "dem.asc", "zone.asc"},
         "--report to_new.asc and --surface-grid new.asc name the same file"},
        {"a merge's partial", {"merge", "--report", "top.json", "top.json", "bottom.json"},
         "--report top.json is also an input: the partial top.json"},
        {"a merge's partial through a link", {"merge", "--report", "to_bottom.json", "top.json", "bottom.json"},
         "--report to_bottom.json is also an input: the partial bottom.json"},
        {"a side file of an output by a hard link", {"--surface-grid", "out.asc", "dem.asc", "zone.asc"},
         "--surface-grid out.asc is also an input: out.asc.aux.xml is the mask zone.asc"},
    };
    // The partials of the site's two halves, which merge into its figures.
    std::map<std::string, std::string> partials;
    {
        const ScratchFolder folder;
        make_site(folder);
        for (const auto& [name, first_row] : {std::pair{"top.json", "0"}, std::pair{"bottom.json", "2"}}) {
            const ProgramRun run = run_command_line(
                folder, {"--window", first_row, "0", "2", "5", "--format", "partial", "dem.asc", "zone.asc"});
            ASSERT_EQ(run.exit_code, 0) << run.errors;
            partials[name] = run.transcript;
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchFolder folder;
        make_site(folder);
        for (const auto& [name, partial] : partials)
            folder.write(name, partial);
        fs::create_symlink("bottom.json", folder.path("to_bottom.json"));
        fs::create_directories(folder.path("sub"));
        fs::create_symlink("dem.asc", folder.path("link.asc"));
        fs::create_symlink("surface.asc", folder.path("to_surface.asc"));
        fs::create_symlink("new.asc", folder.path("to_new.asc"));
        fs::create_hard_link(folder.path("zone.asc"), folder.path("hard.txt"));
        fs::create_hard_link(folder.path("zone.asc"), folder.path("out.asc.aux.xml"));
        const auto before = folder_contents(folder);
        const ProgramRun run = run_command_line(folder, c.arguments);
        EXPECT_EQ(run.exit_code, 2) << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        EXPECT_EQ(run.transcript, "");
        EXPECT_EQ(folder_contents(folder), before);
    }
}

TEST(OutputSafety, AnOutputOnTheFileOfAStandardStreamIsWrittenThroughTheStreamOrRefused)
{
    const ScratchFolder folder;
    make_site(folder);
    const ProgramRun expected = run_command_line(folder, {"--report", "expected.txt", "dem.asc", "zone.asc"});
    ASSERT_EQ(expected.exit_code, 0) << expected.errors;
    const std::string report = folder.read("expected.txt");

    // Named where it is, as /dev/stdout, with standard output a file: the
    // report, then the results after it, neither written over the other.
    Shell run = run_shell(folder, "{} > out.txt", {"--report", "/dev/stdout", "dem.asc", "zone.asc"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(folder.read("out.txt"), report + expected.transcript);

    // Named as the file itself, which replacing would take from the stream.
    run = run_shell(folder, "{} > out.txt", {"--report", "out.txt", "dem.asc", "zone.asc"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("--report out.txt is the file that standard output goes to"), std::string::npos)
        << run.errors;
    EXPECT_EQ(folder.read("out.txt"), "");
    run = run_shell(folder, "{}", {"--report", ".stderr", "dem.asc", "zone.asc"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("--report .stderr is the file that standard error goes to"), std::string::npos)
        << run.errors;
}

TEST(OutputSafety, DevicesAndFifosAreWrittenInPlaceAndLinksLeadToTheFileReplaced)
{
    const ScratchFolder folder;
    make_site(folder);
    const ProgramRun expected = run_command_line(folder, {"--report", "expected.txt", "dem.asc", "zone.asc"});
    ASSERT_EQ(expected.exit_code, 0) << expected.errors;
    const std::string report = folder.read("expected.txt");

    if (!make_device(folder, "null", 3) || !make_device(folder, "null.asc", 3) || !make_device(folder, "full.asc", 7)) {
        GTEST_SKIP() << "device nodes cannot be made here (not root)";
    }
    // A character device stays one; a full one is a write error.
    ProgramRun run = run_command_line(folder, {"--report", "null", "--surface-grid", "full.asc", "dem.asc", "zone.asc"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.errors.find("cannot write full.asc: No space left on device"), std::string::npos) << run.errors;
    EXPECT_EQ(run.transcript, "");
    run = run_command_line(folder, {"--report", "null", "--surface-grid", "null.asc", "dem.asc", "zone.asc"});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_TRUE(is_character_device(folder.path("null")) && is_character_device(folder.path("full.asc")));

    // Standard output named through /proc, as /dev/stdout is: the report,
    // closed before the results are written, comes first down the pipe.
    fs::create_symlink("/proc/self/fd/1", folder.path("stdout"));
    const Shell piped = run_shell(folder, "{} | cat > piped.txt", {"--report", "stdout", "dem.asc", "zone.asc"});
    EXPECT_EQ(piped.status, 0) << piped.errors;
    EXPECT_EQ(folder.read("piped.txt"), report + expected.transcript);
    EXPECT_TRUE(fs::is_symlink(folder.path("stdout")));
    fs::remove(folder.path("piped.txt"));

    // A link, relative, into another folder: the file it leads to is
    // replaced, the link stays, no temporary file is left in either folder.
    fs::create_directories(folder.path("kept"));
    folder.write("kept/report.txt", "an earlier report\n");
    fs::create_symlink("kept/report.txt", folder.path("report_link.txt"));
    const auto files_before = folder_contents(folder);
    run = run_command_line(folder, {"--report", "report_link.txt", "dem.asc", "zone.asc"});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(fs::read_symlink(folder.path("report_link.txt")), "kept/report.txt");
    EXPECT_EQ(folder.read("kept/report.txt"), report);
    auto files_after = folder_contents(folder);
    files_after["kept/report.txt"] = files_before.at("kept/report.txt");
    EXPECT_EQ(files_after, files_before);
}

TEST(OutputSafety, FifoReceivesTheWholeReport)
{
    const ScratchFolder folder;
    make_site(folder);
    ASSERT_EQ(run_command_line(folder, {"--report", "expected.txt", "dem.asc", "zone.asc"}).exit_code, 0);
    ASSERT_EQ(mkfifo(folder.path("fifo").c_str(), 0666), 0);
    const ProgramRun run = run_command_line(
        folder, {"--report", "fifo", "dem.asc", "zone.asc"},
        "cd " + test_support::shell_quoted(folder.root().string()) + " && (timeout 20 cat fifo > from_fifo &); ");
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    // The reader has the report once the writer has closed the FIFO; it ends just after.
    for (int wait = 0; wait < 100 && folder.read("from_fifo") != folder.read("expected.txt"); ++wait)
        std::system("sleep 0.05");
    EXPECT_EQ(folder.read("from_fifo"), folder.read("expected.txt"));
    EXPECT_TRUE(fs::is_fifo(folder.path("fifo")));
}

// Failures once some outputs are complete: no output takes its name before
// the results are out on standard output.
TEST(OutputSafety, NoOutputIsNamedBeforeStandardOutputHasTheResults)
{
    struct Case {
        const char* what;
        std::string shell;     // how the program is run: {} for its command
        Arguments arguments;
        int exit_code;         // -1: ended by a signal
        std::string said;
    };
    const Arguments both = {"--report", "report.txt", "--surface-grid", "surface.asc", "dem.asc", "zone.asc"};
    const std::vector<Case> cases = {
        {"standard output full", "{} > /dev/full", both, 1, "cannot write the results to standard output"},
        // The program starts once the pipe's reader is gone: the loop before
        // it writes until the pipe breaks, so its first write is the one that fails.
        {"standard output a closed pipe", "{ ( while :; do echo; done ); {}; } | true", both, -1, ""},
        {"standard output closed", "{} >&-", {"--surface-grid", "surface.asc", "dem.asc", "zone.asc"}, 1,
         "standard output is closed"},
        {"file size limit", "ulimit -f 1; {}", {"--report", "report.txt", "--surface-grid", "surface.asc", "big.asc",
                                                "big_zone.asc"}, 1,
         "cannot write surface.asc: file size limit reached"},
    };
    std::string big_dem = "ncols 400\nnrows 10\nxllcorner 0\nyllcorner 0\ncellsize 10\n";
    std::string big_zone = big_dem;
    for (int k = 0; k < 4000; ++k) {
        big_dem += std::to_string(1000 + k % 7) + ".123456789" + (k % 400 == 399 ? "\n" : " ");
        big_zone += k % 400 == 0 || k % 400 == 399 || k < 400 || k >= 3600 ? "0 " : "1 ";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchFolder folder;
        make_site(folder);
        folder.write("big.asc", big_dem);
        folder.write("big_zone.asc", big_zone);
        const auto before = folder_contents(folder);
        const Shell run = run_shell(folder, c.shell, c.arguments);
        if (c.exit_code >= 0)
            EXPECT_EQ(run.status, c.exit_code) << run.errors;
        else
            EXPECT_GT(run.status, 128) << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        EXPECT_EQ(folder_contents(folder), before) << "an output was left behind or changed";
    }
}

// The CSV of more zones than one piece of text, which goes to standard
// output in pieces as they are made: a write that fails after some pieces
// are out still fails the run, and what is out is the results' beginning.
TEST(OutputSafety, ResultsOfManyZonesCutShortByAFailedWriteFailTheRun)
{
    const ScratchFolder folder;
    make_site(folder);
    constexpr int side = 120; // 14 400 zones, 1.3 MB of CSV
    const std::string head = "ncols " + std::to_string(side) + "\nnrows " + std::to_string(side)
                           + "\nxllcorner 0\nyllcorner 0\ncellsize 10\n";
    std::string dem = head;
    std::string mask = head;
    for (int k = 0; k < side * side; ++k) {
        const char* const end = k % side == side - 1 ? "\n" : " ";
        dem += std::to_string(1000 + (k * 7919) % 97) + ".25" + end;
        mask += std::to_string(k + 1) + end;
    }
    folder.write("many.asc", dem);
    folder.write("many_zones.asc", mask);
    const Arguments arguments = {"--quiet", "--zones", "--format", "csv", "--surface-grid", "surface.asc",
                                 "many.asc", "many_zones.asc"};
    Shell run = run_shell(folder, "{} > all.csv", arguments);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string all = folder.read("all.csv");
    ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), side * side + 1);
    fs::remove(folder.path("surface.asc"));

    run = run_shell(folder, "ulimit -f 600; {} > cut.csv", arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.errors.ends_with("\norvantis_gauge: cannot write the results to standard output: file size "
                                     "limit reached\n"))
        << run.errors;
    const std::string cut = folder.read("cut.csv");
    EXPECT_GT(cut.size(), 0u);
    EXPECT_LT(cut.size(), all.size());
    EXPECT_EQ(all.compare(0, cut.size(), cut), 0) << "the text out is not the results' beginning";
    EXPECT_FALSE(fs::exists(folder.path("surface.asc"))) << "the surface grid was named";

    run = run_shell(folder, "{} > /dev/full", arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("cannot write the results to standard output"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(folder.path("surface.asc"))) << "the surface grid was named";
}

TEST(OutputSafety, ClosedStandardOutputIsFineWhenTheResultsGoToTheReport)
{
    const ScratchFolder folder;
    make_site(folder);
    const Shell run = run_shell(folder, "{} >&-", {"--report", "new.txt", "dem.asc", "zone.asc"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(folder.read("new.txt").find("Tridimensional surface"), std::string::npos);
}

TEST(OutputSafety, AMissingFolderIsFoundBeforeTheAnalysis)
{
    const ScratchFolder folder;
    make_site(folder);
    // A mask whose area is empty stops the run after the analysis.
    std::string empty = "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10\n";
    for (int k = 0; k < 20; ++k)
        empty += "0 ";
    folder.write("empty.asc", empty);
    for (const std::string option : {"--report", "--surface-grid"}) {
        const ProgramRun run = run_command_line(folder, {option, "missing/out.asc", "dem.asc", "empty.asc"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.errors.find("cannot write missing/out.asc"), std::string::npos) << option << run.errors;
    }
}

// Runs the program as the user nobody, in `folder`; false when this process
// cannot (not root, no setpriv).
bool run_as_nobody(const ScratchFolder& folder, const Arguments& arguments, ProgramRun& run)
{
    if (geteuid() != 0 || std::system("setpriv --version > /dev/null 2>&1") != 0)
        return false;
    run = run_command_line(folder, arguments, "", "", "setpriv --reuid=65534 --regid=65534 --clear-groups ");
    return true;
}

// An output its user could not name at the end is refused before the
// analysis (with a mask of no pixel the analysis would fail instead), as a
// shell's `>` refuses it; nothing is touched. Run as nobody, so root only.
TEST(OutputSafety, AnOutputTheUserMayNotReplaceIsRefusedBeforeTheAnalysis)
{
    struct Case {
        const char* what;
        fs::perms folder_permissions;
        std::string root_file;     // made by root, mode 0644 unless `writable`
        bool writable;
        Arguments outputs;
        std::string said;
    };
    const fs::perms everyone = fs::perms::all;
    const std::vector<Case> cases = {
        {"another user's file the user may not write", everyone, "report.txt", false,
         {"--surface-grid", "mine.asc", "--report", "report.txt"}, "cannot write report.txt: Permission denied"},
        {"another user's file, writable, in a sticky folder", everyone | fs::perms::sticky_bit, "report.txt", true,
         {"--surface-grid", "mine.asc", "--report", "report.txt"},
         "cannot write report.txt: it is another user's, in a folder where only a file's owner may replace it"},
        {"another user's .prj beside an ASCII grid", everyone, "mine.prj", false, {"--surface-grid", "mine.asc"},
         "cannot write mine.asc: mine.prj cannot be replaced (Permission denied)"},
    };
    std::string empty = "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10\n";
    for (int k = 0; k < 20; ++k)
        empty += "0 ";
    for (const Case& c : cases) {
        for (const std::string mask : {"zone.asc", "empty.asc"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + mask);
            const ScratchFolder folder;
            make_site(folder);
            folder.write("empty.asc", empty);
            folder.write("mine.asc", "the user's own earlier grid\n");
            ASSERT_EQ(chown(folder.path("mine.asc").c_str(), 65534, 65534), 0);
            folder.write(c.root_file, "root's file\n");
            fs::permissions(folder.path(c.root_file), c.writable ? fs::perms(0666) : fs::perms(0644));
            fs::permissions(folder.root(), c.folder_permissions);
            const auto before = folder_contents(folder);
            Arguments arguments = c.outputs;
            arguments.insert(arguments.end(), {"dem.asc", mask});
            ProgramRun run;
            if (!run_as_nobody(folder, arguments, run))
                GTEST_SKIP() << "the program cannot be run as another user here (not root, or no setpriv)";
            EXPECT_EQ(run.exit_code, 1) << run.errors;
            EXPECT_EQ(run.errors, "orvantis_gauge: " + c.said + "\n");
            EXPECT_EQ(folder_contents(folder), before);
        }
    }
}

// A name that cannot be taken once the analysis is over (a folder made in
// its place while the results go to standard output, whose reader holds
// them back meanwhile): every output named before it is put back, a file
// named where there was none removed, and nothing is left behind.
TEST(OutputSafety, ANameThatCannotBeTakenAtTheEndPutsBackEveryNameTakenBeforeIt)
{
    const ScratchFolder folder;
    make_site(folder);
    test_support::write_many_zones(folder, 30); // 900 zones: far more text than a pipe holds
    auto expected = folder_contents(folder);
    expected["report.txt"] = "folder";
    const Shell run = run_shell(
        folder, "{} | { dd bs=1 count=1 of=/dev/null 2> /dev/null; rm report.txt; mkdir report.txt; cat > /dev/null; }",
        {"--quiet", "--zones", "--surface-grid", "surface.asc", "--ratio-grid", "ratio.asc", "--report", "report.txt",
         "many.asc", "many_zones.asc"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_TRUE(run.errors.ends_with("orvantis_gauge: cannot write report.txt: Is a directory\n")) << run.errors;
    EXPECT_EQ(folder_contents(folder), expected) << "a name taken was not put back, or a file was left behind";
}

// A file replaced lends the new one its permission bits, as a file written
// over keeps them; a new name has those of the run's umask.
TEST(OutputSafety, AnOutputTakesThePermissionsOfTheFileItReplaces)
{
    const ScratchFolder folder;
    make_site(folder);
    fs::permissions(folder.path("report.txt"), fs::perms(0600));
    fs::permissions(folder.path("surface.asc"), fs::perms(0604));
    const Shell run = run_shell(folder, "umask 027; {}",
                                {"--report", "report.txt", "--surface-grid", "surface.asc", "--ratio-grid",
                                 "ratio.asc", "dem.asc", "zone.asc"});
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const auto& [name, permissions] :
         {std::pair<std::string, unsigned>{"report.txt", 0600}, {"surface.asc", 0604}, {"ratio.asc", 0640}}) {
        EXPECT_FALSE(folder.read(name).starts_with("an earlier")) << name;
        EXPECT_EQ(static_cast<unsigned>(fs::status(folder.path(name)).permissions()), permissions) << name;
    }
}

TEST(OutputSafety, NamesTooLongForATemporarySuffixAreWrittenAndTooLongNamesSaidSo)
{
    const ScratchFolder folder;
    make_site(folder);
    const std::string longest(255 - 4, 'r');
    ProgramRun run = run_command_line(folder, {"--report", longest + ".txt", "dem.asc", "zone.asc"});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_NE(folder.read(longest + ".txt").find("Tridimensional surface"), std::string::npos);

    const auto before = folder_contents(folder);
    run = run_command_line(folder, {"--report", longest + "r.txt", "dem.asc", "zone.asc"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.errors.find(": its name is too long (256 bytes, the folder takes 255 at most)"), std::string::npos)
        << run.errors;
    EXPECT_EQ(folder_contents(folder), before);
}

} // namespace

namespace {

// A name with a line break and an escape sequence is one line on standard
// error, its control bytes escaped.
TEST(OutputSafety, ControlBytesOfNamesAreEscapedOnStandardError)
{
    const ScratchFolder folder;
    make_site(folder);
    const std::string odd = "odd\n\x1b[2J\x7f.asc";
    folder.write(odd, "ncols 5\nnrows 4\nxllcorner 1\nyllcorner 1\ncellsize 0.001\n" + dem_text.substr(dem_text.find("1 2")));
    ProgramRun run = run_command_line(folder, {"--report", "missing/" + odd, "dem.asc", "zone.asc"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors, "orvantis_gauge: cannot write missing/odd\\n\\x1b[2J\\x7f.asc: No such file or directory\n");
    // An input of that name refused.
    run = run_command_line(folder, {odd, "zone.asc"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors.rfind("orvantis_gauge: odd\\n\\x1b[2J\\x7f.asc: ", 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
}

} // namespace

namespace {

// A raw DEM of 2147483647 rows (sparse files of 4 GiB and 2 GiB): the
// chunks are counted in 64 bits and the run starts. It is stopped, at its
// first chunk, by a surface grid that cannot grow beyond 1 KiB, as any run
// whose output fails stops at once.
TEST(OutputSafety, DemOfTheMostRowsRunsAndAFailingGridStopsItAtOnce)
{
    const ScratchFolder folder;
    constexpr std::uintmax_t rows = 2147483647;
    test_support::write_bytes(folder.path("tall_m2.raw"), "");
    test_support::write_bytes(folder.path("tall.raw"), "");
    std::error_code error;
    fs::resize_file(folder.path("tall_m2.raw"), 2 * rows, error);
    fs::resize_file(folder.path("tall.raw"), rows, error);
    if (error)
        GTEST_SKIP() << "no sparse files of 4 GiB here: " << error.message();
    const ProgramRun run =
        run_command_line(folder, {"--pixel-size", "1", "--lines", std::to_string(rows), "--columns", "1",
                                  "--surface-grid", "surface.asc", "tall_m2.raw", "tall.raw"},
                         "ulimit -f 1; ");
    EXPECT_EQ(run.exit_code, 1) << run.errors;
    EXPECT_EQ(run.errors, "orvantis_gauge: cannot write surface.asc: file size limit reached\n");
    for (const auto& entry : fs::directory_iterator(folder.root()))
        EXPECT_NE(entry.path().filename().string().rfind("surface.asc", 0), 0u) << entry.path();
}

} // namespace
