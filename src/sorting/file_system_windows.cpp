#include <vector>
#include <windows.h>

#include "sorting/file_system.h"
#include "sorting/paths.h"

namespace quillow::sorting {

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int last_error()
{
    return static_cast<int>(GetLastError());
}

[[noreturn]] void fail_move(const NativeString& source, const NativeString& target, int code)
{
    throw SortError("Cannot move '" + to_display(source) + "' to '" + to_display(target) +
                    "': " + describe_error(code));
}

bool exists_no_follow(const NativeString& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_name_taken_error(int error)
{
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle()
    {
        if (valid()) {
            CloseHandle(h_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    int close()
    {
        const BOOL ok = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok ? 0 : last_error();
    }

private:
    HANDLE h_;
};

// Opens what path names, following links.
HANDLE open_followed(const NativeString& path)
{
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

std::vector<FolderEntry> list_folder(const NativeString& folder)
{
    NativeString pattern = folder;
    if (!pattern.empty() && !is_separator(PathRules::windows, pattern.back())) {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        fail("Cannot list folder", folder, last_error());
    }
    std::vector<FolderEntry> entries;
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) {
            continue;
        }
        EntryKind kind = EntryKind::file;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            kind = EntryKind::link;
        } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = EntryKind::folder;
        } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
            kind = EntryKind::other;
        }
        entries.push_back({NativeString(name), kind});
    } while (FindNextFileW(find, &data));
    const int error = last_error();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        fail("Cannot list folder", folder, error);
    }
    return entries;
}

FollowedKind followed_kind(const NativeString& path)
{
    Handle h(open_followed(path));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) {
        return FollowedKind::missing;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FollowedKind::folder
                                                                   : FollowedKind::file;
}

EntryKind entry_kind_of(const NativeString& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return EntryKind::unknown;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return EntryKind::link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::file;
}

ChangeTime read_change_time(const NativeString& path)
{
    // One call for a plain file; a link is opened to reach its target.
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME created;
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        created = data.ftCreationTime;
    } else {
        Handle h(open_followed(path));
        if (!h.valid() || !GetFileTime(h.get(), &created, nullptr, nullptr)) {
            return {0, last_error()};
        }
    }
    const unsigned long long ticks =
        (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    // 100 ns ticks since 1601 to seconds since 1970.
    const long long seconds = static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
    return {seconds, 0};
}

void make_folders(const NativeString& path)
{
    if (CreateDirectoryW(path.c_str(), nullptr)) {
        return;
    }
    int error = last_error();
    if (error == ERROR_PATH_NOT_FOUND) {
        const NativeView parent = parent_folder<NativeChar>(PathRules::windows, path);
        if (!parent.empty()) {
            make_folders(NativeString(parent));
            if (CreateDirectoryW(path.c_str(), nullptr)) {
                return;
            }
            error = last_error();
        }
    }
    if (is_name_taken_error(error) || error == ERROR_ACCESS_DENIED) {
        if (followed_kind(path) == FollowedKind::folder) {
            return;
        }
    }
    fail("Cannot create folder", path, error);
}

PlaceResult copy_file(const NativeString& source, const NativeString& target, bool flush)
{
    Handle in(CreateFileW(source.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) {
        fail("Cannot open", source, last_error());
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(in.get(), &info)) {
        fail("Cannot read", source, last_error());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw SortError("Cannot copy '" + to_display(source) + "': not a regular file");
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;

    Handle out(CreateFileW(target.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) {
        const int error = last_error();
        if (is_name_taken_error(error)) {
            return PlaceResult::name_taken;
        }
        if (error == ERROR_PATH_NOT_FOUND) {
            return PlaceResult::folder_missing;
        }
        if (error == ERROR_ACCESS_DENIED && exists_no_follow(target)) {
            return PlaceResult::name_taken; // a folder of that name
        }
        fail("Cannot create", target, error);
    }

    int error = 0;
    unsigned long long copied = 0;
    std::vector<char> buffer(std::size_t{1} << 20);
    while (error == 0) {
        DWORD n = 0;
        if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            error = last_error();
            break;
        }
        if (n == 0) {
            break;
        }
        DWORD written = 0;
        if (!WriteFile(out.get(), buffer.data(), n, &written, nullptr)) {
            error = last_error();
        } else if (written != n) {
            error = ERROR_DISK_FULL;
        }
        copied += n;
    }
    LARGE_INTEGER written_size{};
    if (error == 0 && (copied != size || !GetFileSizeEx(out.get(), &written_size) ||
                       static_cast<unsigned long long>(written_size.QuadPart) != size)) {
        error = ERROR_WRITE_FAULT; // the source changed while being copied
    }
    if (error == 0 && !SetFileTime(out.get(), nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime)) {
        error = last_error();
    }
    if (error == 0 && flush && !FlushFileBuffers(out.get())) {
        error = last_error();
    }
    const int close_error = out.close();
    if (error == 0) {
        error = close_error;
    }
    if (error == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        !SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY)) {
        error = last_error();
    }
    if (error != 0) {
        DeleteFileW(target.c_str());
        fail("Cannot copy to", target, error);
    }
    return PlaceResult::done;
}

namespace detail {

PlaceResult move_across_volumes(const NativeString& source, const NativeString& target)
{
    const PlaceResult copied = copy_file(source, target, true);
    if (copied != PlaceResult::done) {
        return copied;
    }
    if (!DeleteFileW(source.c_str())) {
        const int error = last_error();
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(target.c_str());
        fail_move(source, target, error);
    }
    return PlaceResult::done;
}

PlaceResult move_over_placeholder(const NativeString& source, const NativeString& target)
{
    return move_file(source, target);
}

PlaceResult move_by_link(const NativeString& source, const NativeString& target)
{
    return move_file(source, target);
}

} // namespace detail

PlaceResult move_file(const NativeString& source, const NativeString& target)
{
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces anything, and
    // without MOVEFILE_COPY_ALLOWED it stays on one volume: the copy to
    // another volume is ours. Moving a file onto itself succeeds there, so
    // a name in use is looked for first.
    if (exists_no_follow(target)) {
        return PlaceResult::name_taken;
    }
    if (MoveFileExW(source.c_str(), target.c_str(), 0)) {
        return PlaceResult::done;
    }
    const int error = last_error();
    if (is_name_taken_error(error)) {
        return PlaceResult::name_taken;
    }
    if (error == ERROR_NOT_SAME_DEVICE) {
        return detail::move_across_volumes(source, target);
    }
    if (exists_no_follow(source)) {
        if (error == ERROR_PATH_NOT_FOUND) {
            return PlaceResult::folder_missing;
        }
        if (error == ERROR_ACCESS_DENIED && exists_no_follow(target)) {
            return PlaceResult::name_taken;
        }
    }
    fail_move(source, target, error);
}

} // namespace quillow::sorting
