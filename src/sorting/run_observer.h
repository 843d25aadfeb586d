#pragma once

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sorting/file_date.h"
#include "sorting/file_system.h"
#include "sorting/form_values.h"
#include "sorting/native_text.h"

// What a run can tell a program that drives it without a window: the
// command-line program keeps a journal and writes machine-readable lines
// from these. The window passes no observer and its run is unchanged.
namespace quillow::sorting {

// One file placed (or, in a dry run, reported), just before its log line.
struct PlacementEvent {
    NativeView source;
    NativeView target; // the name taken; in a dry run the plain or the planned name
    Operation operation = Operation::move;
    bool dry_run = false;
    // The date read for the file and its source; null when the structure
    // needed none.
    const FileDateResult* date = nullptr;
    // The file's own name was in use, so it got the next free one (a real
    // run, or a dry run that plans names).
    bool clash = false;
    // A real move that renamed the file: the target is the file the source
    // was, so the identity in date (read before the move) is the target's,
    // unless the file changed in the moment between.
    bool renamed = false;
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    // The selection is complete.
    virtual void selected(std::size_t /*total*/) {}
    // The file at index is next.
    virtual void file_started(std::size_t /*index*/, NativeView /*source*/) {}
    // Folders the run has just created, each above the next.
    virtual void folders_made(const std::vector<NativeString>& /*folders*/) {}
    // The file's date could not be read; the warning line was logged.
    virtual void date_unreadable(NativeView /*source*/, const std::string& /*line*/) {}
    virtual void placed(const PlacementEvent& /*event*/) {}
};

struct RunOptions {
    DateSource date_source = DateSource::created;
    RunObserver* observer = nullptr;
    // A dry run that takes free names as the real run would: a name in use
    // on disk, or taken by an earlier file of the same plan, gives the next
    // candidate, and a moved file's source name counts as free afterwards.
    // Its lines show the planned name and end in " [clash]" where the plain
    // name was taken.
    bool plan_names = false;
};

// The names a dry run that plans names has given out so far.
class NamePlan {
public:
    // The first name from name_at(first) on that is free, now claimed;
    // every name name_at gives stands in folder.
    Placed claim(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                 unsigned long long first, bool move);

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(NativeView name) const { return std::hash<NativeView>{}(name); }
    };
    // The sets only grow while a plan is made: their nodes come from one pool.
    using Names = std::pmr::unordered_set<NativeString, NameHash, std::equal_to<>>;

    // One folder, by the text of the paths in it up to their names. Each
    // target folder is listed once, when the plan first looks into it,
    // rather than each name looked up on its own.
    struct Folder {
        explicit Folder(std::pmr::memory_resource* pool)
            : on_disk(pool), folded(pool), claimed(pool), vacated(pool)
        {
        }
        bool listed = false;
        bool readable = true; // false: it could not be listed, so each name is asked about
        Names on_disk;
        Names folded; // the ASCII names on disk in lower case
        Names claimed;
        Names vacated; // files the plan moved away; their names count as free
    };

    Folder& folder_of(NativeView path);
    void list(Folder& folder, const NativeString& path);
    static bool on_disk(const Folder& folder, NativeView name, const NativeString& path);
    static bool taken(const Folder& folder, NativeView name, const NativeString& path);

    std::pmr::monotonic_buffer_resource pool_;
    std::unordered_map<NativeString, Folder, NameHash, std::equal_to<>> folders_;
    struct Recent {
        NativeView key; // the map's own key, which never moves
        Folder* folder = nullptr;
    };
    Recent recent_[2];
};

} // namespace quillow::sorting
