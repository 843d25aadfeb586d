/*
 * Does the file work of a crash-tolerant journal on Linux: writing journal lines, keeping a
 * 32-byte secret key, and moving, comparing and removing files relative to open folders. A
 * JournalFile fills its file with blanks ahead of need and copies lines over them through a shared
 * mapping, or with pwrite where mapping fails; its destructor cuts the leftover blanks. A
 * HeldFolder is reached by walk, which goes down from "/" one child at a time without following
 * links and keeps one descriptor, so later calls act on that very folder even if its path changes.
 * Removals and renames return 0 or an errno value, while key trouble throws.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "journal/file_ops.h"
#include "journal/proof.h"

namespace quillow::journal {

using sorting::NativeString;

// A name counts as free only when lstat says it is missing or that something on the way is not a
// folder. Other errors, such as EACCES, answer true, so a caller does not take an unreadable place
// for an empty one. lstat does not follow links, so a dangling link is in use too.
bool name_in_use(const NativeString& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Returns 0 or the errno value, which is what describe_removal_error and is_missing_error take.
// unlink removes a link itself, not the file it points to.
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
    // POSIX lets rmdir report a folder that still has entries with either code, so both must be
    // tested.
    return code == ENOTEMPTY || code == EEXIST;
}

// ENOTDIR is not counted here, although name_in_use treats it as a free name.
bool is_missing_error(int code)
{
    return code == ENOENT;
}

// Reads both files in step, up to 65536 bytes at a time, and stops at the first difference. A file
// that cannot be opened or read makes the answer false, so true means that both were read to the
// end. Links are followed here, unlike in HeldFolder::same_content.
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
            // At the end of a, b must be at its end too: a one-byte read that returns 0 proves it.
            // Without this, a file that is a prefix of the other would pass. Two empty files are
            // the same.
            same = na == 0 && read(fb, bb.data(), 1) == 0;
            break;
        }
        ssize_t got = 0;
        // read may return less than was asked for. If a gave 65536 bytes and b first gives 40000,
        // the next turn asks for the other 25536, so that the buffers line up before they are
        // compared.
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

// 262144 bytes. The start of the mapped window is a multiple of this, and mmap takes only offsets
// that are multiples of the page size, so a new value must remain such a multiple.
constexpr std::size_t JOURNAL_CHUNK = std::size_t{256} << 10;

} // namespace

JournalFile::JournalFile(const NativeString& path) : path_(path)
{
    // O_EXCL makes an existing file an error, so a journal is never written over another. O_RDWR
    // is needed although nothing is read: a shared writable mapping requires a descriptor open for
    // both.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        sorting::fail("Cannot write the journal", path, errno);
    }
}

JournalFile::~JournalFile()
{
    if (window_ != nullptr) {
        // The length must be the one that was mapped, which is why reserve changes capacity_,
        // window_at_ and window_ together.
        munmap(window_, capacity_ - window_at_);
    }
    // Nothing more can be reported here: a journal that keeps its blanks
    // reads the same.
    [[maybe_unused]] const int cut = ftruncate(fd_, static_cast<off_t>(size_));
    close(fd_);
}

// Writes the whole range or reports failure: pwrite may write only part, and the loop goes on from
// there. The offset is explicit, so the descriptor's own position plays no part.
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
    // Counted in a local until the blanks are written. If put fails, capacity_ and the old window
    // still describe the file as it was mapped.
    std::uint64_t capacity = capacity_;
    // size_ never exceeds the capacity, so the subtraction cannot wrap. With size_ 262000,
    // capacity 262144 and count 300, only 144 bytes are free, so one chunk is added and the
    // capacity becomes 524288.
    while (capacity - size_ < count) {
        put(blanks.data(), JOURNAL_CHUNK, capacity);
        capacity += JOURNAL_CHUNK;
    }
    if (window_ != nullptr) {
        // Must come before capacity_ and window_at_ change, because they give the length of the
        // old mapping.
        munmap(window_, capacity_ - window_at_);
        window_ = nullptr;
    }
    capacity_ = capacity;
    // Rounds down to the start of the chunk that holds the end of the text. With size_ 300000 the
    // window begins at 262144, and the next line goes 37856 bytes into it. Earlier chunks are no
    // longer mapped.
    window_at_ = size_ - size_ % JOURNAL_CHUNK;
    void* window = mmap(nullptr, capacity_ - window_at_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                        static_cast<off_t>(window_at_));
    // Where the file cannot be mapped, each line is written over the blanks.
    window_ = window == MAP_FAILED ? nullptr : static_cast<char*>(window);
}

// Appends the line, first making sure that keep_free bytes of blanks will remain after it, so that
// a later line of up to that length needs no new disk space. A 200-byte line with keep_free 1000
// asks for 1200 bytes, but size_ grows by only 200.
void JournalFile::write(const std::string& line, std::size_t keep_free)
{
    if (capacity_ - size_ < line.size() + keep_free) {
        reserve(line.size() + keep_free);
    }
    if (window_ != nullptr) {
        // Once copied, the bytes are in the kernel's page cache, so they outlast this process even
        // if it dies right after.
        std::memcpy(window_ + (size_ - window_at_), line.data(), line.size());
    } else {
        put(line.data(), line.size(), size_);
    }
    size_ += line.size();
}

// XDG_STATE_HOME counts only when it is an absolute path; otherwise the folder under HOME is used.
// With neither, the result is empty, and callers must check for that.
NativeString state_folder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return NativeString(state) + "/quillow";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return NativeString(home) + "/.local/state/quillow";
    }
    return {};
}

NativeString journal_folder()
{
    const NativeString state = state_folder();
    // An empty state folder stays empty; adding to it would give "/runs" at the root of the file
    // system.
    return state.empty() ? state : state + "/runs";
}

// getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop goes on
// until the whole buffer is filled. Other errors throw, so a caller never goes on with a partly
// filled key.
void fill_random(std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = getrandom(bytes, count, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw sorting::SortError(std::string("Cannot make a random key: ") + std::strerror(errno));
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

namespace {

[[noreturn]] void key_failure(const NativeString& path, const std::string& why)
{
    throw sorting::SortError("Cannot use the journal's key '" + path + "': " + why);
}

// Made whole under a name of its own, then linked into place: a reader
// never sees half a key, and of two processes making one, one wins.
void make_key(const NativeString& path)
{
    std::error_code ignored;
    // The error can be ignored because a missing folder makes the open below fail, and that is
    // reported.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    // The process id keeps two processes from sharing a draft, and O_EXCL refuses one that already
    // exists.
    const NativeString draft = path + "." + std::to_string(getpid()) + ".new";
    const int fd = open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        key_failure(path, std::strerror(errno));
    }
    std::uint8_t key[32];
    fill_random(key, sizeof key);
    // fsync comes before link, so the key's bytes are on disk before its final name exists.
    const bool written = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && fsync(fd) == 0;
    // Saved at once, since close, link and unlink may each overwrite errno.
    const int write_error = errno;
    close(fd);
    // link fails with EEXIST if the name is taken, where rename would replace the other process's
    // key.
    const bool linked = written && link(draft.c_str(), path.c_str()) == 0;
    const int link_errno = errno;
    // Removes only the draft name; after a successful link the file lives on under path.
    unlink(draft.c_str());
    if (!written) {
        key_failure(path, std::strerror(write_error));
    }
    // EEXIST is no failure: another process made its key first, and read_or_make_key goes on to
    // read that one.
    if (!linked && link_errno != EEXIST) {
        key_failure(path, std::strerror(link_errno));
    }
}

} // namespace

std::array<std::uint8_t, 32> read_or_make_key(const NativeString& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        make_key(path);
        // Reads the file back rather than taking the key just made, so that a process that lost
        // the race uses the winner's key.
        fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        key_failure(path, std::strerror(errno));
    }
    struct stat st {};
    std::array<std::uint8_t, 32> key{};
    // fstat looks at the open descriptor, so the file that is checked is the one that is read,
    // even if the path changes meanwhile.
    const bool looked = fstat(fd, &st) == 0;
    const bool read_whole = looked && read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    close(fd);
    if (!looked || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.size()) || !read_whole) {
        key_failure(path, "it is not a key of Quillow's");
    }
    // A key others can read lets them write journals in our name.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        // The mask covers the group's and others' bits: mode 640 leaves 040 and is refused, while
        // 600 and 400 leave 0 and pass.
        key_failure(path, "others can read or change it (it must be the user's own, mode 600)");
    }
    return key;
}

// The code that walk and child report for a link, so callers can compare without knowing the
// platform.
int link_error()
{
    return ELOOP;
}

int name_taken_error()
{
    return EEXIST;
}

int other_volume_error()
{
    return EXDEV;
}

// Goes down one segment at a time from "/", which must be the first segment. Opening a whole path
// with O_NOFOLLOW would check only its last part; here the flag applies at each step. Folders made
// are added to made, outermost first, and they stay there and on disk if a later step fails.
std::optional<HeldFolder> HeldFolder::walk(const std::vector<NativeString>& segments, bool make_missing,
                                           int* error, std::vector<NativeString>* made)
{
    *error = 0;
    if (segments.empty() || segments.front() != "/") {
        *error = EINVAL;
        return std::nullopt;
    }
    HeldFolder folder;
    folder.fd_ = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folder.text_ = "/";
    if (folder.fd_ < 0) {
        *error = errno;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < segments.size(); ++i) {
        std::optional<HeldFolder> next = folder.child(segments[i], make_missing, error, made);
        if (!next) {
            return std::nullopt;
        }
        // The move closes the parent's descriptor, so only the deepest folder stays open.
        folder = std::move(*next);
    }
    return folder;
}

std::optional<HeldFolder> HeldFolder::child(const NativeString& name, bool make_missing, int* error,
                                            std::vector<NativeString>* made) const
{
    *error = 0;
    HeldFolder folder;
    // Avoids a doubled slash under the root: "/" and "home" give "/home", then "user" gives
    // "/home/user".
    folder.text_ = text_ + (text_ == "/" ? "" : "/") + name;
    folder.fd_ = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd_ < 0 && errno == ENOENT && make_missing) {
        // If another process makes the folder first, mkdirat fails and the name is not listed in
        // made, yet the open below still succeeds. So made holds only what this call created.
        if (mkdirat(fd_, name.c_str(), 0777) == 0 && made != nullptr) {
            made->push_back(folder.text_);
        }
        folder.fd_ = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (folder.fd_ < 0) {
        // O_NOFOLLOW on a link gives ELOOP; a link to a folder with
        // O_DIRECTORY may give ENOTDIR: tell which it was.
        int code = errno;
        struct stat st {};
        if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            code = ELOOP;
        }
        *error = code;
        return std::nullopt;
    }
    return folder;
}

// RENAME_NOREPLACE checks and renames in one step, so a file that appears at the target at the
// last moment is not overwritten; the result is then name_taken_error(). Another file system gives
// other_volume_error().
int HeldFolder::rename_to(const NativeString& name, const HeldFolder& to, const NativeString& to_name) const
{
    return renameat2(fd_, name.c_str(), to.fd_, to_name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// The source is left with -1, so that its destructor does not close the descriptor now owned here.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : text_(std::move(other.text_)), fd_(std::exchange(other.fd_, -1))
{
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        text_ = std::move(other.text_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HeldFolder::~HeldFolder()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

// Tells three cases apart: an identity; nothing with error 0, when the name does not exist; and
// nothing with an errno value, when it could not be looked at. A link is described itself, not its
// target.
std::optional<sorting::FileIdentity> HeldFolder::identity(const NativeString& name, int* error) const
{
    struct stat st {};
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (error != nullptr) {
            *error = errno == ENOENT ? 0 : errno;
        }
        return std::nullopt;
    }
    if (error != nullptr) {
        *error = 0;
    }
    return sorting::FileIdentity{
        static_cast<unsigned long long>(st.st_size),
        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
        static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// Uses ctime, which programs cannot set as they can the modification time. It also moves when only
// the mode or the owner changes.
std::optional<long long> HeldFolder::changed_ns(const NativeString& name) const
{
    struct stat st {};
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
}

// With descriptor 7, "a.txt" becomes "/proc/self/fd/7/a.txt". Such a path works only in this
// process and only while this object holds the folder, so it must not be stored.
NativeString HeldFolder::path_of(const NativeString& name) const
{
    // The kernel takes this through the open folder itself, whatever has
    // happened to its path since.
    return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
}

int HeldFolder::remove_file(const NativeString& name) const
{
    return unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

int HeldFolder::remove_folder(const NativeString& name) const
{
    return unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

namespace {

int open_regular(int folder, const NativeString& name)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a pipe; the type check
    // below then turns it away.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

bool same_bytes(int fa, int fb)
{
    std::vector<char> ba(1 << 16);
    std::vector<char> bb(1 << 16);
    for (;;) {
        const ssize_t na = read(fa, ba.data(), ba.size());
        if (na <= 0) {
            return na == 0 && read(fb, bb.data(), 1) == 0;
        }
        ssize_t got = 0;
        while (got < na) {
            const ssize_t nb = read(fb, bb.data() + got, static_cast<std::size_t>(na - got));
            if (nb <= 0) {
                return false;
            }
            got += nb;
        }
        if (!std::equal(ba.begin(), ba.begin() + na, bb.begin())) {
            return false;
        }
    }
}

// Hashes the size and three parts of up to 65536 bytes: start, middle and end. For 200000 bytes
// they begin at 0, 100000 and 134464. Up to 131072 bytes the parts cover the whole file; in a
// longer one, bytes between them do not count, so equal prints do not prove equal content. A
// negative descriptor gives nothing, which spares callers a check.
std::optional<std::string> fingerprint_fd(int fd)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    const auto size = static_cast<unsigned long long>(st.st_size);
    Sha256 hash;
    hash.update(&size, sizeof size);
    constexpr unsigned long long PART = 64 * 1024;
    std::vector<char> buffer(PART);
    // The test keeps size - PART from wrapping around for short files: 10 bytes give the offsets
    // 0, 5 and 0.
    for (const unsigned long long at : {0ULL, size / 2, size > PART ? size - PART : 0ULL}) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
        if (n < 0) {
            return std::nullopt;
        }
        hash.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return hex_of(hash.finish());
}

// File systems run through FUSE may give a file a new inode number after a remount, so the number
// in an identity cannot be relied on there. If the file system cannot be asked, the answer is
// false.
bool renumbers(int fd)
{
    struct statfs fs {};
    constexpr long FUSE_MAGIC = 0x65735546;
    return fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == FUSE_MAGIC;
}

} // namespace

// Both names must be regular files reached without following a link; otherwise the answer is
// false, just as for differing bytes.
bool HeldFolder::same_content(const NativeString& name, const HeldFolder& other,
                              const NativeString& other_name) const
{
    const int fa = open_regular(fd_, name);
    const int fb = open_regular(other.fd_, other_name);
    const bool same = fa >= 0 && fb >= 0 && same_bytes(fa, fb);
    if (fa >= 0) {
        close(fa);
    }
    if (fb >= 0) {
        close(fb);
    }
    return same;
}

std::optional<std::string> HeldFolder::fingerprint(const NativeString& name) const
{
    const int fd = open_regular(fd_, name);
    std::optional<std::string> print = fingerprint_fd(fd);
    if (fd >= 0) {
        close(fd);
    }
    return print;
}

bool HeldFolder::renumbers_inodes() const
{
    return renumbers(fd_);
}

std::optional<std::string> fingerprint_of(const NativeString& path)
{
    const int fd = open_regular(AT_FDCWD, path);
    std::optional<std::string> print = fingerprint_fd(fd);
    if (fd >= 0) {
        close(fd);
    }
    return print;
}

bool volume_renumbers_inodes(const NativeString& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const bool answer = fd >= 0 && renumbers(fd);
    if (fd >= 0) {
        close(fd);
    }
    return answer;
}

// Nanoseconds since 1970, the same scale as changed_ns and the time in an identity, so they can be
// compared directly.
long long file_system_now_ns()
{
    timespec now{};
#ifdef CLOCK_REALTIME_COARSE
    // The kernel stamps files from its coarse clock, which lags the fine one
    // by up to a tick: the fine one could stand after a file placed at once.
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
    clock_gettime(CLOCK_REALTIME, &now);
#endif
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

unsigned long long process_id()
{
    return static_cast<unsigned long long>(getpid());
}

} // namespace quillow::journal
