// Platform layer: paths, console input and the key wait (see platform.h).
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <conio.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace platform {

std::string native_path(std::string_view program_path)
{
#ifdef _WIN32
    return std::string(program_path);
#else
    // "c:\" (either case) is the drive root, which stands for the working directory.
    std::string path;
    if (program_path.size() >= 3 && (program_path[0] == 'c' || program_path[0] == 'C')
        && program_path[1] == ':' && program_path[2] == '\\') {
        path = "./";
        program_path.remove_prefix(3);
    }
    for (const char c : program_path)
        path += (c == '\\') ? '/' : c;
    return path;
#endif
}

std::FILE* open_file(const std::string& program_path, const char* mode)
{
    return std::fopen(native_path(program_path).c_str(), mode);
}

long long file_size(const std::string& program_path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(native_path(program_path), error);
    return error ? -1 : static_cast<long long>(size);
}

bool rename_replacing(const std::string& from, const std::string& to, std::string& reason)
{
#ifdef _WIN32
    // A plain rename refuses an existing target on Windows.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
        return true;
    reason = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
#else
    if (std::rename(native_path(from).c_str(), native_path(to).c_str()) == 0)
        return true;
    reason = std::strerror(errno);
    return false;
#endif
}

bool remove_file(const std::string& program_path)
{
    return std::remove(native_path(program_path).c_str()) == 0;
}

bool read_word(std::string& word)
{
    std::fflush(stdout);
    word.clear();
    int c = std::fgetc(stdin);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
        c = std::fgetc(stdin);
    while (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
        word += static_cast<char>(c);
        c = std::fgetc(stdin);
    }
    if (c != EOF)
        std::ungetc(c, stdin);
    return !word.empty();
}

namespace {

#ifdef _WIN32
bool input_is_console()
{
    // _isatty also answers yes for the null device; GetConsoleMode does not.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void read_console_key()
{
    _getch();
}
#else
bool input_is_console()
{
    return isatty(STDIN_FILENO) != 0;
}

// One key, without echo and without waiting for Enter.
void read_console_key()
{
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        std::fgetc(stdin);
        return;
    }
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char key = 0;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}
#endif

} // namespace

void wait_key()
{
    std::fflush(stdout);
    if (input_is_console())
        read_console_key();
    else
        std::fgetc(stdin);
}

} // namespace platform
