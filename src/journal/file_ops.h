#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorting/file_system.h"
#include "sorting/native_text.h"

// The few OS calls the journal and undo make beside the engine's.
namespace quillow::journal {

// Whether anything at all stands at path (a dangling link too).
bool name_in_use(const sorting::NativeString& path);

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
    // Throws sorting::SortError when the line cannot be written whole, or
    // (on POSIX) when keep_free more bytes cannot be taken from the disk
    // behind it: room for the line that must follow.
    void write(const std::string& line, std::size_t keep_free = 0);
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

// Quillow's state folder: $XDG_STATE_HOME/quillow (by default
// ~/.local/state/quillow), or %LOCALAPPDATA%\Quillow on Windows. Empty when
// neither the variable nor a home folder is known.
sorting::NativeString state_folder();
// The folder of the journals of both faces: runs in the state folder.
sorting::NativeString journal_folder();

// The key file at path, read; made first (32 random bytes, readable by the
// user alone) when there is none. Throws sorting::SortError when it cannot
// be made or read, or when others could read or change it.
std::array<std::uint8_t, 32> read_or_make_key(const sorting::NativeString& path);
// Random bytes from the system's source.
void fill_random(std::uint8_t* bytes, std::size_t count);

// A folder held open, reached from the root of its volume without following
// any symbolic link (nor, on Windows, any junction or other reparse point),
// and held so that it cannot be swapped for one while undo acts in it.
class HeldFolder {
public:
    // Walks to the folder whose absolute path has these segments (the root
    // first, as sorting::normalised_segments gives them). With make_missing,
    // folders that are not there are made, each added to made. Empty on
    // failure, error then the code; a link on the way is link_error().
    static std::optional<HeldFolder> walk(const std::vector<sorting::NativeString>& segments,
                                          bool make_missing, int* error,
                                          std::vector<sorting::NativeString>* made = nullptr);
    HeldFolder(HeldFolder&&) noexcept;
    HeldFolder& operator=(HeldFolder&&) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    // The folder name in this one, reached without following a link (made
    // first with make_missing, and then added to made); as walk.
    std::optional<HeldFolder> child(const sorting::NativeString& name, bool make_missing, int* error,
                                    std::vector<sorting::NativeString>* made = nullptr) const;
    // Renames the entry name to to_name in folder to, never replacing
    // anything there: 0, or the error code (name_taken_error() when
    // something stands there, other_volume_error() across volumes).
    int rename_to(const sorting::NativeString& name, const HeldFolder& to,
                  const sorting::NativeString& to_name) const;

    // The identity of the entry name (a link as itself); empty when nothing
    // is there (error 0) or it cannot be looked at.
    std::optional<sorting::FileIdentity> identity(const sorting::NativeString& name,
                                                  int* error = nullptr) const;
    // A path that reaches the entry through this very folder, for the
    // engine's moves.
    sorting::NativeString path_of(const sorting::NativeString& name) const;
    // The folder's own path, as walked.
    const sorting::NativeString& text() const { return text_; }
    // 0 or the error code; neither follows a link (remove_file takes a
    // read-only file too, as the free remove_file does).
    int remove_file(const sorting::NativeString& name) const;
    int remove_folder(const sorting::NativeString& name) const;
    // Whether the entry is a regular file whose bytes are those of other's
    // entry other_name (links not followed).
    bool same_content(const sorting::NativeString& name, const HeldFolder& other,
                      const sorting::NativeString& other_name) const;
    // A fingerprint of the regular file name: SHA-256 of its size and of its
    // first, middle and last 64 KiB; empty if it cannot be read.
    std::optional<std::string> fingerprint(const sorting::NativeString& name) const;
    // Whether the folder's volume gives files new inode numbers when it is
    // mounted again (FUSE).
    bool renumbers_inodes() const;
    // When the entry last got a name or changed its facts (its status
    // change time, which no one can set back), in nanoseconds since 1970;
    // empty if it cannot be had.
    std::optional<long long> changed_ns(const sorting::NativeString& name) const;

private:
    HeldFolder() = default;
    sorting::NativeString text_;
#ifdef _WIN32
    std::vector<void*> handles_; // every folder from the root down, held
    std::vector<sorting::NativeString> segments_;
#else
    int fd_ = -1;
#endif
};

// The error code for a link met where none may be; for a name taken; for a
// rename that would cross volumes.
int link_error();
int name_taken_error();
int other_volume_error();

// A fingerprint of the regular file at path, as HeldFolder::fingerprint
// gives it; empty if it cannot be read.
std::optional<std::string> fingerprint_of(const sorting::NativeString& path);
// Whether files on the volume of path get new inode numbers when it is
// mounted again (FUSE).
bool volume_renumbers_inodes(const sorting::NativeString& path);

// Now, as the file systems stamp a change: a file named or changed from
// here on has a change time not earlier than this. Nanoseconds since 1970.
long long file_system_now_ns();

// The process id, and the current time as 20261216T172038.123Z.
unsigned long long process_id();
std::string utc_stamp(bool compact);

} // namespace quillow::journal
