#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sorting/copy_progress.h"
#include "sorting/file_system.h"
#include "sorting/paths.h"

namespace quillow::sorting {

namespace {

[[noreturn]] void fail_move(const NativeString& source, const NativeString& target, int code)
{
    throw SortError("Cannot move '" + to_display(source) + "' to '" + to_display(target) +
                    "': " + describe_error(code));
}

bool exists_no_follow(const NativeString& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    // Closes now and reports the error, which for written files can be the
    // first news of a full disk.
    int close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Copies everything from in to out, until end of file; returns the bytes
// copied, or -errno. Tells the moment hook and the copy's listener (of size,
// the file's size) after each chunk.
long long copy_content(int in, int out, const NativeString& out_path, long long size)
{
    enum class Way { range, sendfile, buffer } way = Way::range;
    constexpr std::size_t CHUNK = std::size_t{4} << 20;
    long long total = 0;
    std::vector<char> buffer;
    while (true) {
        ssize_t n = 0;
        if (way == Way::range) {
            n = copy_file_range(in, nullptr, out, nullptr, CHUNK, 0);
            if (n < 0 && total == 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                 errno == EBADF)) {
                way = Way::sendfile;
                continue;
            }
        } else if (way == Way::sendfile) {
            n = sendfile(out, in, nullptr, CHUNK);
            if (n < 0 && total == 0 && (errno == EINVAL || errno == ENOSYS)) {
                way = Way::buffer;
                buffer.resize(std::size_t{1} << 20);
                continue;
            }
        } else {
            n = read(in, buffer.data(), buffer.size());
            if (n > 0) {
                for (ssize_t written = 0; written < n;) {
                    const ssize_t w =
                        write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
                    if (w < 0) {
                        if (errno == EINTR) {
                            continue;
                        }
                        return -errno;
                    }
                    written += w;
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        if (n == 0) {
            return total;
        }
        total += n;
        detail::report_copied(total, size);
        detail::at_moment(detail::Moment::copying, out_path);
    }
}

detail::PlaceWay place_way = detail::PlaceWay::automatic;

bool no_replace_refused(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// What a file system that cannot hold permission bits or set times answers.
bool metadata_refused(int error)
{
    return error == EOPNOTSUPP || error == EPERM || error == ENOSYS;
}

bool links_refused(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

timespec coarse_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

bool before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Equal as far as the file system keeps them: a time in whole seconds (a
// share's, through a client that may also show a finer one it was given)
// is compared by its seconds.
bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && (a.tv_nsec == b.tv_nsec || a.tv_nsec == 0 || b.tv_nsec == 0);
}

// How finely the file system of fd keeps times that are whole seconds:
// 2 s on FAT, else 1 s.
int time_granularity(int fd)
{
    constexpr long FAT = 0x4d44;
    constexpr long EXFAT = 0x2011BAB0;
    struct statfs volume {};
    const bool fat = fstatfs(fd, &volume) == 0 && (volume.f_type == FAT || volume.f_type == EXFAT);
    return fat ? 2 : 1;
}

// stat, asked of the file system itself: FUSE and network clients otherwise
// answer from attributes they keep for a while, and another user's change
// of a file on a share would not be seen.
int stat_afresh(const NativeString& path, struct stat& st)
{
    struct statx now {};
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &now) != 0) {
        return -1;
    }
    st = {};
    st.st_dev = makedev(now.stx_dev_major, now.stx_dev_minor);
    st.st_ino = now.stx_ino;
    st.st_mode = now.stx_mode;
    st.st_size = static_cast<off_t>(now.stx_size);
    st.st_mtim = {now.stx_mtime.tv_sec, now.stx_mtime.tv_nsec};
    st.st_ctim = {now.stx_ctime.tv_sec, now.stx_ctime.tv_nsec};
    return 0;
}

// Whether the first size bytes of two files are the same.
bool same_bytes(int a, int b, long long size)
{
    constexpr std::size_t CHUNK = std::size_t{1} << 20;
    std::vector<char> left(CHUNK);
    std::vector<char> right(CHUNK);
    for (long long at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<long long>(size - at, CHUNK));
        const ssize_t got = pread(a, left.data(), want, at);
        if (got <= 0 || pread(b, right.data(), static_cast<std::size_t>(got), at) != got ||
            std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got)) != 0) {
            return false;
        }
        at += got;
    }
    return true;
}

bool same_state(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

NativeString absolute(const NativeString& path)
{
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    std::error_code error;
    const std::filesystem::path made = std::filesystem::absolute(path, error);
    return error ? path : made.native();
}

// Whether path still names the empty file that claim describes, asked of
// the file system itself: FUSE and network clients otherwise answer from
// attributes they keep for a while.
bool still_own_claim(const NativeString& path, const struct stat& claim)
{
    struct statx now {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
              STATX_TYPE | STATX_INO | STATX_SIZE, &now) != 0) {
        return false;
    }
    return S_ISREG(now.stx_mode) && now.stx_ino == claim.st_ino && now.stx_size == 0 &&
           makedev(now.stx_dev_major, now.stx_dev_minor) == claim.st_dev;
}

// The last resort, for file systems that offer no rename without replacing,
// no hard links and no symbolic links (FAT-family disks through FUSE, many
// network and phone mounts): target is claimed with a new empty file,
// created exclusively, and the file is renamed over that claim, which is
// all the rename can replace. A process killed between the two calls
// leaves that empty file under the real name; the file itself is whole
// beside it, under its own name (the source of a move within the volume)
// or as a hidden temporary (a copy, or a move across volumes, whose source
// is then still in place).
PlaceResult place_by_empty_claim(const NativeString& file, const NativeString& target)
{
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) {
            return PlaceResult::name_taken;
        }
        if (error == ENOENT && exists_no_follow(file)) {
            return PlaceResult::folder_missing;
        }
        fail_move(file, target, error);
    }
    // Its identity as the create answered it: asking the server again
    // would cost a round trip on a share.
    struct statx made {};
    const bool known = statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &made) == 0;
    struct stat claim {};
    claim.st_dev = makedev(made.stx_dev_major, made.stx_dev_minor);
    claim.st_ino = made.stx_ino;
    ::close(fd);
    detail::at_moment(detail::Moment::claimed, target);
    // The rename replaces whatever stands at target: only while that is
    // still our own empty claim, as the server sees it now (not as a cache
    // of its answers does). Another program that wrote to the claim, or put
    // a file of its own there, keeps it, and the next name is tried.
    if (known && !still_own_claim(target, claim)) {
        return PlaceResult::name_taken;
    }
    if (rename(file.c_str(), target.c_str()) == 0) {
        return PlaceResult::done;
    }
    const int error = errno;
    // Take back the claim, but only while it is still our own empty file.
    struct stat now {};
    if (known && lstat(target.c_str(), &now) == 0 && now.st_dev == claim.st_dev &&
        now.st_ino == claim.st_ino && now.st_size == 0) {
        unlink(target.c_str());
    }
    if (error == EXDEV) {
        return PlaceResult::other_volume;
    }
    // A bridge that looks before it renames refuses when another program
    // put a file of its own there in the meantime: that name is taken.
    if (error == EEXIST || error == ENOTEMPTY) {
        return PlaceResult::name_taken;
    }
    fail_move(file, target, error);
}

