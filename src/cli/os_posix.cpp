#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/os.h"

namespace quillow::cli {

using sorting::NativeString;

std::optional<FileFacts> read_facts(const NativeString& path, int* error)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (error != nullptr) {
            *error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        }
        return std::nullopt;
    }
    if (error != nullptr) {
        *error = 0;
    }
    return FileFacts{static_cast<unsigned long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                     static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

bool name_in_use(const NativeString& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

int remove_file(const NativeString& path)
{
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

int remove_folder(const NativeString& path)
{
    return rmdir(path.c_str()) == 0 ? 0 : errno;
}

bool is_not_empty_error(int code)
{
    return code == ENOTEMPTY || code == EEXIST;
}

bool is_missing_error(int code)
{
    return code == ENOENT;
}

bool same_content(const NativeString& a, const NativeString& b)
{
    const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba(1 << 16);
    std::vector<char> bb(1 << 16);
    while (same) {
        const ssize_t na = read(fa, ba.data(), ba.size());
        if (na <= 0) {
            same = na == 0 && read(fb, bb.data(), 1) == 0;
            break;
        }
        ssize_t got = 0;
        while (got < na) {
            const ssize_t nb = read(fb, bb.data() + got, static_cast<std::size_t>(na - got));
            if (nb <= 0) {
                break;
            }
            got += nb;
        }
        same = got == na && std::equal(ba.begin(), ba.begin() + na, bb.begin());
    }
    if (fa >= 0) {
        close(fa);
    }
    if (fb >= 0) {
        close(fb);
    }
    return same;
}

JournalFile::JournalFile(const NativeString& path) : path_(path)
{
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        sorting::fail("Cannot write the journal", path, errno);
    }
}

JournalFile::~JournalFile()
{
    close(fd_);
}

void JournalFile::write(const std::string& line)
{
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            sorting::fail("Cannot write the journal", path_, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

NativeString journal_folder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return NativeString(state) + "/quillow/runs";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return NativeString(home) + "/.local/state/quillow/runs";
    }
    return {};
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

unsigned long long process_id()
{
    return static_cast<unsigned long long>(getpid());
}

} // namespace quillow::cli
