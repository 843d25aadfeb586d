/*
 * Tells whether other files hold the same bytes as one source file. Opening a comparison keeps the
 * source's handle and its file information in State, and each compare opens one other file and
 * tries the cheap answers first: missing, not a regular file, the same file, another size. Only
 * files of equal size are read, chunk by chunk, until they differ or both end.
 */
#include <cstring>
#include <windows.h>

#include "sorting/content_compare.h"

namespace quillow::sorting {

namespace {

constexpr DWORD CHUNK = 1 << 16;

HANDLE open_for_reading(const NativeString& path)
{
    // The reparse point itself, never what it points to; a folder fails to
    // open without backup semantics, which is what it should do here.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
}

bool regular(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Reads up to size bytes at offset; -1 on failure.
long long read_at(HANDLE file, char* buffer, DWORD size, unsigned long long offset)
{
    DWORD got = 0;
    // ReadFile may return fewer bytes than asked, so the loop goes on until the buffer is full or
    // the file ends; a short count therefore means the end.
    while (got < size) {
        OVERLAPPED at{};
        const unsigned long long position = offset + got;
        // The position goes in as two 32-bit halves: 4294967301 becomes Offset 5 and OffsetHigh 1.
        // Each read names its own position, so repeated compares on one source handle need no
        // rewind.
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFULL);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD n = 0;
        if (!ReadFile(file, buffer + got, size - got, &n, &at)) {
            // With an explicit position, a read at the end of the file fails with this code; it
            // counts as the end, not as a failure.
            if (GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

// The chunks compared, one pair for each thread that compares.
thread_local char source_chunk[CHUNK];
thread_local char other_chunk[CHUNK];

} // namespace

struct ContentComparison::State {
    HANDLE file = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info{};
    ~State()
    {
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
};

ContentComparison::ContentComparison(std::unique_ptr<State> state) : state_(std::move(state)) {}
ContentComparison::ContentComparison(ContentComparison&&) noexcept = default;
ContentComparison& ContentComparison::operator=(ContentComparison&&) noexcept = default;
// Defaulted here, where State is complete, as deleting it through unique_ptr requires.
ContentComparison::~ContentComparison() = default;

std::optional<ContentComparison> ContentComparison::open(const NativeString& source)
{
    auto state = std::make_unique<State>();
    state->file = open_for_reading(source);
    // On each of these failures State's destructor closes whatever handle was opened.
    if (state->file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(state->file, &state->info) ||
        !regular(state->info)) {
        return std::nullopt;
    }
    return ContentComparison(std::move(state));
}

ContentComparison::Result ContentComparison::compare(const NativeString& other_path)
{
    State& s = *state_;
    const HANDLE file = open_for_reading(other_path);
    if (file == INVALID_HANDLE_VALUE) {
        // Any other error, such as a denied access, gives different: something may stand there.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Result::missing
                                                                              : Result::different;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    Result result = Result::different;
    if (GetFileInformationByHandle(file, &info) && regular(info)) {
        // Volume serial number and file index together identify a file, so two hard links to it
        // match without a read.
        if (info.dwVolumeSerialNumber == s.info.dwVolumeSerialNumber &&
            info.nFileIndexHigh == s.info.nFileIndexHigh && info.nFileIndexLow == s.info.nFileIndexLow) {
            result = Result::same_file;
        } else if (info.nFileSizeHigh == s.info.nFileSizeHigh && info.nFileSizeLow == s.info.nFileSizeLow) {
            result = Result::same;
            for (unsigned long long offset = 0;;) {
                const long long mine = read_at(s.file, source_chunk, CHUNK, offset);
                const long long theirs = read_at(file, other_chunk, CHUNK, offset);
                // The sign is tested first, so memcmp never gets a negative length; unequal counts
                // also cover a failed read of the other file alone.
                if (mine < 0 || mine != theirs ||
                    std::memcmp(source_chunk, other_chunk, static_cast<std::size_t>(mine)) != 0) {
                    result = Result::different;
                    break;
                }
                if (mine == 0) {
                    break; // both ended together
                }
                // For two equal files of 100000 bytes the reads give 65536, 34464 and then 0,
                // which ends the loop with same.
                offset += static_cast<unsigned long long>(mine);
            }
        }
    }
    CloseHandle(file);
    return result;
}

} // namespace quillow::sorting
