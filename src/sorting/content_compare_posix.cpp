#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sorting/content_compare.h"

namespace quillow::sorting {

namespace {

constexpr std::size_t CHUNK = std::size_t{1} << 16;

// One read of up to size bytes, at offset (pread) or, with offset -1, from
// the current position; -1 on failure. A short read only makes two files
// count as different.
ssize_t read_once(int fd, char* buffer, std::size_t size, off_t offset)
{
    while (true) {
        const ssize_t n = offset < 0 ? read(fd, buffer, size) : pread(fd, buffer, size, offset);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// The chunks compared, one pair for each thread that compares.
thread_local char source_chunk[CHUNK];
thread_local char other_chunk[CHUNK];

} // namespace

struct ContentComparison::State {
    int fd = -1;
    struct stat info {};
    ~State()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

ContentComparison::ContentComparison(std::unique_ptr<State> state) : state_(std::move(state)) {}
ContentComparison::ContentComparison(ContentComparison&&) noexcept = default;
ContentComparison& ContentComparison::operator=(ContentComparison&&) noexcept = default;
ContentComparison::~ContentComparison() = default;

std::optional<ContentComparison> ContentComparison::open(const NativeString& source)
{
    auto state = std::make_unique<State>();
    // Non-blocking, so that a named pipe cannot hold the run.
    state->fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (state->fd < 0 || fstat(state->fd, &state->info) != 0 || !S_ISREG(state->info.st_mode)) {
        return std::nullopt;
    }
    return ContentComparison(std::move(state));
}

ContentComparison::Result ContentComparison::compare(const NativeString& other_path)
{
    State& s = *state_;
    const int fd = ::open(other_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        return errno == ENOENT ? Result::missing : Result::different;
    }
    struct stat info {};
    Result result = Result::different;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (info.st_dev == s.info.st_dev && info.st_ino == s.info.st_ino) {
            result = Result::same_file;
        } else if (info.st_size == s.info.st_size) {
            result = Result::same;
            for (off_t offset = 0;;) {
                const ssize_t mine = read_once(s.fd, source_chunk, CHUNK, offset);
                const ssize_t theirs = read_once(fd, other_chunk, CHUNK, -1);
                if (mine < 0 || mine != theirs ||
                    std::memcmp(source_chunk, other_chunk, static_cast<std::size_t>(mine)) != 0) {
                    result = Result::different;
                    break;
                }
                if (mine == 0) {
                    break; // both ended together
                }
                offset += static_cast<off_t>(mine);
            }
        }
    }
    close(fd);
    return result;
}

} // namespace quillow::sorting