// Claims target with a symbolic link to what will stand there, then renames
// the file over the claim. Where neither a rename without replacing nor a
// hard link exists, this still never replaces anything but the claim, and a
// process killed between the two steps leaves a link to the complete file
// under the real name, never an empty or partial file. Where links cannot
// be made either, the claim is an empty file.
PlaceResult place_by_claim(const NativeString& file, const NativeString& link_text,
                           const NativeString& target)
{
    if (symlink(link_text.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            return PlaceResult::name_taken;
        }
        if (error == ENOENT && exists_no_follow(file)) {
            return PlaceResult::folder_missing;
        }
        if (links_refused(error)) {
            return place_by_empty_claim(file, target);
        }
        fail_move(file, target, error);
    }
    detail::at_moment(detail::Moment::claimed, target);
    if (rename(file.c_str(), target.c_str()) == 0) {
        return PlaceResult::done;
    }
    const int error = errno;
    unlink(target.c_str()); // our own claim
    if (error == EXDEV) {
        return PlaceResult::other_volume;
    }
    fail_move(file, target, error);
}

// The file now stands under `target` as well: the source name goes. If it
// cannot, the new name is taken back, so the file is never in two places.
PlaceResult drop_source(const NativeString& source, const NativeString& target)
{
    if (unlink(source.c_str()) != 0) {
        const int error = errno;
        unlink(target.c_str());
        fail_move(source, target, error);
    }
    return PlaceResult::done;
}

// What a run learns of a volume once, so that each file on a share does
// not pay a round trip for it again.
struct VolumeFacts {
    bool no_replace_trusted = true; // see volume_facts below
    bool links_refused = false;
    bool times_checked = false;     // whether times set before the close survive it
    bool times_after_close = false; // they do not: set them by path afterwards
};

// The facts of the volume that holds folder; empty when folder cannot be
// looked at (the call that follows tells what is wrong).
VolumeFacts* volume_facts(const NativeString& folder);

bool no_replace_trusted(const NativeString& folder)
{
    const VolumeFacts* facts = volume_facts(folder);
    return facts == nullptr || facts->no_replace_trusted;
}

// Where the rename that cannot replace is not to be trusted: a hard link,
// which the server refuses atomically where it has one, or an exclusive
// claim (a symbolic link is no claim there: the bridge may make it by a
// look and a create).
PlaceResult place_without_trusted_rename(const NativeString& source, const NativeString& target);

