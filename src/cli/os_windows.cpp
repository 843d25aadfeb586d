/*
 * These are the same calls for Windows, where the codes come from GetLastError instead of errno.
 * The journal needs neither blanks nor a mapping here: each write() is one WriteFile at the end of
 * the file, and the system holds the bytes once it returns. A caller should hand the codes back to
 * the helpers in this namespace rather than compare them itself, because their values differ from
 * those under POSIX.
 */
#include <cstdlib>
#include <io.h>
#include <vector>
#include <windows.h>

#include "cli/os.h"
#include "sorting/file_system.h"

namespace quillow::cli {

using sorting::long_path;
using sorting::NativeString;

namespace {

int last_error()
{
    return static_cast<int>(GetLastError());
}

bool is_missing(int code)
{
    // Windows tells a missing last name from a missing folder on the way to it; both mean that
    // nothing stands at the path.
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Owns a file handle and closes it when the scope ends, so same_content can return from inside its
// loop. It cannot be copied, as two owners would close the same handle twice.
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
    // An error other than a missing path, such as a denied access, counts as in use.
    return !is_missing(last_error());
}

int folder_open_error(const NativeString& folder)
{
    NativeString pattern = folder;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data;
    const HANDLE find =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        // The root of an empty volume lists nothing, not even "." and "..".
        const int error = last_error();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    FindClose(find);
    return 0;
}

int remove_file(const NativeString& path)
{
    return sorting::delete_file(path);
}

std::string describe_removal_error(const NativeString& path, int code)
{
    // The attribute is read now, not when the removal failed, so this should be called soon after
    // the failure. If the attributes cannot be read, only the words for the code are given.
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    const bool read_only =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return sorting::describe_error(code) + (read_only ? " (the file is read-only)" : "");
}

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
    // Sharing all three kinds of access lets a file be opened that another program holds open for
    // writing or deletion, provided that program shares reading.
    const auto open = [](const NativeString& path) {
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
        // ReadFile may give fewer bytes than asked, so b is read on until it matches the block
        // from a in length; an error or an early end leaves got short.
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
    // With append access alone, each write lands at the end of the file. Other programs may read
    // the journal during the run but not write to it, and CREATE_NEW fails if the name is taken.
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

void JournalFile::write(const std::string& line)
{
    DWORD written = 0;
    if (!WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size()) {
        sorting::fail("Cannot write the journal", path_, last_error());
    }
}

NativeString journal_folder()
{
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') {
        return {};
    }
    return NativeString(local) + L"\\Quillow\\runs";
}

bool stderr_is_terminal()
{
    // A real console: _isatty says yes for NUL too.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int terminal_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // Both edges are inclusive: Left 0 and Right 119 make 120 columns. The visible window is
        // measured, since the screen buffer can be wider.
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 80;
}

unsigned long long process_id()
{
    return GetCurrentProcessId();
}

} // namespace quillow::cli
