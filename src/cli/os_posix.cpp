/*
 * These are the system calls under POSIX: path checks and removals that answer 0 or errno, a byte
 * comparison of two files, terminal queries and the journal file. The journal keeps three offsets
 * in step: size_ ends the lines, capacity_ ends the blanks after them, and window_at_ begins the
 * mapped part. write() calls reserve() only when the blanks run out, then copies the line into the
 * mapping, or hands it to put() where there is none.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/os.h"

namespace quillow::cli {

using sorting::NativeString;

bool name_in_use(const NativeString& path)
{
    struct stat st {};
    // lstat looks at a link itself, so a dangling one counts. An error other than a missing name,
    // such as EACCES, also answers true, since the name is not known to be free.
    return lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

int folder_open_error(const NativeString& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return errno;
    }
    closedir(dir);
    return 0;
}

int remove_file(const NativeString& path)
{
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

std::string describe_removal_error(const NativeString& /*path*/, int code)
{
    return sorting::describe_error(code);
}

int remove_folder(const NativeString& path)
{
    return rmdir(path.c_str()) == 0 ? 0 : errno;
}

bool is_not_empty_error(int code)
{
    // POSIX lets rmdir report a folder with entries by either code.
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
            // Here a has ended or could not be read. Only an end counts as equal, and b must end
            // too: a read of one byte has to return 0.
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

namespace {

// The mapping starts at a multiple of this size (262144 bytes), because mmap takes only offsets
// that are multiples of the page size.
constexpr std::size_t JOURNAL_CHUNK = std::size_t{256} << 10;

} // namespace

JournalFile::JournalFile(const NativeString& path) : path_(path)
{
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        sorting::fail("Cannot write the journal", path, errno);
    }
}

JournalFile::~JournalFile()
{
    if (window_ != nullptr) {
        munmap(window_, capacity_ - window_at_);
    }
    // Nothing more can be reported here: a journal that keeps its blanks
    // reads the same.
    [[maybe_unused]] const int cut = ftruncate(fd_, static_cast<off_t>(size_));
    close(fd_);
}

void JournalFile::put(const char* data, std::size_t count, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(fd_, data + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            sorting::fail("Cannot write the journal", path_, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Room for count more bytes: whole chunks of blanks, written before any
// part of the line, so that a disk that is full fails here and the
// journal ends with its last whole line.
void JournalFile::reserve(std::size_t count)
{
    static const std::vector<char> blanks(JOURNAL_CHUNK, ' ');
    // The member capacity_ changes only after all the new chunks are written, so a put() that
    // throws leaves the old window and offsets in use.
    std::uint64_t capacity = capacity_;
    while (capacity - size_ < count) {
        put(blanks.data(), JOURNAL_CHUNK, capacity);
        capacity += JOURNAL_CHUNK;
    }
    if (window_ != nullptr) {
        munmap(window_, capacity_ - window_at_);
        window_ = nullptr;
    }
    capacity_ = capacity;
    // The mapping starts at the chunk where the lines end. With size_ 262100, capacity_ 262144 and
    // a line of 100 bytes, only 44 blanks are left: one chunk is added, capacity_ becomes 524288
    // and window_at_ is 0, so the line fits in one mapping across the chunk border.
    window_at_ = size_ - size_ % JOURNAL_CHUNK;
    void* window = mmap(nullptr, capacity_ - window_at_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                        static_cast<off_t>(window_at_));
    // Where the file cannot be mapped, each line is written over the blanks.
    window_ = window == MAP_FAILED ? nullptr : static_cast<char*>(window);
}

void JournalFile::write(const std::string& line)
{
    if (capacity_ - size_ < line.size()) {
        reserve(line.size());
    }
    if (window_ != nullptr) {
        std::memcpy(window_ + (size_ - window_at_), line.data(), line.size());
    } else {
        put(line.data(), line.size(), size_);
    }
    size_ += line.size();
}

NativeString journal_folder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative value is passed over in favour of HOME.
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
