/*
 * Carries out file system work on Windows through Win32 calls: listing folders, telling kinds and
 * identities of entries, reading times, and creating, moving, copying and deleting. A move within
 * a volume is a rename in rename_no_replace(), which answers other_volume when a copy is needed
 * instead. The copy runs in a fixed order: stage() writes a hidden temporary, place() renames it
 * to its real name, and remove_source() deletes the source once it has proved unchanged. The State
 * behind a StagedCopy keeps the source handle open through all three and deletes the temporary if
 * it was not placed. Outcomes a caller can act on, such as a taken name or a missing folder, are
 * returned, and other failures in these moves are thrown with the system's reason.
 */
#include <cstring>
#include <optional>
#include <utility>
#include <vector>
#include <windows.h>
#include <winioctl.h>

#include "sorting/copy_progress.h"
#include "sorting/file_system.h"
#include "sorting/paths.h"

namespace quillow::sorting {

namespace {

// Others may read, write, rename or delete the file while it is open here, so looking at
// attributes does not get in another program's way.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Must be read before the next system call, which may overwrite the value. This is why callers
// store it before they clean up or probe further.
int last_error()
{
    return static_cast<int>(GetLastError());
}

[[noreturn]] void fail_move(const NativeString& source, const NativeString& target, int code)
{
    throw SortError("Cannot move '" + to_display(source) + "' to '" + to_display(target) +
                    "': " + describe_error(code));
}

// Asks about the name itself, so a link whose target is gone still counts as existing. A failed
// query of whatever cause reads as not existing.
bool exists_no_follow(const NativeString& path)
{
    return GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Which of the two codes arrives depends on the call: CreateFileW with CREATE_NEW reports the
// first, CreateDirectoryW and MoveFileExW the second.
bool is_name_taken_error(int error)
{
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Sole owner of a handle, with INVALID_HANDLE_VALUE as the empty state. That suits CreateFileW;
// OpenProcess reports failure as null and search handles need FindClose, so those are kept as raw
// handles elsewhere. Declaring only move assignment leaves no way to construct one Handle from
// another: reassign an existing one instead.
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
    Handle& operator=(Handle&& other) noexcept
    {
        // Without this test, assigning a handle to itself would close it and then keep the dead
        // value.
        if (this != &other) {
            if (valid()) {
                CloseHandle(h_);
            }
            h_ = other.h_;
            // Emptying the other side keeps its destructor from closing the handle now owned here.
            // As an empty Handle makes no system call when destroyed, GetLastError() still holds
            // the CreateFileW error after an assignment such as s.in = Handle(CreateFileW(...)).
            other.h_ = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    // Closes early so that the result can be seen, giving 0 or the error code. The handle is
    // marked empty even on failure, so the destructor does not close it again. Call it only while
    // valid() holds.
    int close()
    {
        const BOOL ok = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok ? 0 : last_error();
    }

private:
    HANDLE h_;
};

// Symbolic links and junctions are links; other reparse points (cloud
// storage placeholders, deduplicated files) are plain files and folders.
bool is_link_tag(DWORD tag)
{
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// The reparse tag of what path names itself, 0 for none: the same answer a
// folder listing gives.
DWORD reparse_tag(const NativeString& path)
{
    // The search reads the folder's entry and does not open the file, so a link is not followed
    // and a cloud placeholder is not fetched.
    WIN32_FIND_DATAW data;
    HANDLE find =
        FindFirstFileExW(long_path(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return 0;
    }
    FindClose(find);
    // dwReserved0 has a meaning only when the reparse attribute is set, so it is not passed on
    // without it.
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
}

// Opens what path names, following links.
HANDLE open_followed(const NativeString& path)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. The result is a raw
    // handle, or INVALID_HANDLE_VALUE on failure, and the caller has to close it; the callers here
    // wrap it in a Handle at once.
    return CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The full \\?\ form of path: the system's own full path, with the prefix
// that turns its path rules off (\\?\UNC\ for a share).
NativeString extended_path(const NativeString& path)
{
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
        return path;
    }
    // The first call returns the room needed with the closing null, the second the length without
    // it. For C:\a that is 5 and then 4, so 4 < 5 means it fitted.
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    NativeString full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // A length of at least size means that the full path grew between the two calls, for instance
    // because the current folder changed. The path is then returned as given.
    if (length == 0 || length >= size) {
        return path;
    }
    full.resize(length);
    // A share loses its two leading backslashes: \\srv\docs\f becomes \\?\UNC\srv\docs\f, while
    // C:\a becomes \\?\C:\a.
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

} // namespace

// Returns 0 or an error code and does not throw. A read-only file is refused at first, so the
// attribute is cleared and the delete tried once more.
int delete_file(const NativeString& path)
{
    const NativeString system = long_path(path);
    if (DeleteFileW(system.c_str())) {
        return 0;
    }
    const int error = last_error();
    const DWORD attributes = GetFileAttributesW(system.c_str());
    // The retry is only for a file refused because it is read-only. The test for
    // INVALID_FILE_ATTRIBUTES has to come before the bit test, because that value has all bits set
    // and would look read-only. With attributes 0x21 (archive and read-only) the file is set to
    // 0x20. If nothing can be changed, the first error is the one reported.
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        !SetFileAttributesW(system.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
        return error;
    }
    if (DeleteFileW(system.c_str())) {
        return 0;
    }
    const int still = last_error();
    // The file stays, so it gets its read-only attribute back. The error was saved first because
    // this call may replace it.
    SetFileAttributesW(system.c_str(), attributes);
    return still;
}

NativeString long_path(const NativeString& path)
{
    // CreateDirectoryW stops 12 characters short of MAX_PATH.
    constexpr std::size_t SHORT_ENOUGH = MAX_PATH - 12;
    // MAX_PATH is 260, so the limit is 248: a path of 247 characters goes through unchanged and
    // one of 248 gets the extended form.
    return path.size() < SHORT_ENOUGH ? path : extended_path(path);
}

NativeString entry_path(const NativeString& folder, NativeView name)
{
    if (windows_name_problem<NativeChar>(name) == NameProblem::none) {
        return join_name<NativeChar>(PathRules::windows, folder, name);
    }
    // A name that Windows' path rules would alter or refuse can be reached only with those rules
    // off. The folder is extended before the name is joined on, because GetFullPathNameW would
    // apply the same rules to the name, for example dropping a trailing dot.
    return join_name<NativeChar>(PathRules::windows, extended_path(folder), name);
}

// The throwing form: it turns the error code of the other overload into an exception.
std::vector<FolderEntry> list_folder(const NativeString& folder)
{
    int error = 0;
    std::optional<std::vector<FolderEntry>> entries = list_folder(folder, error);
    if (!entries) {
        fail("Cannot list folder", folder, error);
    }
    return std::move(*entries);
}

// Returns nothing and sets error when the listing fails at the start or partway, so a caller does
// not take a partial list for a whole one. On success error is 0, and an empty folder gives an
// empty vector.
std::optional<std::vector<FolderEntry>> list_folder(const NativeString& folder, int& error)
{
    NativeString pattern = folder;
    // An empty folder name gets no separator: the pattern is then just *, which means the current
    // folder, where \* would mean the root of the drive.
    if (!pattern.empty() && !is_separator(PathRules::windows, pattern.back())) {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(long_path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        error = last_error();
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    do {
        const wchar_t* name = data.cFileName;
        // Drops only the entries . and .. themselves; names such as .git or ... are kept. In a
        // do-while loop, continue still runs the condition, so the search moves on to the next
        // entry.
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) {
            continue;
        }
        // The link test comes first because a link to a folder carries the directory attribute
        // too. Tested the other way round, it would be listed as a folder and might be walked
        // into.
        EntryKind kind = EntryKind::file;
        // With FILE_ATTRIBUTE_REPARSE_POINT, dwReserved0 holds the tag.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(data.dwReserved0)) {
            kind = EntryKind::link;
        } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = EntryKind::folder;
        } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
            kind = EntryKind::other;
        }
        entries.push_back({NativeString(name), kind});
    } while (FindNextFileW(find, &data));
    // FindClose may overwrite the error, so it is taken first. ERROR_NO_MORE_FILES is the normal
    // end of a search; anything else means that it broke off.
    error = last_error();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        return std::nullopt;
    }
    error = 0;
    return entries;
}

// Judges the target of a link, not the link. Whatever cannot be opened or queried is missing,
// which includes a link whose target is gone.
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
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return EntryKind::unknown;
    }
    // The tag costs a second lookup, so it is fetched only for entries that have the reparse
    // attribute.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(reparse_tag(path))) {
        return EntryKind::link;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::file;
}

namespace {

// 100 ns ticks since 1601 to seconds since 1970.
long long unix_seconds(const FILETIME& time)
{
    // The two 32-bit halves make one 64-bit count. 116444736000000000 ticks, divided by 10000000,
    // give 11644473600 seconds, which the subtraction turns into 0, the start of 1970. The result
    // is made signed before the subtraction, so that earlier times come out negative.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
}

// 100 ns ticks since 1601 to nanoseconds since 1970.
long long unix_nanoseconds(const FILETIME& time)
{
    const auto ticks = (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // One tick past the start of 1970 gives 1 * 100 = 100 nanoseconds.
    return (ticks - 116444736000000000LL) * 100;
}

// One call for a plain file; a link is opened to reach its target. Other
// reparse points are not opened: a cloud placeholder would be fetched.
ChangeTime read_file_time(const NativeString& path, bool modified)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME created;
    FILETIME written;
    // Falls through to opening the file both for links and when the attributes cannot be read. An
    // error returned below is therefore the one from the open or from GetFileTime.
    if (GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data) &&
        ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !is_link_tag(reparse_tag(path)))) {
        created = data.ftCreationTime;
        written = data.ftLastWriteTime;
    } else {
        Handle h(open_followed(path));
        if (!h.valid() || !GetFileTime(h.get(), &created, nullptr, &written)) {
            return {0, last_error(), std::nullopt};
        }
    }
    return {unix_seconds(modified ? written : created), 0, std::nullopt};
}

} // namespace