PlaceResult link_then_unlink(const NativeString& source, const NativeString& target)
{
    if (link(source.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            return PlaceResult::name_taken;
        }
        if (error == EXDEV) {
            return PlaceResult::other_volume;
        }
        if (error == ENOENT) {
            if (!exists_no_follow(source)) {
                fail_move(source, target, error);
            }
            return PlaceResult::folder_missing;
        }
        if (links_refused(error)) {
            return place_by_claim(source, absolute(source), target);
        }
        fail_move(source, target, error);
    }
    return drop_source(source, target);
}

PlaceResult place_without_trusted_rename(const NativeString& source, const NativeString& target)
{
    VolumeFacts* facts = volume_facts(NativeString(parent_folder<NativeChar>(NATIVE_PATH_RULES, target)));
    if (facts != nullptr && facts->links_refused) {
        return place_by_empty_claim(source, target);
    }
    if (link(source.c_str(), target.c_str()) == 0) {
        return drop_source(source, target);
    }
    const int error = errno;
    if (facts != nullptr && links_refused(error)) {
        facts->links_refused = true;
    }
    switch (error) {
    case EEXIST: return PlaceResult::name_taken;
    case EXDEV: return PlaceResult::other_volume;
    case ENOENT:
        if (!exists_no_follow(source)) {
            fail_move(source, target, error);
        }
        return PlaceResult::folder_missing;
    default: break;
    }
    if (links_refused(error)) {
        return place_by_empty_claim(source, target);
    }
    fail_move(source, target, error);
}

// The type of the file system mounted as device, from this process's
// mount table ("fuse.gvfsd-fuse", "ext4", ...); empty when not found.
std::string mount_type_of(dev_t device)
{
    std::ifstream table("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != wanted) {
            continue;
        }
        // Optional fields end at a lone "-", which the type follows.
        std::string field;
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type;
        return type;
    }
    return {};
}

// Whether a rename that cannot replace, where the file system says it
// did one, really was one. A FUSE bridge may take the flag and answer it
// with a look and a plain rename, which replaces a file that another user
// of a share saves in between: gvfs's does. Other FUSE file systems are
// asked once, in a folder of theirs: one that replaces despite the flag
// is not trusted either. Kernel file systems either do it or refuse it.
bool probe_no_replace(const NativeString& folder)
{
    NativeString names[2];
    bool made = true;
    for (NativeString& name : names) {
        static unsigned long long probe = 0;
        name = join_path<NativeChar>(NATIVE_PATH_RULES, folder,
                                     detail::temporary_name(detail::this_process().process,
                                                            detail::this_process().started,
                                                            1'000'000'000ULL + ++probe));
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            name.clear();
            made = false;
        } else {
            ::close(fd);
        }
    }
    bool trusted = true;
    if (made) {
        trusted = renameat2(AT_FDCWD, names[0].c_str(), AT_FDCWD, names[1].c_str(), RENAME_NOREPLACE) != 0;
    }
    for (const NativeString& name : names) {
        if (!name.empty()) {
            unlink(name.c_str());
        }
    }
    return trusted;
}

VolumeFacts* volume_facts(const NativeString& folder)
{
    // The engine places files from one thread; the lock is for a program
    // that runs several.
    static std::mutex mutex;
    static std::unordered_map<NativeString, dev_t> devices;
    static std::unordered_map<dev_t, VolumeFacts> volumes;
    const std::lock_guard lock(mutex);
    auto known = devices.find(folder);
    if (known == devices.end()) {
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0) {
            return nullptr;
        }
        known = devices.emplace(folder, st.st_dev).first;
    }
    const dev_t device = known->second;
    if (const auto it = volumes.find(device); it != volumes.end()) {
        return &it->second;
    }
    const std::string type = mount_type_of(device);
    VolumeFacts facts;
    if (type == "fuse.gvfsd-fuse") {
        facts.no_replace_trusted = false;
    } else if (type.starts_with("fuse")) {
        facts.no_replace_trusted = probe_no_replace(folder);
    }
    return &volumes.emplace(device, facts).first->second;
}

// A source of a move across volumes is held with a read lease while it is
// copied and until its name is deleted. The kernel refuses the lease while
// any process has the file open for writing, and breaks it when one opens
// the file for writing later; so a program that keeps writing to the file
// after the move cannot lose its writes into a file without a name. The
// break is announced by a signal: our handler gives the lease up at once,
// so the other program's open is not held up (the copy then counts as
// changed). Where no lease can be had (FUSE and network file systems
// refuse them; a file of another user needs a privilege; the program has
// a handler of its own for the signal), only the checks of the file's
// state before and after the copy remain.
constexpr int LEASE_SIGNAL = SIGIO;

void on_lease_break(int, siginfo_t* info, void*)
{
    const int saved = errno;
    if (info != nullptr) {
        fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    }
    errno = saved;
}

