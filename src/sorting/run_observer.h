#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <unordered_map>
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
    // The first free name that name_at gives, now claimed; every name
    // name_at gives stands in folder, which lies below destination (its path
    // starts with destination's text), and the first, name_at(0), ends in
    // filename, the source's own name. As the real run does, the search for
    // a name that clashed in the folder before starts after the name the
    // last file of that name took there.
    Placed claim(const NativeString& source, NativeView filename, NativeView destination,
                 const NativeString& folder, const NameAt& name_at, bool move);

private:
    // A set of names, open-addressed, whose slots and characters come from
    // the plan's pool: a look-up reads one run of slots rather than a chain
    // of nodes, and a plan, which only grows, gives it all back at once.
    // A name with its hash, worked out once for all the sets it is looked
    // up in.
    struct Name {
        explicit Name(NativeView text);
        NativeView text;
        std::uint32_t hash; // never 0
    };

    class Names {
    public:
        explicit Names(std::pmr::memory_resource* pool) : pool_(pool), names_(pool) {}
        bool empty() const { return size_ == 0; }
        bool contains(const Name& name) const;
        // Adds name, its characters copied into the pool; false if it was in.
        bool insert(const Name& name);
        // Adds a name whose characters already live in the pool.
        void insert_kept(const Name& name);
        void erase(const Name& name);
        void reserve(std::size_t count);
        // Where name stands in the order added; NOT_IN when it is not in.
        static constexpr std::size_t NOT_IN = static_cast<std::size_t>(-1);
        std::size_t index_of(const Name& name) const;

    private:
        // A name's hash (0: a free slot), and where it stands in names_:
        // slots this small keep the runs a look-up reads short.
        struct Slot {
            std::uint32_t hash = 0;
            std::uint32_t index = 0;
        };
        // The slot that holds name, or the free one where it would go.
        std::size_t slot_of(const Name& name) const;
        bool add(const Name& name, bool copy);
        void grow(std::size_t capacity);

        std::pmr::memory_resource* pool_;
        Slot* slots_ = nullptr;
        std::size_t capacity_ = 0; // a power of two, or 0
        std::size_t size_ = 0;
        std::pmr::vector<NativeView> names_; // in the order added; an erased one stays
    };

    // One folder, by the text of the paths in it up to their names. Each
    // target folder is listed once, when the plan first looks into it,
    // rather than each name looked up on its own.
    struct Folder {
        explicit Folder(std::pmr::memory_resource* pool)
            : on_disk(pool), folded(pool), claimed(pool), vacated(pool), clashed(pool), next_counters(pool),
              moved_away(pool)
        {
        }
        bool target = false;  // files have been planned into it, and it has been listed
        bool readable = true; // false: it could not be listed, so each name is asked about
        Names on_disk;
        Names folded; // the ASCII names on disk in lower case
        Names claimed;
        Names vacated; // files the plan moved away; their names count as free
        // Names that clashed here, and for each the counter at which the
        // search for the next file of that name starts.
        Names clashed;
        std::pmr::vector<unsigned long long> next_counters;
        // Names moved away while the folder was no target: only a target's
        // names are ever judged, so they join vacated when it becomes one.
        // Each ends in a NUL, which no name holds.
        std::pmr::basic_string<NativeChar> moved_away;
    };

    // claim in the folder of own, the file's own path (taken from when it
    // is the name claimed), whose name is own_name, from first on.
    Placed claim_in(Folder& target_folder, NativeString& own, const Name& own_name,
                    const NativeString& source, NativeView filename, NativeView destination,
                    const NameAt& name_at, unsigned long long first, bool move);
    // Records that the file at source, named filename, moves away.
    void note_moved_away(const NativeString& source, NativeView filename, NativeView destination);
    static NativeView keep(std::pmr::memory_resource& pool, NativeView name);
    // The folder of path, whose last component is name.
    Folder& folder_of(NativeView path, NativeView name);
    void become_target(Folder& folder, const NativeString& path);
    static bool on_disk(const Folder& folder, const Name& name, const NativeString& path);
    static bool in_use_here(const Folder& folder, const Name& name, const NativeString& path);

    std::pmr::monotonic_buffer_resource pool_;
    // The folders live in the pool and are never destroyed: all they hold
    // is the pool's, so nothing of theirs needs giving back one by one.
    std::unordered_map<NativeString, Folder*, NativeHash, std::equal_to<>> folders_;
    struct Recent {
        NativeView key; // the map's own key, which never moves
        std::size_t hash = 0;
        Folder* folder = nullptr;
    };
    Recent recent_[8]; // the most recent first
};

} // namespace quillow::sorting