// Describes the entry itself, not a link's target. When nothing is returned, *error tells the two
// cases apart: 0 means that there is no such file, any other value that it could not be examined.
// error may be null.
std::optional<FileIdentity> read_identity(const NativeString& path, int* error)
{
    const Handle file(CreateFileW(
        long_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) {
        const int code = last_error();
        if (error != nullptr) {
            *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? 0 : code;
        }
        return std::nullopt;
    }
    if (error != nullptr) {
        *error = 0;
    }
    // The volume serial number and file index say which file it is, while size and write time say
    // whether its content may have changed. With a high half of 1 and a low half of 5, the size is
    // 4294967296 + 5 = 4294967301.
    return FileIdentity{(static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                        unix_nanoseconds(info.ftLastWriteTime), info.dwVolumeSerialNumber,
                        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// What it reports is the file's creation time.
ChangeTime read_change_time(const NativeString& path)
{
    return read_file_time(path, false);
}

ChangeTime read_modification_time(const NativeString& path)
{
    return read_file_time(path, true);
}

// Tries the full path first and climbs to the parent only when that is missing, so the usual case
// costs one call. If made is given, each folder created is added to it, outermost first: with only
// C:\x present, C:\x\y\z adds C:\x\y and then C:\x\y\z. Folders that already existed are not
// added, so a caller can tell which ones are new.
void make_folders(const NativeString& path, std::vector<NativeString>* made)
{
    // The system would open the device instead, and say nothing useful.
    if (windows_name_problem<NativeChar>(last_component<NativeChar>(PathRules::windows, path)) ==
        NameProblem::reserved) {
        throw SortError("Cannot create folder '" + to_display(path) + "': a name Windows reserves");
    }
    if (CreateDirectoryW(long_path(path).c_str(), nullptr)) {
        if (made != nullptr) {
            made->push_back(path);
        }
        return;
    }
    int error = last_error();
    if (error == ERROR_PATH_NOT_FOUND) {
        const NativeView parent = parent_folder<NativeChar>(PathRules::windows, path);
        // An empty parent ends the recursion; the error from the first try then stands.
        if (!parent.empty()) {
            make_folders(NativeString(parent), made);
            if (CreateDirectoryW(long_path(path).c_str(), nullptr)) {
                if (made != nullptr) {
                    made->push_back(path);
                }
                return;
            }
            error = last_error();
        }
    }
    // A folder that is already there, or that another program made in the meantime, counts as
    // success, and so does a link to a folder. Access denied is included because Windows gives
    // that code for the root of a drive.
    if (is_name_taken_error(error) || error == ERROR_ACCESS_DENIED) {
        if (followed_kind(path) == FollowedKind::folder) {
            return;
        }
    }
    fail("Cannot create folder", path, error);
}

// What a copy has to remember between its steps. Since the handle makes it neither copyable nor
// movable, StagedCopy holds it through a pointer and can itself be moved.
struct StagedCopy::State {
    NativeString source;
    NativeString temporary; // empty once placed
    NativeString placed;    // the real name it was given
    Handle in{INVALID_HANDLE_VALUE};
    bool deletes = false; // in may delete the file (a move's source)
    BY_HANDLE_FILE_INFORMATION before{};
    LARGE_INTEGER changed_before{}; // the change time when the copy began
    unsigned long long copied = 0;

    ~State()
    {
        // Removes the temporary of a copy that failed or was given up. place() empties the name,
        // which turns this off.
        if (!temporary.empty()) {
            DeleteFileW(long_path(temporary).c_str());
        }
    }
};

namespace {

unsigned long long file_size(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// The index is unique only within a volume, so the serial number has to match as well.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The change time also moves when only attributes or other metadata change, and setting the write
// time back does not hide a write from it.
bool change_time(HANDLE h, LARGE_INTEGER& time)
{
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    time = basic.ChangeTime;
    return true;
}

} // namespace

StagedCopy::StagedCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy::~StagedCopy() = default;

// Copies the source into a new temporary in folder. Flush marks a move: the source is then held
// against writers and the data is forced to disk. Returns nothing if the folder does not exist, so
// that the caller can create it and try again; other failures throw.
std::optional<StagedCopy> StagedCopy::stage(const NativeString& source, const NativeString& folder,
                                            bool flush)
{
    auto state = std::make_unique<State>();
    State& s = *state;
    s.source = source;
    // A move holds its source without sharing it for writing: a program
    // that has it open for writing makes the open fail, and none can open it
    // for writing until the source is deleted, so no later write goes to a
    // file without a name. The delete goes through the same handle, so
    // that no moment is left between the two.
    const DWORD share = flush ? FILE_SHARE_READ | FILE_SHARE_DELETE : SHARE_ALL;
    const NativeString system_source = long_path(source);
    // Asks for the right to delete along with reading, so that remove_source() can delete through
    // this handle. If that is refused, the source is opened for reading only, and deletes stays
    // false to send remove_source() to the delete by name.
    if (flush) {
        s.in = Handle(CreateFileW(system_source.c_str(), GENERIC_READ | DELETE, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        s.deletes = s.in.valid();
    }
    if (!s.in.valid()) {
        s.in = Handle(CreateFileW(system_source.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    }
    if (!s.in.valid()) {
        const int error = last_error();
        if (flush && error == ERROR_SHARING_VIOLATION) {
            fail_open_for_writing(source);
        }
        fail("Cannot open", source, error);
    }
    // Taken before the first byte is read, so that a change made during the copy shows up as a
    // difference in check_source().
    if (!GetFileInformationByHandle(s.in.get(), &s.before) || !change_time(s.in.get(), s.changed_before)) {
        fail("Cannot read", source, last_error());
    }
    if ((s.before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw SortError("Cannot copy '" + to_display(source) + "': not a regular file");
    }

    static unsigned long long sequence = 0;
    // Declared after state so that it is destroyed first when an exception is thrown. It is opened
    // without sharing, so the temporary could not be deleted by ~State() while this handle was
    // open.
    Handle out(INVALID_HANDLE_VALUE);
    while (true) {
        NativeString temporary =
            join_path<NativeChar>(NATIVE_PATH_RULES, folder,
                                  detail::temporary_name(detail::this_process().process,
                                                         detail::this_process().started, ++sequence));
        // CREATE_NEW refuses a name in use and so does not overwrite anything; the loop then goes
        // on with the next sequence number.
        out = Handle(CreateFileW(long_path(temporary).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (out.valid()) {
            s.temporary = std::move(temporary);
            break;
        }
        const int error = last_error();
        if (error == ERROR_PATH_NOT_FOUND) {
            return std::nullopt;
        }
        if (!is_name_taken_error(error)) {
            fail("Cannot create a file in", folder, error);
        }
    }

    int error = 0;
    std::vector<char> buffer(std::size_t{1} << 20);
    while (error == 0) {
        DWORD n = 0;
        if (!ReadFile(s.in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            error = last_error();
            break;
        }
        // A successful read of 0 bytes is the end of the file. An empty source ends here on the
        // first pass, with copied still 0.
        if (n == 0) {
            break;
        }
        DWORD written = 0;
        if (!WriteFile(out.get(), buffer.data(), n, &written, nullptr)) {
            error = last_error();
        } else if (written != n) {
            error = ERROR_DISK_FULL;
        }
        s.copied += n;
        detail::report_copied(static_cast<long long>(s.copied), static_cast<long long>(file_size(s.before)));
        detail::at_moment(detail::Moment::copying, s.temporary);
    }
    // Set after the last write, since writing would move the write time again. The first time
    // argument is null, so the copy keeps a creation time of its own.
    if (error == 0 &&
        !SetFileTime(out.get(), nullptr, &s.before.ftLastAccessTime, &s.before.ftLastWriteTime)) {
        error = last_error();
    }
    // For a move the source is deleted later, so the data has to be on disk before that; otherwise
    // a power failure could lose both.
    if (error == 0 && flush && !FlushFileBuffers(out.get())) {
        error = last_error();
    }
    // Closed on failure too, so that the temporary can be deleted. A close error counts only if
    // nothing failed earlier, which keeps the first cause in the message.
    const int close_error = out.close();
    if (error == 0) {
        error = close_error;
    }
    if (error != 0) {
        throw SortError("Cannot copy '" + to_display(source) + "' to '" + to_display(folder) +
                        "': " + describe_error(error)); // the temporary goes with the state
    }
    detail::at_moment(detail::Moment::copied, s.temporary);
    return StagedCopy(std::move(state));
}

// Answers unchanged only if every check succeeds; a query that fails counts as changed, so that
// doubt leads to keeping the source.
StagedCopy::Source StagedCopy::check_source() const
{
    const State& s = *state_;
    BY_HANDLE_FILE_INFORMATION now{};
    LARGE_INTEGER changed{};
    // Compares the open file with its state before the copy. Its size must also equal the bytes
    // copied, which catches a file that was cut short or grew while it was read.
    if (!GetFileInformationByHandle(s.in.get(), &now) || !change_time(s.in.get(), changed) ||
        !same_file(s.before, now) || file_size(now) != file_size(s.before) || file_size(now) != s.copied ||
        CompareFileTime(&now.ftLastWriteTime, &s.before.ftLastWriteTime) != 0 ||
        changed.QuadPart != s.changed_before.QuadPart) {
        return Source::changed;
    }
    // The handle follows the file, not the name. If a program saved by renaming a new file over
    // the source, the handle still shows the old one, and only opening the path again reveals a
    // different index.
    Handle at_path(open_followed(s.source));
    BY_HANDLE_FILE_INFORMATION named{};
    return at_path.valid() && GetFileInformationByHandle(at_path.get(), &named) && same_file(named, now)
               ? Source::unchanged
               : Source::changed;
}

// Without MOVEFILE_REPLACE_EXISTING the rename does not overwrite a file. After name_taken or
// folder_missing the temporary is still in place, so the caller can call again with another target
// or once the folder exists.
PlaceResult StagedCopy::place(const NativeString& target)
{
    State& s = *state_;
    if (!MoveFileExW(long_path(s.temporary).c_str(), long_path(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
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
        fail("Cannot copy to", target, error);
    }
    s.placed = target;
    // From here ~State() has nothing to delete, and placed is the name that remove_source() uses
    // to take the copy back.
    s.temporary.clear();
    // No longer hidden; read-only if the source is.
    const DWORD attributes = (s.before.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0
                                 ? FILE_ATTRIBUTE_READONLY
                                 : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(long_path(target).c_str(), attributes)) {
        fail("Cannot copy to", target, last_error());
    }
    return PlaceResult::done;
}

// Call it only after place() has returned done, as it relies on the placed name. It ends with
// either the source or the copy gone, so far as the deletes succeed: if the source changed or
// cannot be deleted, the copy is withdrawn.
StagedCopy::Source StagedCopy::remove_source()
{
    State& s = *state_;
    const Source state = check_source();
    if (state != Source::unchanged) {
        // Take back the copy of what the source no longer is.
        SetFileAttributesW(long_path(s.placed).c_str(), FILE_ATTRIBUTE_NORMAL);
        // The attributes were reset just before because DeleteFileW refuses a read-only file, and
        // place() makes the copy read-only when the source is.
        DeleteFileW(long_path(s.placed).c_str());
        return state;
    }
    detail::at_moment(detail::Moment::checked, s.source);
    bool deleted = false;
    if (s.deletes) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        deleted = SetFileInformationByHandle(s.in.get(), FileDispositionInfo, &disposition,
                                             sizeof disposition) != 0;
    }
    if (s.in.valid()) {
        s.in.close(); // the name goes with the last handle
    }
    int error = 0;
    if (!deleted) {
        // Without delete rights on the handle, or a read-only source, whose
        // delete through a handle is refused: by its name (a writer could
        // still slip in before the delete).
        error = delete_file(s.source);
        deleted = error == 0;
    }
    // A move that cannot remove its source is undone, so that the file is not left in two places.
    // The error was saved before these calls, and it picks the message.
    if (!deleted) {
        SetFileAttributesW(long_path(s.placed).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(long_path(s.placed).c_str());
        if (error == ERROR_SHARING_VIOLATION) {
            fail_open_for_writing(s.source);
        }
        if ((s.before.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            throw SortError("Cannot move '" + to_display(s.source) + "' to '" + to_display(s.placed) +
                            "': " + describe_error(error) + " (the file is read-only)");
        }
        fail_move(s.source, s.placed, error);
    }
    return Source::unchanged;
}

// Links are compared as themselves, not by their targets, while two hard links to one file count
// as the same. If either path cannot be examined the answer is false. Testing b first saves
// opening files when the target name is free.
bool same_file(const NativeString& a, const NativeString& b)
{
    const auto identity = [](const NativeString& path, BY_HANDLE_FILE_INFORMATION& info) {
        Handle h(CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        return h.valid() && GetFileInformationByHandle(h.get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return exists_no_follow(b) && identity(b, second) && identity(a, first) && same_file(first, second);
}

// Clears away temporaries whose process is gone, such as after a crash. It is done as far as
// possible: a failed search or delete is passed over without an error.
void remove_stale_temporaries(const NativeString& folder)
{
    NativeString pattern = folder;
    if (!pattern.empty() && !is_separator(PathRules::windows, pattern.back())) {
        pattern += L'\\';
    }
    const std::size_t name_at = pattern.size();
    pattern += L".quillow-*,";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(long_path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const NativeView name(data.cFileName);
        const std::optional<detail::TemporaryOwner> owner = detail::temporary_owner(name);
        // The name must parse as a temporary's, the entry must be a plain file, and its maker must
        // have ended. The last test protects copies that another running process is still writing.
        if (owner &&
            (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            !detail::still_runs(*owner)) {
            const NativeString path = pattern.substr(0, name_at) + NativeString(name);
            SetFileAttributesW(long_path(path).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(long_path(path).c_str());
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

namespace detail {

namespace {

// A process's creation time in 100 ns ticks since 1601; 0 when unknown.
unsigned long long creation_time(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

TemporaryOwner this_process()
{
    // Worked out once, as neither value changes while the process lives. The id and creation time
    // together name a process, as an id alone can be used again.
    static const TemporaryOwner self{GetCurrentProcessId(), creation_time(GetCurrentProcess())};
    return self;
}

// Leans towards true when it cannot tell, because a wrong false would let
// remove_stale_temporaries() delete a file in use.
bool still_runs(const TemporaryOwner& owner)
{
    const TemporaryOwner self = this_process();
    // The same id with another creation time belongs to an earlier process that had this id, so
    // its temporary is stale. A started of 0 means the time is unknown, and the file is kept.
    if (owner.process == self.process) {
        return owner.started == 0 || owner.started == self.started;
    }
    if (owner.process == 0 || owner.process > 0xffffffffULL) {
        return true; // not a name of ours; leave it alone
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(owner.process));
    if (process == nullptr) {
        // No such process; any other refusal means one runs under that id.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    // A process that has ended can still be opened while some other program holds a handle to it,
    // so a successful OpenProcess alone does not prove that it runs.
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    const unsigned long long started = creation_time(process);
    CloseHandle(process);
    // Ids are reused: only the creation time tells whether it is still the
    // process that made the temporary. Names without one cannot tell.
    return running && (owner.started == 0 || started == 0 || started == owner.started);
}

// Nothing to choose here: move_over_placeholder(), move_by_link() and move_over_empty_claim()
// below all make the same move_file() call.
void set_place_way(PlaceWay) {}

// An existing file has at least one link, so 0 means that it could not be examined.
unsigned long long link_count(const NativeString& path)
{
    const Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return file.valid() && GetFileInformationByHandle(file.get(), &info) ? info.nNumberOfLinks : 0;
}

// Size and time are left at 0, because a folder's write time moves whenever an entry is added or
// removed. Two results are then equal exactly when volume and index are. A path that leads to
// something other than a folder gives nothing.
std::optional<FileIdentity> folder_identity(const NativeString& folder)
{
    const Handle file(open_followed(folder));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::nullopt;
    }
    return FileIdentity{0, 0, info.dwVolumeSerialNumber,
                        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// One plain attempt, without the retry for read-only files that delete_file() makes.
int remove_name(const NativeString& path)
{
    return DeleteFileW(path.c_str()) ? 0 : last_error();
}

// Narrower than is_link_tag(): junctions are left out, since their reparse data has no flags field
// and move_link() reads the symbolic link layout.
bool is_link(const NativeString& path)
{
    return reparse_tag(path) == IO_REPARSE_TAG_SYMLINK;
}

// Makes a new link with the same text at target and then deletes the old one. name_taken and
// folder_missing are returned with the source untouched; other failures throw.
PlaceResult move_link(const NativeString& source, const NativeString& target)
{
    // The link's own text, from its reparse data: tag, lengths, then for a
    // symbolic link the offsets and lengths of its two names, flags, names.
    Handle link(CreateFileW(long_path(source).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    if (!link.valid() || !DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                          static_cast<DWORD>(data.size()), &size, nullptr)) {
        fail_move(source, target, last_error());
    }
    // Closed before the source is deleted below, as an open handle would keep its name in use
    // until the close.
    link.close();
    // Reads a 16-bit number stored low byte first: the bytes 34 12 give 0x1234. A position beyond
    // the data received gives 0.
    const auto word = [&](std::size_t at) {
        return at + 2 <= size ? static_cast<std::size_t>(data[at] | (data[at + 1] << 8)) : std::size_t{0};
    };
    // Tag 4 bytes, data length 2, reserved 2, four offsets and lengths of 2 each, flags 4: 4 + 2 +
    // 2 + 8 + 4 = 20. The offsets count from this point.
    constexpr std::size_t NAMES = 20; // where the name buffer begins
    const std::size_t substitute_at = word(8), substitute_length = word(10);
    const std::size_t print_at = word(12), print_length = word(14);
    // Offset and length are in bytes and a character takes two, so a length of 10 gives 5
    // characters.
    const auto name = [&](std::size_t at, std::size_t length) {
        std::wstring text(length / 2, L'\0');
        if (NAMES + at + length <= size) {
            std::memcpy(text.data(), data.data() + NAMES + at, length);
        }
        return text;
    };
    std::wstring text = name(print_at, print_length);
    if (text.empty()) {
        text = name(substitute_at, substitute_length);
        if (text.starts_with(L"\\??\\")) {
            text.erase(0, 4);
        }
    }
    if (text.empty()) {
        fail_move(source, target, ERROR_INVALID_REPARSE_DATA);
    }
    // A relative text stays relative: it points from the new place as it did from the old.
    if (!CreateSymbolicLinkW(long_path(target).c_str(), text.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        const int error = last_error();
        if (is_name_taken_error(error)) {
            return PlaceResult::name_taken;
        }
        if (error == ERROR_PATH_NOT_FOUND) {
            return PlaceResult::folder_missing;
        }
        fail_move(source, target, error);
    }
    // If the old link cannot be deleted, the new one is removed again, so that a failed move does
    // not leave two links.
    if (!DeleteFileW(long_path(source).c_str())) {
        const int error = last_error();
        DeleteFileW(long_path(target).c_str());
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

PlaceResult move_over_empty_claim(const NativeString& source, const NativeString& target)
{
    return move_file(source, target);
}

// Moves within one volume and does not replace what is at target. name_taken, folder_missing and
// other_volume tell the caller how to go on; anything else throws.
PlaceResult rename_no_replace(const NativeString& source, const NativeString& target)
{
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces anything, and
    // without MOVEFILE_COPY_ALLOWED it stays on one volume: the copy to
    // another volume is ours. Moving a file onto itself succeeds there, so
    // a name in use is looked for first.
    if (exists_no_follow(target)) {
        return PlaceResult::name_taken;
    }
    if (MoveFileExW(long_path(source).c_str(), long_path(target).c_str(), 0)) {
        return PlaceResult::done;
    }
    const int error = last_error();
    if (is_name_taken_error(error)) {
        return PlaceResult::name_taken;
    }
    if (error == ERROR_NOT_SAME_DEVICE) {
        return PlaceResult::other_volume;
    }
    // Said as the other systems say it: a program holds the file open.
    if (error == ERROR_SHARING_VIOLATION) {
        fail_open_for_writing(source);
    }
    // ERROR_PATH_NOT_FOUND does not say which of the two paths is at fault. Only while the source
    // is still there does it point to the target's folder; otherwise the move fails with the
    // system's message.
    if (exists_no_follow(source)) {
        if (error == ERROR_PATH_NOT_FOUND) {
            return PlaceResult::folder_missing;
        }
        // The target was free at the first look, so a name found now appeared in between. Windows
        // can answer access denied for it, for example when it is a folder.
        if (error == ERROR_ACCESS_DENIED && exists_no_follow(target)) {
            return PlaceResult::name_taken;
        }
    }
    fail_move(source, target, error);
}

} // namespace detail

} // namespace quillow::sorting
