#pragma once

#include <cstdint>
#include <string>

#include "sorting/native_text.h"

// The few OS calls the command-line program makes beside the engine's.
namespace quillow::cli {

// Whether anything at all stands at path (a dangling link too).
bool name_in_use(const sorting::NativeString& path);

// 0 when folder can be opened for listing, else the error code.
int folder_open_error(const sorting::NativeString& folder);

// Removes a file or link (on Windows a read-only file too); 0 or the error
// code, and the words for a failure, which name the read-only attribute
// where it stood in the way.
int remove_file(const sorting::NativeString& path);
std::string describe_removal_error(const sorting::NativeString& path, int code);
// Removes an empty folder; 0 or the error code (not empty, missing, ...).
int remove_folder(const sorting::NativeString& path);
bool is_not_empty_error(int code);
bool is_missing_error(int code);

// Whether the two files hold the same bytes.
bool same_content(const sorting::NativeString& a, const sorting::NativeString& b);

// A journal file, created new (never an existing one) and written a line
// at a time, each handed to the system at once, so that a killed process
// leaves every line it wrote. On POSIX the file grows by chunks of blanks,
// taken from the disk at once (a full disk fails the write that grows it)
// and mapped into memory: a line is in the system's cache, and so outlives
// the process, as soon as it is copied there, without a system call per
// line. The blanks after the last line are cut off when the file is
// closed; a journal of a killed process ends in them, which its readers
// pass over.
class JournalFile {
public:
    // Throws sorting::SortError when the file cannot be created.
    explicit JournalFile(const sorting::NativeString& path);
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;
    // Throws sorting::SortError when the line cannot be written whole.
    void write(const std::string& line);
    const sorting::NativeString& path() const { return path_; }

private:
    sorting::NativeString path_;
#ifdef _WIN32
    void* handle_;
#else
    void reserve(std::size_t count);
    void put(const char* data, std::size_t count, std::uint64_t offset);
    int fd_;
    // The mapped part of the file, from the chunk of the next line to the
    // end; null where the file cannot be mapped.
    char* window_ = nullptr;
    std::uint64_t window_at_ = 0;
    std::uint64_t capacity_ = 0; // the file's size: lines, then blanks
    std::uint64_t size_ = 0;     // the lines' bytes
#endif
};

// The folder of the journals: $XDG_STATE_HOME/quillow/runs (by default
// ~/.local/state/quillow/runs), or %LOCALAPPDATA%\Quillow\runs on Windows.
// Empty when neither the variable nor a home folder is known.
sorting::NativeString journal_folder();

// Whether standard error is a terminal, and its width in columns.
bool stderr_is_terminal();
int terminal_columns();

// The process id, and the current time as 20261216T172038.123Z.
unsigned long long process_id();
std::string utc_stamp(bool compact);

} // namespace quillow::cli
