#pragma once

#include <functional>
#include <memory>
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

// The path of the entry name, as a listing of folder gave it, in a form
// that opens that very entry: on Windows a \\?\ path where the name is one
// the ordinary path rules would change (a trailing dot or space, a colon, a
// device name), elsewhere the plain join. Never re-rooted by the name.
NativeString entry_path(const NativeString& folder, NativeView name);

#ifdef _WIN32
// The form of path that the Windows calls take however long it is: path
// itself below MAX_PATH (or already in \\?\ form), else its full \\?\ form.
NativeString long_path(const NativeString& path);
// Deletes a file, a read-only one too, as Explorer does: the attribute is
// cleared only for the delete, and set again when the delete still fails.
// 0 or the error code.
int delete_file(const NativeString& path);
#endif

// The entries of a folder in the file system's order, without "." and "..".
// Throws SortError when the folder cannot be listed.
std::vector<FolderEntry> list_folder(const NativeString& folder);
// The same, or nothing when the folder cannot be listed, with the system's
// error code in error.
std::optional<std::vector<FolderEntry>> list_folder(const NativeString& folder, int& error);

// What stands at path, following links; missing for nothing or a dangling link.
enum class FollowedKind { missing, file, folder, other };
FollowedKind followed_kind(const NativeString& path);

// What the listing left open: resolves link and unknown entries.
EntryKind entry_kind_of(const NativeString& path);

// What identifies a file and tells whether it changed, taken without
// following a link, so that a link is judged as itself.
struct FileIdentity {
    unsigned long long size = 0;
    long long mtime_ns = 0; // nanoseconds since 1970 (UTC)
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what stands at path; empty when nothing does, or it
// cannot be looked at, and error (where given) is then the code, 0 for
// nothing there.
std::optional<FileIdentity> read_identity(const NativeString& path, int* error = nullptr);

// The file's ctime (creation time on Windows, last status change elsewhere),
// following links, as a time stamp in seconds; the error code on failure.
// The same look at the file tells its identity where the system gives it
// at no extra cost: on POSIX, when the path is not a link.
struct ChangeTime {
    long long seconds = 0;
    int error = 0;
    std::optional<FileIdentity> identity;
};
ChangeTime read_change_time(const NativeString& path);
// The file's last modification time, following links, in the same form.
ChangeTime read_modification_time(const NativeString& path);

// Creates path with every missing folder above it; an existing folder (or a
// link to one) is fine. Throws SortError otherwise. Adds the folders it
// created to made, each above the next.
void make_folders(const NativeString& path, std::vector<NativeString>* made = nullptr);

enum class PlaceResult {
    done,           // the file now stands at the target
    name_taken,     // something stands at the target; nothing was changed
    folder_missing, // the target's folder has gone; nothing was changed
    other_volume,   // only from detail::rename_no_replace: the target is on another volume
};

// Moves source to target without ever replacing anything at target. Across
// volumes it copies (content, permission bits, access and modification
// times), checks and flushes the copy, and only then deletes the source; a
// failure leaves the source in place and removes the partial copy. Throws
// SortError on failure.
PlaceResult move_file(const NativeString& source, const NativeString& target);
// The same, and renamed tells whether the file was renamed (and so is the
// same file, with the same identity) rather than copied to another volume.
PlaceResult move_file_telling_how(const NativeString& source, const NativeString& target, bool& renamed);

// Copies source to a newly created target (never an existing one), with
// permission bits and access and modification times; removes its own
// partial target on failure and never changes the source.
PlaceResult copy_file(const NativeString& source, const NativeString& target, bool flush = false);

// What copies could not carry over: a file system that refuses permission
// bits or setting times (many network shares) keeps the copy all the same,
// with the bits or times it gives new files. Noted per thread; taken, and
// cleared, by whoever tells the user.
struct MetadataRefused {
    bool permissions = false;
    bool times = false;
};
MetadataRefused take_metadata_refused();
// Takes them into seen; true when something was refused for the first time.
bool take_new_refusals(MetadataRefused& seen);
// The log's warning for a destination (as the user wrote it) that refused
// what the warning names.
std::string metadata_warning(const std::string& destination, const MetadataRefused& refused);

// The candidate path for a counter: 0 gives the file's own name.
using NameAt = std::function<NativeString(unsigned long long counter)>;

struct Placed {
    PlaceResult result;             // done or folder_missing
    unsigned long long counter = 0; // of the name used
    NativeString target;            // the path used
    // A move that renamed the file: the target is the very file the source
    // was, with its identity (not a copy to another volume).
    bool renamed = false;
};

// Moves source into folder under the first free name, trying name_at(first),
// name_at(first + 1) and so on; a rename that cannot replace is the judge of
// whether a name is free. Across volumes the file is copied once, under a
// temporary name, and then placed. Throws SortError.
Placed move_to_free_name(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                         unsigned long long first);

// Copies source into folder under the first free name in the same way.
Placed copy_to_free_name(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                         unsigned long long first);

// Temporary files of a copy in progress: hidden, and ending in a comma, which
// no file type of a run can select (types never hold commas). Their names
// carry the id and start time of the process that made them.
bool is_temporary_name(NativeView name);

// Removes from folder the temporaries of processes that no longer run (a
// run killed mid-copy leaves one behind where the file system has no
// unnamed files). Never fails: what cannot be removed stays.
void remove_stale_temporaries(const NativeString& folder);

// Whether two paths name the same file (the paths themselves, links not
// followed): a file already standing at its target.
bool same_file(const NativeString& a, const NativeString& b);

// Whether a and b, which name the same file, are two of its names (hard
// links) in two folders rather than one name reached by two paths. Looks
// only.
bool other_link_of(const NativeString& a, const NativeString& b);

// A complete copy of a file, kept under a temporary name in the target
// folder until it is placed under a real name. The source is opened once;
// its identity and state are taken from that descriptor before copying and
// compared after, so that a source replaced or written to meanwhile is seen.
class StagedCopy {
public:
    // Copies source into a new temporary file in folder, until end of file.
    // For a move (flush set) the copy is flushed to disk, and the source is
    // held against writers where the system allows: a source that another
    // program has open for writing fails at once. Empty when folder is
    // missing. Throws SortError when the copy fails (nothing is left behind).
    static std::optional<StagedCopy> stage(const NativeString& source, const NativeString& folder,
                                           bool flush);

