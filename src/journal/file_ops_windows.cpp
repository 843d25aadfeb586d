/*
 * Does the journal's file work on Windows: appending lines, keeping a 32-byte secret key, and
 * moving, comparing and removing files inside held folders. A JournalFile only appends, so it
 * needs neither blanks nor a mapping. HeldFolder::walk opens one handle per folder from the root
 * down, refusing links below the root, and keeps the path's text beside them; later calls build
 * full paths from that text through path_of. Removals and renames return 0 or a Windows error
 * code, while key trouble throws.
 */
#include <cstdlib>
#include <filesystem>
#include <io.h>
#include <utility>
#include <vector>
#include <windows.h>

#include "journal/file_ops.h"
#include "journal/proof.h"

// The system's random source (advapi32's RtlGenRandom).
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);
#define RtlGenRandom SystemFunction036

namespace quillow::journal {

using sorting::long_path;
using sorting::NativeString;

namespace {

// Must be called straight after the call that failed, since later system calls may replace the
// code.
int last_error()
{
    return static_cast<int>(GetLastError());
}

// Windows uses one code when the last name is missing and the other when a folder on the way is;
// both mean that nothing is there.
bool is_missing(int code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Owns one handle and closes it at the end of its scope; INVALID_HANDLE_VALUE stands for none.
// Copying is forbidden because two owners would close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Swaps instead of closing: the old handle goes to the source, whose destructor closes it. In
    // read_or_make_key the source is a temporary, so that happens at the end of the statement.
    Handle& operator=(Handle&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

bool name_in_use(const NativeString& path)
{
    if (GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    // A failure other than a missing name, such as denied access, counts as in use, so a caller
    // does not take an unreadable place for a free one.
    return !is_missing(last_error());
}

int remove_file(const NativeString& path)
{
    return sorting::delete_file(path);
}

// Windows refuses to delete a read-only file with the same access-denied code as for missing
// rights, so the text adds the attribute as a hint. It is read now, not when the removal failed,
// and a file that has since gone gets no hint.
std::string describe_removal_error(const NativeString& path, int code)
{
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    const bool read_only =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return sorting::describe_error(code) + (read_only ? " (the file is read-only)" : "");
}

// RemoveDirectoryW takes only empty folders; the code for one that still has entries is the one
// is_not_empty_error knows.
int remove_folder(const NativeString& path)
{
    return RemoveDirectoryW(long_path(path).c_str()) ? 0 : last_error();
}

bool is_not_empty_error(int code)
{
    return code == ERROR_DIR_NOT_EMPTY;
}

bool is_missing_error(int code)
{
    return is_missing(code);
}

bool same_content(const NativeString& a, const NativeString& b)
{
    const auto open = [](const NativeString& path) {
        // Sharing read, write and delete lets the open succeed while others have the file open for
        // writing, and lets them rename or delete it during the comparison.
        return CreateFileW(long_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const Handle fa(open(a));
    const Handle fb(open(b));
    if (fa.get() == INVALID_HANDLE_VALUE || fb.get() == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<char> ba(1 << 16);
    std::vector<char> bb(1 << 16);
    while (true) {
        DWORD na = 0;
        if (!ReadFile(fa.get(), ba.data(), static_cast<DWORD>(ba.size()), &na, nullptr)) {
            return false;
        }
        DWORD got = 0;
        // ReadFile may return fewer bytes than asked for, so b is read until it matches what a
        // gave. If a gave 65536 and b first gives 40000, the next turn asks for 25536. When b ends
        // or fails early, got stays below na and the test after the loop answers false.
        while (got < na) {
            DWORD nb = 0;
            if (!ReadFile(fb.get(), bb.data() + got, na - got, &nb, nullptr) || nb == 0) {
                break;
            }
            got += nb;
        }
        if (got != na || !std::equal(ba.begin(), ba.begin() + na, bb.begin())) {
            return false;
        }
        if (na == 0) {
            return true;
        }
    }
}

JournalFile::JournalFile(const NativeString& path) : path_(path)
{
    // CREATE_NEW makes an existing file an error, so a journal is never written over another. With
    // FILE_APPEND_DATA and no general write access, each write lands at the end of the file, so no
    // offset is kept. Others may read the journal meanwhile but not open it for writing.
    handle_ = CreateFileW(long_path(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        sorting::fail("Cannot write the journal", path, last_error());
    }
}

JournalFile::~JournalFile()
{
    CloseHandle(handle_);
}

// Hands the line over in a single call and treats a short count as failure. No room is reserved
// ahead here, so keep_free has no use.
void JournalFile::write(const std::string& line, std::size_t /*keep_free*/)
{
    DWORD written = 0;
    if (!WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size()) {
        sorting::fail("Cannot write the journal", path_, last_error());
    }
}

// Empty when LOCALAPPDATA is missing or blank; callers must check for that before building paths.
NativeString state_folder()
{
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') {
        return {};
    }
    return NativeString(local) + L"\\Quillow";
}

NativeString journal_folder()
{
    // Empty stays empty, since adding to it would give "\runs" on whatever drive is current.
    const NativeString state = state_folder();
    return state.empty() ? state : state + L"\\runs";
}

void fill_random(std::uint8_t* bytes, std::size_t count)
{
    // The call fills the whole buffer or fails, so no loop is needed. Its length is a ULONG, so
    // count must fit in 32 bits; the key needs 32 bytes.
    if (!RtlGenRandom(bytes, static_cast<ULONG>(count))) {
        throw sorting::SortError("Cannot make a random key: the system gives no random bytes");
    }
}

namespace {

[[noreturn]] void key_failure(const NativeString& path, const std::string& why)
{
    throw sorting::SortError("Cannot use the journal's key '" + sorting::to_display(path) + "': " + why);
}

} // namespace

// Opens the key, makes one if the name is missing, then opens it again, so that processes racing
// to make it end up with the same key. A link at this path is opened as itself and not followed.
std::array<std::uint8_t, 32> read_or_make_key(const NativeString& path)
{
    // %LOCALAPPDATA% is the user's own; the key is made whole under a name
    // of its own and moved into place, never over another.
    Handle existing(CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    // Only a missing key leads to a new one. A key that exists but cannot be opened, for instance
    // because access is denied, goes to the failure below and is not replaced.
    if (existing.get() == INVALID_HANDLE_VALUE && is_missing(last_error())) {
        std::error_code ignored;
        // The error can be ignored because without the folder the draft cannot be created, and
        // that is reported.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        const NativeString draft = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
        {
            // The block ends before the move because this handle shares nothing: while it is open,
            // Windows would refuse to rename the draft.
            const Handle out(CreateFileW(long_path(draft).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
            if (out.get() == INVALID_HANDLE_VALUE) {
                key_failure(path, sorting::describe_error(last_error()));
            }
            std::uint8_t key[32];
            fill_random(key, sizeof key);
            DWORD written = 0;
            // The flush puts the key's bytes on disk before the file gets its final name.
            if (!WriteFile(out.get(), key, sizeof key, &written, nullptr) || written != sizeof key ||
                !FlushFileBuffers(out.get())) {
                key_failure(path, sorting::describe_error(last_error()));
            }
        }
        // Without MOVEFILE_REPLACE_EXISTING the move fails if the name is taken, so another
        // process's key survives and this draft is dropped. If the move failed for some other
        // reason, the open that follows fails and reports it.
        if (!MoveFileExW(long_path(draft).c_str(), long_path(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
            DeleteFileW(long_path(draft).c_str());
        }
        existing =
            Handle(CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }
    if (existing.get() == INVALID_HANDLE_VALUE) {
        key_failure(path, sorting::describe_error(last_error()));
    }
    std::array<std::uint8_t, 32> key{};
    DWORD got = 0;
    LARGE_INTEGER size{};
    // The size is tested apart from the read, because a longer file would also fill the 32 bytes.
    if (!GetFileSizeEx(existing.get(), &size) || size.QuadPart != 32 ||
        !ReadFile(existing.get(), key.data(), 32, &got, nullptr) || got != 32) {
        key_failure(path, "it is not a key of Quillow's");
    }
    return key;
}

namespace {

constexpr int REPARSE_POINT_MET = 4395; // ERROR_REPARSE_POINT_ENCOUNTERED

// A folder opened so that nobody can delete or rename it while it is held.
HANDLE open_folder(const NativeString& path)
{
    // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder at all. FILE_FLAG_OPEN_REPARSE_POINT
    // opens a link itself, not its target, which is how walk can see that it is one.
    return CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

} // namespace

int link_error()
{
    return REPARSE_POINT_MET;
}

// rename_to turns ERROR_FILE_EXISTS into this code, so callers need to compare with only one.
int name_taken_error()
{
    return ERROR_ALREADY_EXISTS;
}

// What MoveFileExW reports for a folder that would go to another volume, and, as rename_to does
// not allow copying, for a file too.
int other_volume_error()
{
    return ERROR_NOT_SAME_DEVICE;
}

// Opens the path piece by piece, the first segment being the root, which is neither created nor
// tested for being a link. Folders made are added to made, outermost first, and they stay there
// and on disk if a later step fails.
std::optional<HeldFolder> HeldFolder::walk(const std::vector<NativeString>& segments, bool make_missing,
                                           int* error, std::vector<NativeString>* made)
{
    *error = 0;
    if (segments.empty()) {
        *error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    HeldFolder folder;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        NativeString path = folder.text_;
        // A root such as "C:\" already ends in a backslash: "C:\" and "data" give "C:\data", and
        // only the next segment needs a separator.
        if (i > 0 && !path.empty() && path.back() != L'\\') {
            path += L'\\';
        }
        path += segments[i];
        HANDLE handle = open_folder(path);
        if (handle == INVALID_HANDLE_VALUE && make_missing && i > 0 && is_missing(last_error())) {
            // If another process creates the folder first, this fails and nothing is listed in
            // made, but the open below still succeeds.
            if (CreateDirectoryW(long_path(path).c_str(), nullptr) && made != nullptr) {
                made->push_back(path);
            }
            handle = open_folder(path);
        }
        if (handle == INVALID_HANDLE_VALUE) {
            *error = last_error();
            return std::nullopt;
        }
        // Stored before the checks, so that the early returns below close it through the
        // destructor of folder.
        folder.handles_.push_back(handle);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info)) {
            *error = last_error();
            return std::nullopt;
        }
        // Tested on the open handle, so it speaks of the object being held and not of whatever the
        // path names later. It comes before the folder test, so a link to a file is reported as a
        // link.
        if (i > 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            *error = REPARSE_POINT_MET;
            return std::nullopt;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            *error = ERROR_DIRECTORY;
            return std::nullopt;
        }
        folder.text_ = std::move(path);
        folder.segments_.push_back(segments[i]);
    }
    return folder;
}

std::optional<HeldFolder> HeldFolder::child(const NativeString& name, bool make_missing, int* error,
                                            std::vector<NativeString>* made) const
{
    // Walks again from the root, so the child has handles of its own for the whole path and may
    // outlive this object. A link that has since taken the place of a folder on the way is
    // therefore noticed here.
    std::vector<NativeString> segments = segments_;
    segments.push_back(name);
    return walk(segments, make_missing, error, made);
}

int HeldFolder::rename_to(const NativeString& name, const HeldFolder& to, const NativeString& to_name) const
{
    // With flags 0 the move neither replaces an existing target nor falls back to copying between
    // volumes.
    if (MoveFileExW(long_path(path_of(name)).c_str(), long_path(to.path_of(to_name)).c_str(), 0)) {
        return 0;
    }
    const int code = last_error();
    return code == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : code;
}

// exchange leaves the source with an empty list; otherwise both destructors would close the same
// handles.
HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : text_(std::move(other.text_)), handles_(std::exchange(other.handles_, {})),
      segments_(std::move(other.segments_))
{
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept
{
    // Without this test, moving an object onto itself would close the handles it goes on holding.
    if (this != &other) {
        for (void* handle : handles_) {
            CloseHandle(handle);
        }
        text_ = std::move(other.text_);
        handles_ = std::exchange(other.handles_, {});
        segments_ = std::move(other.segments_);
    }
    return *this;
}

HeldFolder::~HeldFolder()
{
    for (void* handle : handles_) {
        CloseHandle(handle);
    }
}

NativeString HeldFolder::path_of(const NativeString& name) const
{
    // The folders on the way are held open without sharing deletion, so
    // this text names the folder walked for as long as it is held.
    return text_ + (text_.empty() || text_.back() == L'\\' ? L"" : L"\\") + name;
}

std::optional<sorting::FileIdentity> HeldFolder::identity(const NativeString& name, int* error) const
{
    return sorting::read_identity(path_of(name), error);
}

namespace {

// 100 ns steps since 1601 to nanoseconds since 1970.
long long unix_ns(long long file_time)
{
    // The 1970 epoch, counted in 100 ns steps from 1601. A file_time 10000000 steps above it gives
    // 1000000000 ns, one second. The subtraction must come first: multiplying a present-day file
    // time by 100 would overflow a long long.
    constexpr long long FROM_1601 = 116444736000000000LL;
    return (file_time - FROM_1601) * 100;
}

} // namespace

std::optional<long long> HeldFolder::changed_ns(const NativeString& name) const
{
    // Opens a link itself, and folders too. Asking only for attributes lets this work on files
    // whose content may not be read.
    HANDLE file = CreateFileW(long_path(path_of(name)).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    FILE_BASIC_INFO info{};
    const BOOL got = GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof(info));
    CloseHandle(file);
    // A file system that keeps no change time gives 0.
    if (!got || info.ChangeTime.QuadPart == 0) {
        return std::nullopt;
    }
    return unix_ns(info.ChangeTime.QuadPart);
}

int HeldFolder::remove_file(const NativeString& name) const
{
    return sorting::delete_file(path_of(name));
}

int HeldFolder::remove_folder(const NativeString& name) const
{
    return RemoveDirectoryW(long_path(path_of(name)).c_str()) ? 0 : last_error();
}

namespace {

// True only for an existing file that is neither a folder nor a reparse point. It is asked before
// the content is opened, because those opens would follow a link.
bool is_plain_file(const NativeString& path)
{
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

} // namespace

bool HeldFolder::same_content(const NativeString& name, const HeldFolder& other,
                              const NativeString& other_name) const
{
    const NativeString a = path_of(name);
    const NativeString b = other.path_of(other_name);
    // The qualifier is needed: inside the class, the plain name finds this member and hides the
    // free function.
    return is_plain_file(a) && is_plain_file(b) && journal::same_content(a, b);
}

std::optional<std::string> HeldFolder::fingerprint(const NativeString& name) const
{
    return fingerprint_of(path_of(name));
}

bool HeldFolder::renumbers_inodes() const
{
    return false;
}

// Hashes the size, then up to 65536 bytes each from the start, the middle and the end; 100000
// bytes give the offsets 0, 50000 and 34464. In files over 131072 bytes some content lies between
// the parts and does not count, so equal prints do not prove equal content.
std::optional<std::string> fingerprint_of(const NativeString& path)
{
    if (!is_plain_file(path)) {
        return std::nullopt;
    }
    const Handle file(CreateFileW(long_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size_field{};
    if (file.get() == INVALID_HANDLE_VALUE || !GetFileSizeEx(file.get(), &size_field)) {
        return std::nullopt;
    }
    const auto size = static_cast<unsigned long long>(size_field.QuadPart);
    Sha256 hash;
    hash.update(&size, sizeof size);
    constexpr unsigned long long PART = 64 * 1024;
    std::vector<char> buffer(PART);
    for (const unsigned long long at : {0ULL, size / 2, size > PART ? size - PART : 0ULL}) {
        // Carries the 64-bit offset in two halves: 5368709120 becomes OffsetHigh 1 and Offset
        // 1073741824. The handle is not opened for overlapped use, so ReadFile still waits for the
        // data.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xffffffffULL);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        // A read with an explicit offset at the end of the file fails with ERROR_HANDLE_EOF. An
        // empty file meets this at each of the three offsets; got is then 0 and the part adds
        // nothing to the hash.
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, &where) &&
            GetLastError() != ERROR_HANDLE_EOF) {
            return std::nullopt;
        }
        hash.update(buffer.data(), got);
    }
    return hex_of(hash.finish());
}

bool volume_renumbers_inodes(const NativeString&)
{
    // NTFS and ReFS keep their file ids across mounts.
    return false;
}

long long file_system_now_ns()
{
    // The clock the file systems stamp from, not the precise one.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // The high half must be widened before the shift, as shifting a 32-bit value by 32 is
    // undefined. The result is on the same scale as changed_ns.
    return unix_ns(static_cast<long long>((static_cast<unsigned long long>(now.dwHighDateTime) << 32) |
                                          now.dwLowDateTime));
}

unsigned long long process_id()
{
    return GetCurrentProcessId();
}

} // namespace quillow::journal
