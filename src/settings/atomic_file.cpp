#include "settings/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace quillow::settings {

namespace {

// Writing through a link must change the file it points to, not turn the
// link into a file of its own; a link to a file not yet there gets that
// file, as opening the link for writing would create it.
fs::path resolve_target(const fs::path& path)
{
    fs::path target = path;
    std::error_code error;
    for (int depth = 0; depth < 40 && fs::is_symlink(fs::symlink_status(target, error)); ++depth) {
        const fs::path text = fs::read_symlink(target, error);
        if (error)
            return path;
        target = text.is_absolute() ? text : target.parent_path() / text;
    }
    return target;
}

RewriteHook rewrite_hook = nullptr;

void at_rewrite_step(RewriteStep step)
{
    if (rewrite_hook != nullptr)
        rewrite_hook(step);
}

// A name for the temporary file beside `target`, hidden on POSIX; the
// caller creates it exclusively and asks again when it exists already.
fs::path temporary_name(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    fs::path name(".");
    name += target.filename();
    name += ".tmp" + std::to_string(seed % 1000000u) + "-" + std::to_string(counter++);
    return target.parent_path() / name;
}

// The new record followed by blanks up to the old file's length: JSON
// text either way, and one write turns the old record into it.
std::string padded_record(std::string_view content, unsigned long long old_size)
{
    std::string padded(content);
    if (old_size > padded.size())
        padded.append(static_cast<std::size_t>(old_size - padded.size()), ' ');
    return padded;
}

#ifdef _WIN32

[[noreturn]] void throw_last_error(const std::string& what)
{
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

void write_all(HANDLE file, std::string_view content, const std::function<void(const std::string&)>& fail,
               const fs::path& path)
{
    while (!content.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr))
            fail("cannot write " + path.string());
        content.remove_prefix(written);
    }
}

// Rewrites the existing file `target` in place and flushes it, for a folder
// that refuses new files while the file itself is writable; in the same
// steps as on POSIX (see there). Returns false, changing nothing, when the
// file cannot be opened for writing; throws when writing fails after that.
bool rewrite_in_place(const fs::path& target, std::string_view content)
{
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER old_size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &old_size)) {
        CloseHandle(file);
        return false;
    }
    auto fail = [&](const std::string& what) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        SetLastError(error);
        throw_last_error(what);
    };
    const std::string padded = padded_record(content, static_cast<unsigned long long>(old_size.QuadPart));
    write_all(file, padded, fail, target);
    at_rewrite_step(RewriteStep::written);
    if (!FlushFileBuffers(file))
        fail("cannot flush " + target.string());
    at_rewrite_step(RewriteStep::flushed);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(content.size());
    if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        fail("cannot write " + target.string());
    at_rewrite_step(RewriteStep::cut);
    if (!FlushFileBuffers(file))
        fail("cannot flush " + target.string());
    if (!CloseHandle(file))
        throw_last_error("cannot close " + target.string());
    return true;
}

void write_file_atomically_impl(const fs::path& target, std::string_view content)
{
    // A file its owner made read-only is not replaced.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        throw_last_error(target.string() + " is read-only");
    }
    fs::path temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_name(target);
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            const DWORD error = GetLastError();
            // A folder that takes no new file may still hold a file the user
            // can write: rewrite that one, as a plain save would.
            if (error == ERROR_ACCESS_DENIED && rewrite_in_place(target, content))
                return;
            SetLastError(error);
            throw_last_error("cannot create " + temporary.string());
        }
    }
    if (file == INVALID_HANDLE_VALUE)
        throw_last_error("cannot create a temporary file beside " + target.string());

    auto fail = [&](const std::string& what) {
        const DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        DeleteFileW(temporary.c_str());
        SetLastError(error);
        throw_last_error(what);
    };

    write_all(file, content, fail, temporary);
    if (!FlushFileBuffers(file))
        fail("cannot flush " + temporary.string());
    const BOOL closed = CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (!closed)
        fail("cannot close " + temporary.string());
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail("cannot replace " + target.string());
}

