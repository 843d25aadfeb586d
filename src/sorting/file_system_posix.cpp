#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Copies everything from in to out; returns the bytes copied, or -errno.
long long copy_content(int in, int out)
{
    enum class Way { range, sendfile, buffer } way = Way::range;
    constexpr std::size_t CHUNK = std::size_t{1} << 30;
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
    }
}

} // namespace

std::vector<FolderEntry> list_folder(const NativeString& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        fail("Cannot list folder", folder, errno);
    }
    std::vector<FolderEntry> entries;
    while (true) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            const int error = errno;
            closedir(dir);
            if (error != 0) {
                fail("Cannot list folder", folder, error);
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

ChangeTime read_change_time(const NativeString& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return {0, errno};
    }
    return {static_cast<long long>(st.st_ctim.tv_sec), 0};
}

void make_folders(const NativeString& path)
{
    if (mkdir(path.c_str(), 0777) == 0) {
        return;
    }
    int error = errno;
    if (error == ENOENT) {
        const NativeView parent = parent_folder<NativeChar>(NATIVE_PATH_RULES, path);
        if (!parent.empty()) {
            make_folders(NativeString(parent));
            if (mkdir(path.c_str(), 0777) == 0) {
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

PlaceResult copy_file(const NativeString& source, const NativeString& target, bool flush)
{
    // Non-blocking, so that a named pipe cannot hang the run; it is then
    // refused below as not a regular file.
    Descriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) {
        fail("Cannot open", source, errno);
    }
    struct stat st {};
    if (fstat(in.get(), &st) != 0) {
        fail("Cannot read", source, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw SortError("Cannot copy '" + to_display(source) + "': not a regular file");
    }
    Descriptor out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        const int error = errno;
        if (error == EEXIST) {
            return PlaceResult::name_taken;
        }
        if (error == ENOENT) {
            return PlaceResult::folder_missing;
        }
        fail("Cannot create", target, error);
    }

    int error = 0;
    const long long copied = copy_content(in.get(), out.get());
    struct stat written {};
    if (copied < 0) {
        error = static_cast<int>(-copied);
    } else if (copied != st.st_size || fstat(out.get(), &written) != 0 || written.st_size != st.st_size) {
        error = EIO; // the source changed while being copied, or the copy fell short
    } else {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (fchmod(out.get(), st.st_mode & 07777) != 0 || futimens(out.get(), times) != 0 ||
            (flush && fsync(out.get()) != 0)) {
            error = errno;
        }
    }
    const int close_error = out.close();
    if (error == 0) {
        error = close_error;
    }
    if (error != 0) {
        unlink(target.c_str());
        fail("Cannot copy to", target, error);
    }
    return PlaceResult::done;
}

namespace detail {

PlaceResult move_across_volumes(const NativeString& source, const NativeString& target)
{
    struct stat st {};
    if (lstat(source.c_str(), &st) != 0) {
        fail_move(source, target, errno);
    }
    if (S_ISLNK(st.st_mode)) {
        // A link moves as a link, not as a copy of what it points to.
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
    } else {
        const PlaceResult copied = copy_file(source, target, true);
        if (copied != PlaceResult::done) {
            return copied;
        }
    }
    if (unlink(source.c_str()) != 0) {
        // The source is still whole: take back the copy rather than leave two.
        const int error = errno;
        unlink(target.c_str());
        fail_move(source, target, error);
    }
    return PlaceResult::done;
}

PlaceResult move_over_placeholder(const NativeString& source, const NativeString& target)
{
    // Claim the name exclusively first; the rename then only ever replaces
    // our own empty placeholder.
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) {
            return PlaceResult::name_taken;
        }
        if (error == ENOENT && exists_no_follow(source)) {
            return PlaceResult::folder_missing;
        }
        fail_move(source, target, error);
    }
    ::close(fd);
    if (rename(source.c_str(), target.c_str()) == 0) {
        return PlaceResult::done;
    }
    const int error = errno;
    unlink(target.c_str());
    if (error == EXDEV) {
        return move_across_volumes(source, target);
    }
    fail_move(source, target, error);
}

PlaceResult move_by_link(const NativeString& source, const NativeString& target)
{
    if (link(source.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            return PlaceResult::name_taken;
        }
        if (error == EXDEV) {
            return move_across_volumes(source, target);
        }
        if (error == ENOENT) {
            if (!exists_no_follow(source)) {
                fail_move(source, target, error);
            }
            return PlaceResult::folder_missing;
        }
        // No hard links here (EPERM, EOPNOTSUPP, EMLINK...).
        return move_over_placeholder(source, target);
    }
    if (unlink(source.c_str()) != 0) {
        const int error = errno;
        unlink(target.c_str());
        fail_move(source, target, error);
    }
    return PlaceResult::done;
}

} // namespace detail

PlaceResult move_file(const NativeString& source, const NativeString& target)
{
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return PlaceResult::done;
    }
    const int error = errno;
    switch (error) {
    case EEXIST: return PlaceResult::name_taken;
    case EXDEV: return detail::move_across_volumes(source, target);
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
        // This file system cannot rename without replacing.
        return detail::move_by_link(source, target);
    case ENOENT:
        if (exists_no_follow(source)) {
            return PlaceResult::folder_missing;
        }
        break;
    default: break;
    }
    fail_move(source, target, error);
}

} // namespace quillow::sorting