bool lease_signal_ready()
{
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(LEASE_SIGNAL, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
            return;
        }
        struct sigaction action {};
        action.sa_sigaction = &on_lease_break;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ready = sigaction(LEASE_SIGNAL, &action, nullptr) == 0;
    });
    return ready;
}

// Whether fd now holds a read lease; fails the move when another program
// has the file open for writing.
bool hold_against_writers(int fd, const NativeString& source)
{
    if (!lease_signal_ready() || fcntl(fd, F_SETSIG, LEASE_SIGNAL) != 0) {
        return false;
    }
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        return true;
    }
    if (errno == EAGAIN) {
        fail_open_for_writing(source);
    }
    return false;
}

} // namespace

bool open_for_writing_elsewhere(const NativeString& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    bool writing = false;
    if (lease_signal_ready() && fcntl(fd, F_SETSIG, LEASE_SIGNAL) == 0) {
        if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
            fcntl(fd, F_SETLEASE, F_UNLCK);
        } else {
            writing = errno == EAGAIN;
        }
    }
    close(fd);
    return writing;
}

namespace {

// The start time of a process in clock ticks since boot, from /proc; 0
// when unknown. (Ticks since boot never change for a running process,
// whatever happens to the clock. After a reboot the same id and start can
// come again, which only keeps a temporary that could have gone.)
unsigned long long start_time_of(unsigned long long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return 0;
    }
    // The name in parentheses may hold anything; fields count after it.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number == 22) {
            return std::stoull(field);
        }
    }
    return 0;
}
} // namespace

NativeString entry_path(const NativeString& folder, NativeView name)
{
    return join_name<NativeChar>(PathRules::posix, folder, name);
}

std::vector<FolderEntry> list_folder(const NativeString& folder)
{
    int error = 0;
    std::optional<std::vector<FolderEntry>> entries = list_folder(folder, error);
    if (!entries) {
        fail("Cannot list folder", folder, error);
    }
    return std::move(*entries);
}

std::optional<std::vector<FolderEntry>> list_folder(const NativeString& folder, int& error)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        error = errno;
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    while (true) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            error = errno;
            closedir(dir);
            if (error != 0) {
                return std::nullopt;
            }
            return entries;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        EntryKind kind = EntryKind::unknown;
        switch (entry->d_type) {
        case DT_REG: kind = EntryKind::file; break;
        case DT_DIR: kind = EntryKind::folder; break;
        case DT_LNK: kind = EntryKind::link; break;
        case DT_UNKNOWN: kind = EntryKind::unknown; break;
        default: kind = EntryKind::other; break;
        }
        entries.push_back({NativeString(name), kind});
    }
}

FollowedKind followed_kind(const NativeString& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return FollowedKind::missing;
    }
    if (S_ISREG(st.st_mode)) {
        return FollowedKind::file;
    }
    return S_ISDIR(st.st_mode) ? FollowedKind::folder : FollowedKind::other;
}

EntryKind entry_kind_of(const NativeString& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return EntryKind::unknown;
    }
    if (S_ISLNK(st.st_mode)) {
        return EntryKind::link;
    }
    if (S_ISREG(st.st_mode)) {
        return EntryKind::file;
    }
    return S_ISDIR(st.st_mode) ? EntryKind::folder : EntryKind::other;
}

namespace {

FileIdentity identity_of(const struct stat& st)
{
    return {static_cast<unsigned long long>(st.st_size),
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
            static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// The file's times through lstat, which for a file that is not a link also
// gives its identity; a link's times are its target's, through stat.
ChangeTime read_file_time(const NativeString& path, bool modified)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {0, errno, std::nullopt};
    }
    std::optional<FileIdentity> identity;
    if (S_ISLNK(st.st_mode)) {
        if (stat(path.c_str(), &st) != 0) {
            return {0, errno, std::nullopt};
        }
    } else {
        identity = identity_of(st);
    }
    return {static_cast<long long>(modified ? st.st_mtim.tv_sec : st.st_ctim.tv_sec), 0, identity};
}

} // namespace

std::optional<FileIdentity> read_identity(const NativeString& path, int* error)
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
    return identity_of(st);
}

std::optional<FileIdentity> followed_identity(const NativeString& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return identity_of(st);
}

ChangeTime read_change_time(const NativeString& path)
{
    return read_file_time(path, false);
}

ChangeTime read_modification_time(const NativeString& path)
{
    return read_file_time(path, true);
}

void make_folders(const NativeString& path, std::vector<NativeString>* made)
{
    if (mkdir(path.c_str(), 0777) == 0) {
        if (made != nullptr) {
            made->push_back(path);
        }
        return;
    }
    int error = errno;
    if (error == ENOENT) {
        const NativeView parent = parent_folder<NativeChar>(NATIVE_PATH_RULES, path);
        if (!parent.empty()) {
            make_folders(NativeString(parent), made);
            if (mkdir(path.c_str(), 0777) == 0) {
                if (made != nullptr) {
                    made->push_back(path);
                }
                return;
            }
            error = errno;
        }
    }
    if (error == EEXIST) {
        if (followed_kind(path) == FollowedKind::folder) {
            return;
        }
    }
    fail("Cannot create folder", path, error);
}

