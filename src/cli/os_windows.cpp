#include <cstdio>
#include <io.h>
#include <windows.h>

#include "cli/os.h"

namespace quillow::cli {

bool stderr_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

int terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 80;
}

} // namespace quillow::cli
