// The report and the run's own files under hostile conditions: runs at the
// same time on one DEM, links planted beside it, closed standard streams and
// signals at any moment. The real program runs as a child process.
#include "platform.h"
#include "program_run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using test_support::ProgramRun;
using test_support::run_program;
using test_support::ScratchFolder;
namespace tx = transcript;

namespace {

// Relative to the scratch folder, and joined to file names by plain concatenation, so the trailing
// slash has to stay. The dialogues reach this folder by answering "site1".
const std::string site = "images/site1/";
const std::string report_name = site + "dem_surf_info.txt";
// Both masks are laid over the same 5 by 5 DEM: this one marks the nine cells of rows and columns
// 1 to 3, counted from 0, and the next one the four cells of rows and columns 1 to 2.
const std::string block_mask = "0 0 0 0 0\n0 1 1 1 0\n0 1 1 1 0\n0 1 1 1 0\n0 0 0 0 0\n";
const std::string corner_mask = "0 0 0 0 0\n0 1 1 0 0\n0 1 1 0 0\n0 0 0 0 0\n0 0 0 0 0\n";

void lay_out_site(const ScratchFolder& folder)
{
    folder.write(site + "dem.asc", tx::ascii_grid(5, 5, "2", tx::uniform_values(5, 5, "1")));
    folder.write(site + "zone.asc", tx::ascii_grid(5, 5, "2", block_mask));
    folder.write(site + "corner.asc", tx::ascii_grid(5, 5, "2", corner_mask));
}

// Lists names in the site folder itself, not below it, by their last extension, so
// "dem_surf_info.txt.tmp" counts as well. A directory iterator promises no order, so callers
// compare the count or test for an empty list.
std::vector<std::string> temporary_files(const ScratchFolder& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path(site)))
        if (entry.path().extension() == ".tmp")
            found.push_back(entry.path().filename().string());
    return found;
}