    StagedCopy(StagedCopy&&) noexcept;
    StagedCopy& operator=(StagedCopy&&) = delete;
    StagedCopy(const StagedCopy&) = delete;
    StagedCopy& operator=(const StagedCopy&) = delete;
    ~StagedCopy(); // removes the temporary unless it was placed

    // Whether the source path still names the file that was copied and the
    // file is as it was when the copy began. too_recent: it was changed so
    // shortly before the copy began that its time stamps cannot tell whether
    // it changed again during it; the clock has been waited past that change,
    // so a new copy can tell. opened_for_writing: another program opened
    // the source for writing since the copy began.
    enum class Source { unchanged, changed, too_recent, opened_for_writing };
    Source check_source() const;

    // Gives the temporary the name target without replacing anything there.
    PlaceResult place(const NativeString& target);

    // Deletes the source after a successful place, but only while it is still
    // unchanged (and returns unchanged); otherwise takes the placed copy back
    // and returns what check_source found. On POSIX the source is renamed
    // aside and looked at once more before its name goes, and put back when
    // it changed; on Windows the handle that holds it against writers
    // deletes it.
    Source remove_source();

    struct State;

private:
    explicit StagedCopy(std::unique_ptr<State> state);
    // Reads the source again and compares it with the copy; false when the
    // copy cannot be read back (it is then made again).
    bool compare_with_copy() const;
    std::unique_ptr<State> state_;
};

// A file's own name that Windows cannot use as the name of a file it
// creates, as a PassedOver error; nothing elsewhere.
void check_usable_name(NativeView filename);

[[noreturn]] void fail_changed(const NativeString& source);
[[noreturn]] void fail_open_for_writing(const NativeString& source);

namespace detail {
// A rename that never replaces; other_volume when it would cross volumes.
PlaceResult rename_no_replace(const NativeString& source, const NativeString& target);
// The move used where the file system refuses a rename that cannot replace:
// a hard link and an unlink, or else a claim of the name by a link to the
// file, which the rename then replaces; or, last, a claim by an empty file.
PlaceResult move_by_link(const NativeString& source, const NativeString& target);
PlaceResult move_over_placeholder(const NativeString& source, const NativeString& target);
PlaceResult move_over_empty_claim(const NativeString& source, const NativeString& target);
// Whether path is a symbolic link (on Windows, also a junction); and the
// move of such a link to another volume, as a link.
bool is_link(const NativeString& path);
PlaceResult move_link(const NativeString& source, const NativeString& target);
// The name of a temporary file, and what a name of that form tells: the
// process id, its start time (0 in names of earlier versions, which had
// none) and the sequence number.
NativeString temporary_name(unsigned long long process, unsigned long long started,
                            unsigned long long sequence);
struct TemporaryOwner {
    unsigned long long process = 0;
    unsigned long long started = 0;
};
std::optional<TemporaryOwner> temporary_owner(NativeView name);
// This process's id and start time, as its temporaries carry them; and
// whether the process a temporary names still runs.
TemporaryOwner this_process();
bool still_runs(const TemporaryOwner& owner);
// The move to another volume.
PlaceResult move_across_volumes(const NativeString& source, const NativeString& target);
// The names the file at path has (the path itself, links not followed), 0
// when unknown; the identity of a folder, following links; and the removal
// of one name (0, or the system's error code).
unsigned long long link_count(const NativeString& path);
std::optional<FileIdentity> folder_identity(const NativeString& folder);
int remove_name(const NativeString& path);
// Renames path to a new temporary name in its own folder, where no open by
// its name finds it, and returns that name; empty where the file system
// cannot. Throws SortError when path is gone or the rename fails.
NativeString set_aside(const NativeString& path);
// Gives a file set aside its name back or, where that name has been taken
// meanwhile, the first free one beside it (name_1 and so on). False when
// the file stays under the temporary name.
bool put_back(const NativeString& aside, const NativeString& path);
// A copy whose target refused its permission bits or times.
void note_metadata_refused(bool permissions, bool times);

// Seams for tests: how a temporary is put into place, and a hook called at
// the moments of a copy and a move. claim: by a symbolic link; empty_claim:
// by an empty file, the last resort.
enum class PlaceWay { automatic, link, claim, empty_claim };
void set_place_way(PlaceWay way);
enum class Moment {
    copying, // after each chunk of a copy
    copied,  // the temporary is complete and flushed, not yet placed
    claimed, // the name is claimed (a link or an empty file), the rename comes next
    placed,  // the copy is under its real name, the source not yet deleted
    checked, // the source was found unchanged after placing; its name goes next
};
using MomentHook = void (*)(Moment moment, const NativeString& path);
void set_moment_hook(MomentHook hook);
void at_moment(Moment moment, const NativeString& path);
} // namespace detail

} // namespace quillow::sorting
