// Runs the real program with arguments, in a scratch folder, standard input
// empty: the command line must never read it.
#ifndef ORVANTIS_TESTS_COMMAND_LINE_RUN_H
#define ORVANTIS_TESTS_COMMAND_LINE_RUN_H

#include "program_run.h"

#include <string>
#include <vector>

namespace test_support {

// A word for the shell, quoted so that it reaches the program as it is.
inline std::string shell_quoted(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs the program with `arguments`; a `shell_prefix` (such as "ulimit -v
// 50000; ") runs before it in the same shell, a `runner` (such as "setpriv
// ... ") runs the program; standard output goes to `output_to` when one is
// given (such as /dev/full), else into the run.
inline ProgramRun run_command_line(const ScratchFolder& folder, const std::vector<std::string>& arguments,
                                   const std::string& shell_prefix = "", const std::string& output_to = "",
                                   const std::string& runner = "")
{
    const auto output = folder.path(".stdout");
    const auto errors = folder.path(".stderr");
    std::string command = shell_prefix + "cd " + shell_quoted(folder.root().string()) + " && " + runner
                        + shell_quoted(ORVANTIS_GAUGE_PATH);
    for (const std::string& argument : arguments)
        command += " " + shell_quoted(argument);
    command += " < /dev/null > " + shell_quoted(output_to.empty() ? output.string() : output_to) + " 2> "
             + shell_quoted(errors.string());
    const int status = std::system(command.c_str());
    ProgramRun run;
    run.transcript = read_bytes(output);
    run.errors = read_bytes(errors);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(output);
    std::filesystem::remove(errors);
    return run;
}

// A DEM and a mask of `side` x `side` cells of 10 m, every cell a zone of
// its own (1 to side^2), written as many.asc and many_zones.asc: the results
// of a few hundred zones take more text than a pipe holds.
inline void write_many_zones(const ScratchFolder& folder, int side)
{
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
}

} // namespace test_support

#endif