// Gives a temporary of ours a fresh name of ours; 0 or the error.
int rename_temporary(NativeString& temporary, const NativeString& folder, unsigned long long sequence)
{
    NativeString renamed = join_path<NativeChar>(
        NATIVE_PATH_RULES, folder,
        detail::temporary_name(detail::this_process().process, detail::this_process().started, sequence));
    int result = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, renamed.c_str(), RENAME_NOREPLACE);
    if (result != 0 && no_replace_refused(errno)) {
        result = rename(temporary.c_str(), renamed.c_str()); // a name no other program takes
    }
    if (result != 0) {
        return errno;
    }
    temporary = std::move(renamed);
    return 0;
}

struct StagedCopy::State {
    NativeString source;
    NativeString temporary; // empty once placed
    NativeString placed;    // the real name it was given
    Descriptor in{-1};
    bool leased = false;   // in holds a read lease (see hold_against_writers)
    struct stat before {}; // the source when the copy began
    timespec started{};    // the coarse clock just before
    long long copied = 0;
    dev_t copy_device = 0;
    ino_t copy_inode = 0;
    // A copy without a name (O_TMPFILE) until it is linked into place: a
    // process killed meanwhile leaves nothing behind. Its descriptor stays
    // open until then; label names it for the moment hook.
    Descriptor unnamed{-1};
    NativeString label;
    // The copy was compared with the source, byte for byte, once the
    // source's time stamps could tell a later change.
    bool compared = false;

    ~State()
    {
        if (!temporary.empty()) {
            unlink(temporary.c_str());
        }
    }
};

StagedCopy::StagedCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy::~StagedCopy() = default;

std::optional<StagedCopy> StagedCopy::stage(const NativeString& source, const NativeString& folder,
                                            bool flush)
{
    auto state = std::make_unique<State>();
    State& s = *state;
    s.source = source;
    s.started = coarse_now();
    // Non-blocking, so that a named pipe cannot hang the run (it is then
    // refused below as not a regular file); without touching the access
    // time where the owner allows it, so that a copy made again after a
    // change keeps the source's own.
    s.in = Descriptor(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOATIME));
    if (s.in.get() < 0 && errno == EPERM) {
        s.in = Descriptor(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    }
    if (s.in.get() < 0) {
        fail("Cannot open", source, errno);
    }
    if (fstat(s.in.get(), &s.before) != 0) {
        fail("Cannot read", source, errno);
    }
    if (!S_ISREG(s.before.st_mode)) {
        throw SortError("Cannot copy '" + to_display(source) + "': not a regular file");
    }
    if (flush) {
        s.leased = hold_against_writers(s.in.get(), source);
    }

    static unsigned long long sequence = 0;
    Descriptor out(-1);
    if (place_way == detail::PlaceWay::automatic) {
        out = Descriptor(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            const int error = errno;
            if (error == ENOENT) {
                return std::nullopt;
            }
            if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
                fail("Cannot create a file in", folder, error);
            }
        } else {
            s.label = folder + "/(unnamed " + std::to_string(++sequence) + ")";
        }
    }
    while (out.get() < 0) {
        NativeString temporary =
            join_path<NativeChar>(NATIVE_PATH_RULES, folder,
                                  detail::temporary_name(detail::this_process().process,
                                                         detail::this_process().started, ++sequence));
        out = Descriptor(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() >= 0) {
            s.temporary = std::move(temporary);
            s.label = s.temporary;
            break;
        }
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt;
        }
        if (error != EEXIST) {
            fail("Cannot create a file in", folder, error);
        }
    }

    int error = 0;
    s.copied = copy_content(s.in.get(), out.get(), s.label, static_cast<long long>(s.before.st_size));
    struct stat written {};
    const timespec times[2] = {s.before.st_atim, s.before.st_mtim};
    VolumeFacts* const facts = s.temporary.empty() ? nullptr : volume_facts(folder);
    bool bits_refused = false;
    bool times_refused = false;
    if (s.copied < 0) {
        error = static_cast<int>(-s.copied);
    } else if (flush && fstat(out.get(), &written) != 0) {
        error = errno; // a move may have to take its copy back: know it
    } else {
        s.copy_device = written.st_dev;
        s.copy_inode = written.st_ino;
        // Bits and times where the file system takes them: a share that
        // refuses them still keeps the content, which is what is copied.
        if (fchmod(out.get(), s.before.st_mode & 07777) != 0) {
            bits_refused = metadata_refused(errno);
            error = bits_refused ? 0 : errno;
        }
        // A share may date the file when it is closed there: on such a
        // volume a named temporary gets its times once closed.
        if (error == 0 && (facts == nullptr || !facts->times_after_close) &&
            futimens(out.get(), times) != 0) {
            times_refused = metadata_refused(errno);
            error = times_refused ? 0 : errno;
        }
        if (error == 0 && flush && fsync(out.get()) != 0) {
            error = errno;
        }
    }
    if (s.temporary.empty()) {
        s.unnamed = std::move(out);
    } else {
        const int close_error = out.close();
        if (error == 0) {
            error = close_error;
        }
        // Learnt on the first copy into a volume: whether the close kept
        // the times. Where it did not, they are set by path once closed.
        const bool check = error == 0 && !times_refused && facts != nullptr && !facts->times_checked;
        const bool times_by_path = facts == nullptr || facts->times_after_close;
        // A FUSE bridge may close the share's file only some time after our
        // close returned (its release is not waited for), and the share may
        // date the file then, after times we set or looked at. It closes the
        // file at once when its name is renamed: so a new name of our own
        // comes first, and the times are looked at and set after it.
        if (error == 0 && !times_refused && (check || times_by_path)) {
            error = rename_temporary(s.temporary, folder, ++sequence);
            s.label = s.temporary;
        }
        if (check && error == 0) {
            struct stat closed {};
            facts->times_checked = true;
            facts->times_after_close =
                stat_afresh(s.temporary, closed) != 0 || !same_time(closed.st_mtim, s.before.st_mtim);
        }
        if (error == 0 && !times_refused && (facts == nullptr || facts->times_after_close) &&
            utimensat(AT_FDCWD, s.temporary.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            times_refused = metadata_refused(errno);
            error = times_refused ? 0 : errno;
        }
    }
    if (error == 0 && (bits_refused || times_refused)) {
        detail::note_metadata_refused(bits_refused, times_refused);
    }
    if (error != 0) {
        throw SortError("Cannot copy '" + to_display(source) + "' to '" + to_display(folder) +
                        "': " + describe_error(error)); // the temporary goes with the state
    }
    detail::at_moment(detail::Moment::copied, s.label);
    return StagedCopy(std::move(state));
}