#else

[[noreturn]] void throw_errno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// Rewrites the existing regular file `target` in place and flushes it. Only
// for a folder that refuses new files while the file itself is writable.
// Every step leaves a readable record: the new record, padded with blanks
// to the old file's length, goes over the old one in one write and is
// flushed; only then is the file cut to the new record's length. A process
// killed meanwhile leaves the old record, the new one followed by blanks,
// or the new one. (A kill cannot cut a write short within one page; the
// records this program writes are far smaller. A new record longer than
// the old one, or an old one of several pages, is still written in one
// write: a power cut before the flush, or a kill between two pages of a
// write longer than a page, can leave the new bytes followed by the old
// ones, which read as no record at all.)
// Returns false, changing nothing, when the file cannot be opened for
// writing or is not a regular file; throws when writing fails after that.
bool rewrite_in_place(const fs::path& target, std::string_view content)
{
    // O_NONBLOCK: a named pipe put there meanwhile must not hang the save.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    auto fail = [&](int error, const std::string& what) {
        ::close(fd);
        throw_errno(error, what);
    };
    const std::string padded = padded_record(content, static_cast<unsigned long long>(status.st_size));
    std::string_view rest = padded;
    off_t offset = 0;
    while (!rest.empty()) {
        const auto written = ::pwrite(fd, rest.data(), rest.size(), offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "cannot write " + target.string());
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<off_t>(written);
    }
    at_rewrite_step(RewriteStep::written);
    if (::fsync(fd) != 0)
        fail(errno, "cannot flush " + target.string());
    at_rewrite_step(RewriteStep::flushed);
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0)
        fail(errno, "cannot write " + target.string());
    at_rewrite_step(RewriteStep::cut);
    if (::fsync(fd) != 0)
        fail(errno, "cannot flush " + target.string());
    if (::close(fd) != 0)
        throw_errno(errno, "cannot close " + target.string());
    return true;
}

void write_file_atomically_impl(const fs::path& target, std::string_view content)
{
    // The old file's permission bits, or the usual ones for a new file
    // (open() applies the umask to the latter).
    struct stat old_status {};
    const bool keep_mode = ::stat(target.c_str(), &old_status) == 0 && S_ISREG(old_status.st_mode);
    // A file its owner made read-only is not replaced, whoever runs the
    // program: root would be let through, so the bits are the judge.
    if (keep_mode && (old_status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        throw_errno(EACCES, target.string() + " is read-only");

    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_name(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            const int error = errno;
            // A folder that takes no new file may still hold a file the user
            // can write: rewrite that one, as a plain save would.
            if ((error == EACCES || error == EPERM) && keep_mode && rewrite_in_place(target, content))
                return;
            throw_errno(error, "cannot create " + temporary.string());
        }
    }
    if (fd < 0)
        throw_errno(EEXIST, "cannot create a temporary file beside " + target.string());

    auto fail = [&](int error, const std::string& what) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.c_str());
        throw_errno(error, what);
    };

    if (keep_mode && ::fchmod(fd, old_status.st_mode & 07777) != 0)
        fail(errno, "cannot set the permissions of " + temporary.string());
    while (!content.empty()) {
        const auto written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "cannot write " + temporary.string());
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd) != 0)
        fail(errno, "cannot flush " + temporary.string());
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        fail(errno, "cannot close " + temporary.string());
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        fail(errno, "cannot replace " + target.string());

    // Make the rename itself durable. The new file is in place already, so
    // a failure here changes nothing for the caller.
    const auto folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
}

#endif

} // namespace

namespace detail {

void set_rewrite_hook(RewriteHook hook)
{
    rewrite_hook = hook;
}

} // namespace detail

void write_file_atomically(const fs::path& path, std::string_view content)
{
    write_file_atomically_impl(resolve_target(path), content);
}

} // namespace quillow::settings
