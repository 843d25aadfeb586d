#include <cstdio>
#include <io.h>
#include <windows.h>

#include "cli/os.h"
#include "sorting/file_system.h"

namespace quillow::cli {

int folder_open_error(const sorting::NativeString& folder)
{
    sorting::NativeString pattern = folder;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data;
    const HANDLE find =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        // The root of an empty volume lists nothing, not even "." and "..".
        const int error = static_cast<int>(GetLastError());
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    FindClose(find);
    return 0;
}

bool stderr_is_terminal()
{
    // A real console: _isatty says yes for NUL too.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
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