StagedCopy::Source StagedCopy::check_source() const
{
    State& s = *state_;
    if (s.leased && fcntl(s.in.get(), F_GETLEASE) != F_RDLCK) {
        return Source::opened_for_writing; // broken, or given up on the break
    }
    // While the path names the very file that was opened, its state is the
    // descriptor's: one call answers both questions.
    struct stat now {};
    if (stat_afresh(s.source, now) != 0 || !same_state(s.before, now) || s.copied != now.st_size) {
        return Source::changed;
    }
    if (s.compared) {
        return Source::unchanged; // its time stamps tell from then on
    }
    // Time stamps move in clock ticks: a change within the tick in which the
    // copy began could leave them as they were. A file system that keeps
    // whole seconds (or two) widens that tick. (A change time later than now
    // is a clock set back, and no help either way.)
    const bool whole_seconds = now.st_mtim.tv_nsec == 0 && now.st_ctim.tv_nsec == 0;
    timespec latest = now.st_ctim;
    latest.tv_sec += whole_seconds ? 2 : 0;
    const timespec ended = coarse_now();
    int granularity = 0;
    if (!before(latest, s.started) && !before(ended, now.st_ctim) && whole_seconds) {
        granularity = time_granularity(s.in.get()); // asked only here: a round trip on a share
        latest.tv_sec = now.st_ctim.tv_sec + granularity;
    }
    if (!before(latest, s.started) && !before(ended, now.st_ctim)) {
        for (int waited = 0; waited < 3000 && !before(latest, coarse_now()); ++waited) {
            const timespec millisecond{0, 1'000'000};
            nanosleep(&millisecond, nullptr);
        }
        // A tick of a clock is soon over, and the file is copied again. A
        // second or two on a share is not: the copy is compared with the
        // file instead, which writes nothing (a change since the tick ended
        // moves the time stamps).
        if (granularity == 0 || !compare_with_copy()) {
            return Source::too_recent;
        }
        if (stat_afresh(s.source, now) != 0 || !same_state(s.before, now) || s.copied != now.st_size) {
            return Source::changed;
        }
        if (!s.compared) {
            return Source::changed;
        }
    }
    return Source::unchanged;
}

