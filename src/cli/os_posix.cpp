#include <cerrno>
#include <dirent.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/os.h"

namespace quillow::cli {

int folder_open_error(const sorting::NativeString& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return errno;
    }
    closedir(dir);
    return 0;
}

bool stderr_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

int terminal_columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

} // namespace quillow::cli
