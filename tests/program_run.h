// Runs the real program in a scratch folder with a scripted dialogue.
//
// A ScratchFolder is a fresh directory that stands for the drive root: the
// program's c:\images\site1\dem.asc is <folder>/images/site1/dem.asc.
#ifndef ORVANTIS_TESTS_PROGRAM_RUN_H
#define ORVANTIS_TESTS_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

namespace test_support {

// Whether this build runs under AddressSanitizer, which reserves far more
// address space than a memory limit for the program would allow.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif
#else
inline constexpr bool address_sanitizer = false;
#endif

inline std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class ScratchFolder {
public:
    ScratchFolder()
    {
        static std::atomic<int> counter{0};
        root_ = std::filesystem::temp_directory_path()
              / ("orvantis_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& relative) const { return root_ / relative; }
    void write(const std::string& relative, const std::string& bytes) const { write_bytes(path(relative), bytes); }
    std::string read(const std::string& relative) const { return read_bytes(path(relative)); }
    bool exists(const std::string& relative) const { return std::filesystem::exists(path(relative)); }

private:
    std::filesystem::path root_;
};

// Every file under the folder: its kind and, for a regular file, its bytes;
// links by where they lead.
inline std::map<std::string, std::string> folder_contents(const ScratchFolder& folder)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.root())) {
        const std::string name = entry.path().lexically_relative(folder.root()).string();
        if (entry.is_symlink())
            found[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            found[name] = read_bytes(entry.path());
        else
            found[name] = entry.is_directory() ? "folder" : "special";
    }
    return found;
}

struct ProgramRun {
    std::string transcript; // standard output, byte for byte
    std::string errors;     // standard error
    int exit_code = -1;
};

// Runs the program in `folder` with `dialogue` as its standard input; a
// `shell_prefix` (such as "ulimit -v 50000; ") runs before it in the same shell.
inline ProgramRun run_program(const ScratchFolder& folder, const std::string& dialogue,
                              const std::string& program = ORVANTIS_GAUGE_PATH, const std::string& shell_prefix = "")
{
    const auto input = folder.path(".stdin");
    const auto output = folder.path(".stdout");
    const auto errors = folder.path(".stderr");
    write_bytes(input, dialogue);
    const std::string command = shell_prefix + "cd '" + folder.root().string() + "' && '" + program + "' < '" + input.string()
                              + "' > '" + output.string() + "' 2> '" + errors.string() + "'";
    const int status = std::system(command.c_str());
    ProgramRun run;
    run.transcript = read_bytes(output);
    run.errors = read_bytes(errors);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    std::filesystem::remove(errors);
    return run;
}

// The program, run where a grid of more than a few gigabytes cannot be had: an
// attempt at an impossible grid then ends the run at once with "Not enough
// memory" instead of a long wait. Returns the path of a script to run.
inline std::string limited_program(const ScratchFolder& folder)
{
    const std::filesystem::path script = folder.path("limited.sh");
    const std::string limit = address_sanitizer
                                ? "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:"
                                  "max_allocation_size_mb=4096\"\n"
                                : "ulimit -v 4194304\n";
    write_bytes(script, "#!/bin/sh\n" + limit + "exec '" + std::string(ORVANTIS_GAUGE_PATH) + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
}

} // namespace test_support

#endif