bool StagedCopy::compare_with_copy() const
{
    State& s = *state_;
    Descriptor copy(-1);
    if (s.unnamed.get() >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(s.unnamed.get());
        copy = Descriptor(open(self.c_str(), O_RDONLY | O_CLOEXEC));
    } else {
        copy = Descriptor(
            open((s.temporary.empty() ? s.placed : s.temporary).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    }
    struct stat st {};
    if (copy.get() < 0 || fstat(copy.get(), &st) != 0 || st.st_size != s.copied) {
        return false;
    }
    // Opened afresh: a FUSE or network client may serve the old descriptor
    // from pages it read before another user changed the file on the server.
    const Descriptor source(open(s.source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (source.get() < 0 || fstat(source.get(), &st) != 0 || st.st_dev != s.before.st_dev ||
        st.st_ino != s.before.st_ino) {
        return false;
    }
    s.compared = same_bytes(source.get(), copy.get(), s.copied);
    return true;
}

PlaceResult StagedCopy::place(const NativeString& target)
{
    State& s = *state_;
    if (s.unnamed.get() >= 0) {
        // Linking the unnamed file in never replaces anything either.
        const std::string self = "/proc/self/fd/" + std::to_string(s.unnamed.get());
        int result = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
            result = linkat(s.unnamed.get(), "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH);
        }
        if (result != 0) {
            switch (errno) {
            case EEXIST: return PlaceResult::name_taken;
            case ENOENT: return PlaceResult::folder_missing;
            default: fail("Cannot copy to", target, errno);
            }
        }
        s.placed = target;
        s.unnamed.close();
        return PlaceResult::done;
    }
    PlaceResult result = PlaceResult::other_volume;
    const bool trusted =
        place_way != detail::PlaceWay::automatic ||
        no_replace_trusted(NativeString(parent_folder<NativeChar>(NATIVE_PATH_RULES, target)));
    if (place_way == detail::PlaceWay::automatic && trusted) {
        if (renameat2(AT_FDCWD, s.temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            result = PlaceResult::done;
        } else if (errno == EEXIST) {
            return PlaceResult::name_taken;
        } else if (errno == ENOENT) {
            return PlaceResult::folder_missing;
        } else if (!no_replace_refused(errno)) {
            fail("Cannot copy to", target, errno);
        }
    }
    if (result != PlaceResult::done) {
        if (place_way == detail::PlaceWay::claim) {
            const NativeString link_text(last_component<NativeChar>(NATIVE_PATH_RULES, s.temporary));
            result = place_by_claim(s.temporary, link_text, target);
        } else if (place_way == detail::PlaceWay::empty_claim) {
            result = place_by_empty_claim(s.temporary, target);
        } else if (!trusted) {
            result = place_without_trusted_rename(s.temporary, target);
        } else {
            result = link_then_unlink(s.temporary, target);
        }
    }
    if (result == PlaceResult::done) {
        s.placed = target;
        s.temporary.clear();
    }
    return result;
}

namespace {

[[noreturn]] void fail_kept_aside(const NativeString& source, const NativeString& aside)
{
    throw SortError("'" + to_display(last_component<NativeChar>(NATIVE_PATH_RULES, source)) +
                    "' was changed by another program while it was moved and is kept as '" +
                    to_display(aside) + "'");
}

// The source set aside under `aside` is the file that was copied, as it was.
StagedCopy::Source aside_state(const StagedCopy::State& s, const NativeString& aside)
{
    struct stat now {};
    if (lstat(aside.c_str(), &now) != 0 || now.st_dev != s.before.st_dev || now.st_ino != s.before.st_ino) {
        return StagedCopy::Source::changed; // another file had taken the source's name
    }
    if (s.leased && fcntl(s.in.get(), F_GETLEASE) != F_RDLCK) {
        return StagedCopy::Source::opened_for_writing;
    }
    // The rename changed the status time; size and content time tell.
    return now.st_size == s.before.st_size && now.st_size == s.copied &&
                   same_time(now.st_mtim, s.before.st_mtim)
               ? StagedCopy::Source::unchanged
               : StagedCopy::Source::changed;
}

} // namespace

StagedCopy::Source StagedCopy::remove_source()
{
    State& s = *state_;
    // Takes back the copy of what the source no longer is, or rather than
    // leave two.
    const auto take_back = [&s] {
        struct stat st {};
        if (lstat(s.placed.c_str(), &st) == 0 && st.st_dev == s.copy_device && st.st_ino == s.copy_inode) {
            unlink(s.placed.c_str());
        }
    };
    Source state = check_source();
    NativeString aside;
    if (state == Source::unchanged) {
        detail::at_moment(detail::Moment::checked, s.source);
        // No call deletes a file only while it is unchanged: a program that
        // opened the source for writing between the check and an unlink
        // would write into a file without a name. So the source is first
        // renamed aside, where no open by its name finds it, and looked at
        // again there; one that got in meanwhile broke the lease or changed
        // the file, which then goes back under its name.
        try {
            aside = detail::set_aside(s.source);
        } catch (const SortError&) {
            take_back();
            throw;
        }
        if (!aside.empty()) {
            state = aside_state(s, aside);
            if (state != Source::unchanged && !detail::put_back(aside, s.source)) {
                fail_kept_aside(s.source, aside); // both stay
            }
        }
    }
    if (state != Source::unchanged) {
        take_back();
        return state;
    }
    // Where the file system could not set it aside, only the check before remains.
    const NativeString& name = aside.empty() ? s.source : aside;
    if (unlink(name.c_str()) != 0) {
        const int error = errno;
        if (!aside.empty() && !detail::put_back(aside, s.source)) {
            fail_kept_aside(s.source, aside);
        }
        take_back();
        fail_move(s.source, s.placed, error);
    }
    return Source::unchanged;
}

bool same_file(const NativeString& a, const NativeString& b)
{
    struct stat first {};
    struct stat second {};
    return lstat(b.c_str(), &second) == 0 && lstat(a.c_str(), &first) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

void remove_stale_temporaries(const NativeString& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const int dir_fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const NativeView name(entry->d_name);
        if (!is_temporary_name(name)) {
            continue;
        }
        const std::optional<detail::TemporaryOwner> owner = detail::temporary_owner(name);
        struct stat st {};
        if (owner && !detail::still_runs(*owner) &&
            fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            unlinkat(dir_fd, entry->d_name, 0);
        }
    }
    closedir(dir);
}

namespace detail {

unsigned long long link_count(const NativeString& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_nlink) : 0;
}

std::optional<FileIdentity> folder_identity(const NativeString& folder)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return identity_of(st);
}

int remove_name(const NativeString& path)
{
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

TemporaryOwner this_process()
{
    // Taken again in a forked child, which is a process of its own.
    static thread_local TemporaryOwner self;
    const auto pid = static_cast<unsigned long long>(getpid());
    if (self.process != pid) {
        self = {pid, start_time_of(pid)};
    }
    return self;
}

bool still_runs(const TemporaryOwner& owner)
{
    const TemporaryOwner self = this_process();
    if (owner.process == self.process) {
        return owner.started == 0 || owner.started == self.started;
    }
    if (owner.process == 0 || owner.process > 0x7fffffffULL) {
        return true; // not a name of ours; leave it alone
    }
    if (kill(static_cast<pid_t>(owner.process), 0) != 0 && errno == ESRCH) {
        return false;
    }
    // The id is in use. Ids are reused: only the start time tells whether
    // it is still the process that made the temporary. Names without one
    // (and systems without /proc) cannot tell, and are kept.
    const unsigned long long started = start_time_of(owner.process);
    return owner.started == 0 || started == 0 || started == owner.started;
}

void set_place_way(PlaceWay way)
{
    place_way = way;
}

bool is_link(const NativeString& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

PlaceResult move_link(const NativeString& source, const NativeString& target)
{
    struct stat st {};
    if (lstat(source.c_str(), &st) != 0) {
        fail_move(source, target, errno);
    }
    std::string link_text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = readlink(source.c_str(), link_text.data(), link_text.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link_text.size()) {
        fail_move(source, target, n < 0 ? errno : EIO);
    }
    link_text.resize(static_cast<std::size_t>(n));
    if (symlink(link_text.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            return PlaceResult::name_taken;
        }
        if (error == ENOENT) {
            return PlaceResult::folder_missing;
        }
        fail_move(source, target, error);
    }
    return drop_source(source, target);
}

PlaceResult move_over_placeholder(const NativeString& source, const NativeString& target)
{
    const PlaceResult result = place_by_claim(source, absolute(source), target);
    return result == PlaceResult::other_volume ? move_across_volumes(source, target) : result;
}

PlaceResult move_over_empty_claim(const NativeString& source, const NativeString& target)
{
    const PlaceResult result = place_by_empty_claim(source, target);
    return result == PlaceResult::other_volume ? move_across_volumes(source, target) : result;
}

PlaceResult move_by_link(const NativeString& source, const NativeString& target)
{
    const PlaceResult result = link_then_unlink(source, target);
    return result == PlaceResult::other_volume ? move_across_volumes(source, target) : result;
}

PlaceResult rename_no_replace(const NativeString& source, const NativeString& target)
{
    if (place_way == PlaceWay::automatic &&
        !no_replace_trusted(NativeString(parent_folder<NativeChar>(NATIVE_PATH_RULES, target)))) {
        return place_without_trusted_rename(source, target);
    }
    if (place_way == PlaceWay::automatic &&
        renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return PlaceResult::done;
    }
    const int error = place_way == PlaceWay::automatic ? errno : EINVAL;
    if (no_replace_refused(error)) {
        // This file system cannot rename without replacing.
        switch (place_way) {
        case PlaceWay::claim: return place_by_claim(source, absolute(source), target);
        case PlaceWay::empty_claim: return place_by_empty_claim(source, target);
        default: return link_then_unlink(source, target);
        }
    }
    switch (error) {
    case EEXIST: return PlaceResult::name_taken;
    case EXDEV: return PlaceResult::other_volume;
    case ENOENT:
        if (exists_no_follow(source)) {
            return PlaceResult::folder_missing;
        }
        break;
    default: break;
    }
    fail_move(source, target, error);
}

} // namespace detail

} // namespace quillow::sorting