// The program running in `folder`, its standard input a pipe fed by the
// test, its standard output a file.
class Child {
public:
    // The paths become strings before the fork, which leaves the child nothing but system calls
    // between fork and exec. Its standard error stays that of the test.
    Child(const ScratchFolder& folder, const std::string& output_name)
    {
        int ends[2];
        if (pipe(ends) != 0)
            throw std::runtime_error("pipe");
        const std::string output = folder.path(output_name).string();
        const std::string root = folder.root().string();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(ends[0], 0);
            close(ends[0]);
            // The child must drop its copy of the write end: while it held one itself, its own
            // standard input could not come to an end.
            close(ends[1]);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            // _exit rather than exit, so that a failed child does not run the test program's exit
            // handlers or flush output buffers copied by the fork. 127 is the code shells use for
            // a command that could not be run.
            if (chdir(root.c_str()) != 0)
                _exit(127);
            execl(ORVANTIS_GAUGE_PATH, ORVANTIS_GAUGE_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[0]);
        input_ = ends[1];
    }
    ~Child()
    {
        if (input_ >= 0)
            close(input_);
        // A failed fork leaves pid_ at -1, and kill(-1, ...) would signal every process the user
        // may signal. A child already waited for is skipped too, because its number may by then
        // belong to another process.
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same descriptor and kill the same child a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void type(const std::string& answers) const
    {
        // The answers are a few bytes, well within a pipe's capacity, so one write takes them
        // whole. A failed ASSERT returns from this method alone; the test that called it goes on.
        ASSERT_EQ(write(input_, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    }
    void close_input()
    {
        close(input_);
        // Tells the destructor that the descriptor is closed; its number may already stand for
        // another open file.
        input_ = -1;
    }
    void signal(int number) const { kill(pid_, number); }
    int wait_status()
    {
        // Hands back the raw status, to be read with WIFEXITED, WIFSIGNALED and their partners.
        // The wait has no time limit, and it reaps the child, which waited_ records for the
        // destructor.
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool waited_ = false;
};

// Waits up to five seconds for `ready`.
template <typename Ready>
bool eventually(Ready ready)
{
    // Up to 5000 checks with a pause of 1 ms after each that fails; the time spent in `ready`
    // comes on top. Running out gives false, so each caller decides whether to go on.
    for (int k = 0; k < 5000; ++k) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

TEST(ReportSafety, TwoRunsAtOnceOnOneDemBothEndWithOneWholeReport)
{
    ScratchFolder folder;
    lay_out_site(folder);
    Child first(folder, "first.out");
    Child second(folder, "second.out");
    // Both runs hold their temporary reports at the mask question.
    first.type("site1\ndem\n0\n");
    second.type("site1\ndem\n0\n");
    // The mask answers are held back until both temporary files are there, which proves that the
    // runs overlap and that each has a file name of its own.
    EXPECT_TRUE(eventually([&] { return temporary_files(folder).size() == 2; }));
    first.type("zone\n2\n");
    second.type("corner\n2\n");
    first.close_input();
    second.close_input();
    const int first_status = first.wait_status();
    const int second_status = second.wait_status();
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
    EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);

    // Each run's own report, as a run alone writes it.
    ScratchFolder alone;
    lay_out_site(alone);
    ASSERT_EQ(run_program(alone, "site1\ndem\n0\nzone\n2\n").exit_code, 0);
    // Read before the next run in this folder, which puts its own report under the same name.
    const std::string block_report = alone.read(report_name);
    ASSERT_EQ(run_program(alone, "site1\ndem\n0\ncorner\n2\n").exit_code, 0);
    const std::string corner_report = alone.read(report_name);
    const std::string report = folder.read(report_name);
    // Which run renames its report last is not fixed, so either report will do. A mixture of the
    // two, or a part of one, equals neither.
    EXPECT_TRUE(report == block_report || report == corner_report) << report;
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
}

TEST(ReportSafety, LinksAndFoldersAtTheFormerTemporaryNameAreNeverFollowed)
{
    ScratchFolder folder;
    lay_out_site(folder);
    folder.write("victim.txt", "not to be touched\n");
    // Opening this fixed name for writing would follow the link and overwrite victim.txt.
    std::filesystem::create_symlink(folder.path("victim.txt"), folder.path(report_name + ".tmp"));
    const std::string dialogue = "site1\ndem\n0\nzone\n2\n";
    // A run that stops early, then a complete one.
    EXPECT_EQ(run_program(folder, "site1\ndem\n0\nnone\n2\n").exit_code, 1);
    EXPECT_EQ(run_program(folder, dialogue).exit_code, 0);
    EXPECT_EQ(folder.read("victim.txt"), "not to be touched\n");
    // The link itself must outlast both runs as well: neither a new temporary file nor the cleanup
    // after the early stop may take its place or remove it.
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path(report_name + ".tmp")));
    EXPECT_NE(folder.read(report_name).find("PROGRAM ORVANTIS_GAUGE"), std::string::npos);
}

// The report takes its name by a rename, which replaces whatever file has
// that name: an input of that name, or read through a link to it, stops the
// run, every file as it was. A link of that name is replaced itself, and a
// hard link leaves the file's other names as they were.
TEST(ReportSafety, TheReportNeverReplacesAnInputOfTheRun)
{
    // One byte for each cell, row after row: cell (row, column) is byte row * 5 + column, so row
    // 1, columns 1 to 3 gives 6, 7 and 8. The marked cells are those of block_mask.
    std::string mask_bytes(25, '\0');
    for (const int pixel : {6, 7, 8, 11, 12, 13, 16, 17, 18})
        mask_bytes[static_cast<std::size_t>(pixel)] = '\1';
    const std::string descriptor = "5\n5\n1\n0\n255\n2\n";
    // The report's path as the program spells it in its messages; in the scratch folder the same
    // file is report_name.
    const std::string report_place = "c:\\images\\site1\\dem_surf_info.txt";
    // lay_out adds to the files of lay_out_site or moves them, and runs before the folder's
    // contents are recorded.
    struct Case {
        const char* what;
        std::function<void(const ScratchFolder&)> lay_out;
        std::string dialogue;
        std::string replaced; // what the stop names; empty: the run completes
    };
    const auto link = [](const ScratchFolder& folder, const std::string& name, const std::string& target) {
        // The target is stored as given. A bare file name is therefore looked up from the link's
        // own folder, the site folder.
        std::filesystem::create_symlink(target, folder.path(site + name));
    };
    // The raw masks are answered with format 0 and the ASCII ones with 2. In the second case no
    // descriptor exists yet, so its dialogue carries three more answers; the stop must come
    // without that descriptor having been written.
    const std::vector<Case> cases = {
        {"a raw mask's descriptor of the report's name",
         [&](const ScratchFolder& folder) {
             folder.write(site + "dem_surf_info.raw", mask_bytes);
             // The descriptor of a raw mask has the mask's name with .txt, so a mask called
             // dem_surf_info has its descriptor exactly where the report is to go.
             folder.write(report_name, descriptor);
         },
         "site1\ndem\n0\ndem_surf_info\n0\n", "the mask's descriptor " + report_place},
        {"a raw mask's descriptor to be written under the report's name",
         [&](const ScratchFolder& folder) { folder.write(site + "dem_surf_info.raw", mask_bytes); },
         "site1\ndem\n0\ndem_surf_info\n0\n5\n5\n2\n", "the mask's descriptor " + report_place},
        {"a raw mask's descriptor read through a link to the report's name",
         [&](const ScratchFolder& folder) {
             folder.write(site + "block.raw", mask_bytes);
             folder.write(report_name, descriptor);
             // Here the names differ, block.txt against dem_surf_info.txt, so comparing names
             // would miss the clash; the link has to be followed to find it.
             link(folder, "block.txt", "dem_surf_info.txt");
         },
         "site1\ndem\n0\nblock\n0\n", "the mask's descriptor c:\\images\\site1\\block.txt"},
        {"a mask read through a link to the report's name",
         [&](const ScratchFolder& folder) {
             folder.write(report_name, tx::ascii_grid(5, 5, "2", block_mask));
             link(folder, "linked.asc", "dem_surf_info.txt");
         },
         "site1\ndem\n0\nlinked\n2\n", "the mask c:\\images\\site1\\linked.asc"},
        {"a DEM read through a link to the report's name",
         [&](const ScratchFolder& folder) {
             // The DEM's bytes move to the report's name, and dem.asc becomes a link to them. The
             // dialogue still asks for "dem".
             std::filesystem::rename(folder.path(site + "dem.asc"), folder.path(report_name));
             link(folder, "dem.asc", "dem_surf_info.txt");
         },
         "site1\ndem\n0\nzone\n2\n", "the DEM c:\\images\\site1\\dem.asc"},
        {"a link of the report's name to the DEM",
         [&](const ScratchFolder& folder) { link(folder, "dem_surf_info.txt", "dem.asc"); },
         "site1\ndem\n0\nzone\n2\n", ""},
        {"a hard link of the report's name to the mask's descriptor",
         [&](const ScratchFolder& folder) {
             folder.write(site + "block.raw", mask_bytes);
             folder.write(site + "block.txt", descriptor);
             // Two names for one file. The rename takes away one of them, and the bytes stay
             // reachable as block.txt, so this run may complete.
             std::filesystem::create_hard_link(folder.path(site + "block.txt"), folder.path(report_name));
         },
         "site1\ndem\n0\nblock\n0\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        lay_out_site(folder);
        c.lay_out(folder);
        auto before = test_support::folder_contents(folder);
        const ProgramRun run = run_program(folder, c.dialogue);
        if (c.replaced.empty()) {
            EXPECT_EQ(run.exit_code, 0) << run.transcript;
            // A report written through the link would have left the link standing and overwritten
            // the DEM.
            EXPECT_FALSE(std::filesystem::is_symlink(folder.path(report_name)));
            EXPECT_NE(folder.read(report_name).find("PROGRAM ORVANTIS_GAUGE"), std::string::npos);
            auto after = test_support::folder_contents(folder);
            // The report's own entry is meant to change and is taken out of both maps. What
            // remains must match byte for byte, so a changed input or a leftover temporary file
            // shows up as a difference.
            before.erase(report_name);
            after.erase(report_name);
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(run.exit_code, 1);
        // The message must be the last thing printed. For the DEM case it ends "it would replace
        // the DEM c:\images\site1\dem.asc."
        EXPECT_TRUE(run.transcript.ends_with("\n\tThe report file " + report_place
                                             + " cannot be written: it would replace " + c.replaced + ".\n"))
            << run.transcript;
        EXPECT_EQ(test_support::folder_contents(folder), before);
    }
}

TEST(ReportSafety, ClosedStandardStreamsAreNeverTakenForTheReport)
{
    ScratchFolder folder;
    lay_out_site(folder);
    ScratchFolder reference;
    lay_out_site(reference);
    const std::string dialogue = "site1\ndem\n0\nzone\n2\n";
    ASSERT_EQ(run_program(reference, dialogue).exit_code, 0);
    folder.write("answers", dialogue);
    // A newly opened file gets the lowest free descriptor. With descriptor 1 closed, the report
    // could become standard output and receive the transcript; with 2 closed as well, it could
    // receive the error messages.
    for (const std::string closing : {">&-", ">&- 2>&-"}) {
        const std::string command = "cd '" + folder.root().string() + "' && '" + ORVANTIS_GAUGE_PATH
                                  + "' < answers " + closing;
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << closing;
        // The reference comes from a run with its streams open, so a single stray line of the
        // dialogue in the report makes the two differ.
        EXPECT_EQ(folder.read(report_name), reference.read(report_name)) << closing;
    }
    // Standard input closed: the dialogue meets the end of its input.
    const std::string command = "cd '" + folder.root().string() + "' && '" + ORVANTIS_GAUGE_PATH + "' <&- > out";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(folder.read("out").find(tx::end_of_input), std::string::npos);
}

TEST(ReportSafety, SignalsAtAQuestionRemoveTheTemporaryReportAndEndWithTheSignal)
{
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(number);
        ScratchFolder folder;
        lay_out_site(folder);
        folder.write(report_name, "an earlier report\n");
        // The input pipe stays open throughout, so the program waits at the mask question and the
        // signal, not the end of its input, is what ends it.
        Child run(folder, "out");
        run.type("site1\ndem\n0\n");
        EXPECT_TRUE(eventually([&] { return temporary_files(folder).size() == 1; }));
        run.signal(number);
        const int status = run.wait_status();
        // Holds only if the signal itself ended the process. A program that cleaned up and then
        // exited with a code such as 128 + number would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number);
        EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
        EXPECT_EQ(folder.read(report_name), "an earlier report\n");
    }
}

TEST(ReportSafety, SignalInTheMiddleOfALargeRunRemovesTheTemporaryReport)
{
    ScratchFolder folder;
    // Large enough to keep the program reading for a while: a row is 3000 digits, 2999 spaces and
    // a line end, 6000 bytes, so each of the two grids holds 18,000,000 bytes of values.
    constexpr int side = 3000;
    std::string row;
    for (int j = 0; j < side; ++j)
        row += j ? " 7" : "7";
    row += '\n';
    std::string values;
    values.reserve(row.size() * side);
    for (int i = 0; i < side; ++i)
        values += row;
    folder.write(site + "dem.asc", tx::ascii_grid(side, side, "2", values));
    folder.write(site + "zone.asc", tx::ascii_grid(side, side, "2", values));
    folder.write(report_name, "an earlier report\n");
    Child run(folder, "out");
    run.type("site1\ndem\n0\nzone\n2\n");
    run.close_input();
    // ASSERT, because the steps below mean nothing without a run that is under way.
    ASSERT_TRUE(eventually([&] { return temporary_files(folder).size() == 1; }));
    // Held still in the middle of its reading, then stopped.
    run.signal(SIGSTOP);
    ASSERT_EQ(temporary_files(folder).size(), 1u) << "the run was over before it could be stopped";
    // SIGINT stays pending while the process is stopped and takes effect once SIGCONT lets it go
    // on, so the interruption falls within the run just checked.
    run.signal(SIGINT);
    run.signal(SIGCONT);
    const int status = run.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
    EXPECT_EQ(folder.read(report_name), "an earlier report\n");
}

// The command line writes a report and a surface grid: a signal while both
// are under their temporary names removes both, and one renamed before the
// signal stays.
TEST(ReportSafety, ASignalRemovesEveryTemporaryFileOfTheRun)
{
    ScratchFolder folder;
    folder.write(site + "kept.txt", "");
    const std::string place = folder.path(site).string();
    // The platform functions are called directly, in a forked child, so that their signal handling
    // and the final SIGTERM do not touch the test process.
    const pid_t pid = fork();
    if (pid == 0) {
        platform::stop_on_signals();
        std::string report;
        std::string grid;
        std::string kept;
        // Each call stores the name it chose in its last argument; the rename below needs the one
        // in `kept`.
        std::FILE* const files[3] = {platform::create_temporary_file(place + "report.txt", ".tmp", report),
                                     platform::create_temporary_file(place + "grid.asc", ".tmp", grid),
                                     platform::create_temporary_file(place + "kept.txt", ".tmp", kept)};
        // The exit codes 10, 11 and 12 tell which step went wrong. The parent prints the raw
        // status, in which Linux keeps the code in the second byte: 10 appears as 2560.
        for (std::FILE* const file : files)
            if (file == nullptr || std::fclose(file) != 0)
                _exit(10);
        {
            // Stop signals wait while names change: the signal below comes after.
            std::string reason;
            platform::NameChanges changes;
            if (!changes.rename(kept, place + "kept.txt", reason))
                _exit(11);
            changes.commit();
        }
        // After the rename the temporary name no longer belongs to this run, so it is taken off
        // the list before the signal arrives.
        platform::forget_temporary_file(kept);
        std::raise(SIGTERM);
        // Reached only if raise returns, that is, if SIGTERM did not end the process.
        _exit(12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(folder.path(site + "kept.txt")));
}

// The dialogue's report and the command line's outputs are written through
// one platform::TemporaryFile: gone before its rename it leaves the earlier
// file as it was; renamed, it is the file, which its end leaves in place.
TEST(ReportSafety, ATemporaryFileTakesItsNameOnlyWhenWhole)
{
    ScratchFolder folder;
    folder.write(site + "kept.txt", "earlier\n");
    const std::string kept = folder.path(site + "kept.txt").string();
    {
        platform::TemporaryFile abandoned;
        ASSERT_TRUE(abandoned.create(kept, ".tmp"));
        // Neither closed nor renamed: the end of this block alone has to discard the half-written
        // file.
        std::fputs("half\n", abandoned.get());
    }
    EXPECT_EQ(folder.read(site + "kept.txt"), "earlier\n");
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
    {
        platform::TemporaryFile whole;
        ASSERT_TRUE(whole.create(kept, ".tmp"));
        std::fputs("whole\n", whole.get());
        // Closing comes before the rename, so that buffered text is written out and a failed write
        // is noticed while the earlier file still has its name.
        ASSERT_TRUE(whole.close());
        std::string reason;
        ASSERT_TRUE(whole.rename_to(kept, reason)) << reason;
    }
    EXPECT_EQ(folder.read(site + "kept.txt"), "whole\n");
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
}

TEST(ReportSafety, SignalsOfAClosedPipeEndTheRunWithoutItsTemporaryReport)
{
    ScratchFolder folder;
    lay_out_site(folder);
    // The reader takes the transcript up to the format menu, printed once the
    // temporary report exists, and is gone before the format is answered:
    // the answers wait until it has closed the pipe and said so (gone).
    const std::size_t wanted = (tx::banner() + tx::folder_question + tx::dem_question).size() + 1;
    // Opening a FIFO blocks until its other end is opened too, which makes `gone` the meeting
    // point: the last answers follow only after `exec 0<&-` has closed the reader's end. The
    // timeout keeps the reader from hanging if nobody opens the FIFO. `$?` is the status of the
    // program, the last command of the inner pipeline.
    const std::string command = "cd '" + folder.root().string() + "' && mkfifo gone && { { printf 'site1\\ndem\\n'; "
                              + "read answer < gone; printf '0\\nzone\\n2\\n'; } | '" + ORVANTIS_GAUGE_PATH
                              + "'; echo $? > status; } | { head -c " + std::to_string(wanted)
                              + " > /dev/null; exec 0<&-; timeout 20 sh -c 'echo > gone'; }";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // A shell reports death by a signal as 128 plus its number; SIGPIPE is 13 on Linux, so the
    // file holds 141.
    EXPECT_EQ(folder.read("status"), std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
}

TEST(ReportSafety, CtrlCAtTheKeyWaitPutsTheTerminalBack)
{
    ScratchFolder folder;
    lay_out_site(folder);
    int terminal = -1;
    int console = -1;
    ASSERT_EQ(openpty(&terminal, &console, nullptr, nullptr, nullptr), 0);
    const std::string root = folder.root().string();
    const pid_t pid = fork();
    if (pid == 0) {
        // A process can take a controlling terminal only as leader of a session that has none.
        // Without these two calls the interrupt character would not reach the program as SIGINT.
        setsid();
        ioctl(console, TIOCSCTTY, 0);
        dup2(console, 0);
        dup2(console, 1);
        dup2(console, 2);
        close(terminal);
        if (chdir(root.c_str()) != 0)
            _exit(127);
        execl(ORVANTIS_GAUGE_PATH, ORVANTIS_GAUGE_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    termios found{};
    // Taken before the answers are sent, while the program cannot yet have come to its key wait,
    // so these are the settings to be restored.
    tcgetattr(console, &found);
    const std::string answers = "site1\ndem\n0\nzone\n2\n";
    ASSERT_EQ(write(terminal, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    // Reads the console until the key wait has turned echo off.
    const int flags = fcntl(terminal, F_GETFL);
    // Without O_NONBLOCK the read below would block as soon as the output ran dry, and the
    // settings would not be looked at.
    fcntl(terminal, F_SETFL, flags | O_NONBLOCK);
    const bool waiting = eventually([&] {
        char drained[4096];
        // Drains the output on each check, since a full terminal buffer would block the program
        // before it came to the key wait.
        while (read(terminal, drained, sizeof drained) > 0) {
        }
        termios now{};
        tcgetattr(console, &now);
        return (now.c_lflag & ECHO) == 0;
    });
    EXPECT_TRUE(waiting);
    // The terminal's own interrupt character, normally byte 3. The terminal driver turns it into
    // SIGINT for the foreground process group, as it does for a key pressed by a user.
    const char interrupt = static_cast<char>(found.c_cc[VINTR]);
    ASSERT_EQ(write(terminal, &interrupt, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    termios after{};
    // The settings can still be read after the program's end because the test has kept its own
    // descriptor of the console open.
    tcgetattr(console, &after);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), found.c_lflag & (ECHO | ICANON));
    close(terminal);
    close(console);
}
