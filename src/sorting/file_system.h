#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sorting/native_text.h"

// The OS calls the engine needs, behind one small interface. Nothing here
// ever replaces or truncates an existing file.
namespace quillow::sorting {

enum class EntryKind : unsigned char {
    file,    // a regular file
    folder,  // a folder (never a link to one)
    link,    // a symbolic link or other reparse point; look through it to classify
    other,   // a pipe, socket or device
    unknown, // the listing did not say; look at the entry itself
};

struct FolderEntry {
    NativeString name;
    EntryKind kind;
};

// The entries of a folder in the file system's order, without "." and "..".
// Throws SortError when the folder cannot be listed.
std::vector<FolderEntry> list_folder(const NativeString& folder);

// What stands at path, following links; missing for nothing or a dangling link.
enum class FollowedKind { missing, file, folder, other };
FollowedKind followed_kind(const NativeString& path);

// What the listing left open: resolves link and unknown entries.
EntryKind entry_kind_of(const NativeString& path);

// The file's ctime (creation time on Windows, last status change elsewhere),
// following links, as a time stamp in seconds; the error code on failure.
struct ChangeTime {
    long long seconds = 0;
    int error = 0;
};
ChangeTime read_change_time(const NativeString& path);

// Creates path with every missing folder above it; an existing folder (or a
// link to one) is fine. Throws SortError otherwise.
void make_folders(const NativeString& path);

enum class PlaceResult {
    done,           // the file now stands at the target
    name_taken,     // something stands at the target; nothing was changed
    folder_missing, // the target's folder has gone; nothing was changed
};

// Moves source to target without ever replacing anything at target. Across
// volumes it copies (content, permission bits, access and modification
// times), checks and flushes the copy, and only then deletes the source; a
// failure leaves the source in place and removes the partial copy. Throws
// SortError on failure.
PlaceResult move_file(const NativeString& source, const NativeString& target);

// Copies source to a newly created target (never an existing one), with
// permission bits and access and modification times; removes its own
// partial target on failure and never changes the source.
PlaceResult copy_file(const NativeString& source, const NativeString& target, bool flush = false);

namespace detail {
// The move used where the file system refuses a rename that cannot replace:
// a hard link and an unlink, or else an exclusive placeholder renamed over.
PlaceResult move_by_link(const NativeString& source, const NativeString& target);
PlaceResult move_over_placeholder(const NativeString& source, const NativeString& target);
// The move to another volume.
PlaceResult move_across_volumes(const NativeString& source, const NativeString& target);
} // namespace detail

} // namespace quillow::sorting
