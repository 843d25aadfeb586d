#pragma once

#include <atomic>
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

// A file about to be placed in a real run: nothing of it has moved yet.
struct PlacingEvent {
    NativeView source;
    // The first name the placement will try; it takes that or the first
    // free name after it (planned_counter, + 1, ...).
    NativeView planned_target;
    unsigned long long planned_counter = 0;
    Operation operation = Operation::move;
    // As in PlacementEvent.
    const FileDateResult* date = nullptr;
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
    // A real run's file is about to be placed; an exception thrown here
    // ends the run before the file is touched.
    virtual void placing(const PlacingEvent& /*event*/) {}
    // A folder of the walk could not be listed and was passed over, with
    // all below it; the warning line was logged.
    virtual void folder_unreadable(NativeView /*folder*/, const std::string& /*line*/) {}
    // The file was passed over for a reason of its own; the warning line
    // was logged.
    virtual void passed_over(NativeView /*source*/, const std::string& /*line*/) {}
    // The destination refused what copies carry (permission bits, times);
    // the warning line was logged.
    virtual void metadata_refused(const std::string& /*line*/) {}
    virtual void placed(const PlacementEvent& /*event*/) {}
    // The file was left where it is: target holds the same bytes.
    virtual void skipped(NativeView /*source*/, NativeView /*target*/) {}
};

struct RunOptions {
    DateSource date_source = DateSource::created;
    VideoTime video_time = VideoTime::utc;
    MonthForm month_form = MonthForm::name;
    RunObserver* observer = nullptr;
    // A dry run that takes free names as the real run would: a name in use
    // on disk, or taken by an earlier file of the same plan, gives the next
    // candidate, and a moved file's source name counts as free afterwards.
    // Its lines show the planned name and end in " [clash]" where the plain
    // name was taken.
    bool plan_names = false;
    // Companions travel with their file: sidecars go where it goes, and
    // files of one stem in one folder are placed as one group.
    bool companions = false;
    // With plan_names: the lines are the plain run's, and one line before
    // the closing line counts the files that would take a free name.
    bool count_clashes = false;
    // A file whose name is taken in its target folder is compared with the
    // file under that name and with those under the names a clash gives
    // (name_1, name_2, ... that are there); one with the same bytes stays
    // where it is and is not counted.
    bool skip_identical = false;
    // Set from another thread to end the run after the file (or the group
    // of companions) being placed; a copy in progress is abandoned (its
    // temporary removed).
    const std::atomic<bool>* stop = nullptr;
};

// The names a dry run that plans names has given out so far.
class NamePlan {
public:
    // Every file the plan will be asked about, before the first. A name
    // that none of the others shares, and that no clash can give, needs no
    // record in a folder where nothing stands: no other file asks for it.
    // Without this, every name is recorded.
    void expect_files(const std::vector<NativeString>& sources);

    // A file named filename (characters of its own path) comes next. Its
    // name is hashed now and, if it needs a record, the slot it would take
    // in each of the recent folders fetched, while the run reads its date:
    // a look-up there then finds the slot in the cache.
    void expect(NativeView filename);

    // The first free name that name_at gives, now claimed; every name
    // name_at gives stands in folder, which lies below destination (its path
    // starts with destination's text), and the first, name_at(0), ends in
    // filename, the source's own name. As the real run does, the search for
    // a name that clashed in the folder before starts after the name the
    // last file of that name took there. The counter is at least at_least
    // (the number of a group that shares one).
    Placed claim(const NativeString& source, NativeView filename, NativeView destination,
                 const NativeString& folder, const NameAt& name_at, bool move,
                 unsigned long long at_least = 0);

private:
    // A name with its hash, worked out once for all the tables it is
    // looked up in.
    struct Name {
        explicit Name(NativeView text);
        NativeView text;
        std::uint32_t hash; // never 0
    };
    // Whether name, the own name of one of the files expected, is shared by
    // none of the others and no clash can give it.
    bool lone(const Name& name) const;

    // Where the tables' slots and characters come from: the plan's pool,
    // which only grows and gives it all back at once, and a block of it
    // that names are copied into one after another.
    class Store {
    public:
        explicit Store(std::pmr::memory_resource* pool) : pool_(pool) {}
        std::pmr::memory_resource& pool() const { return *pool_; }
        // A copy of text that lasts as long as the plan.
        const NativeChar* keep(NativeView text);

    private:
        std::pmr::memory_resource* pool_;
        NativeChar* next_ = nullptr;
        std::size_t left_ = 0; // characters free at next_
    };

    struct NoValue {};

    // Names, each with a value, open-addressed: a look-up reads one run of
    // slots, which hold the name's characters where they are kept, rather
    // than a chain of nodes. Small, so that a folder keeps the tables its
    // every file looks at in one cache line.
    template <typename Value> class NameTable {
    public:
        bool empty() const { return size_ == 0; }
        bool contains(const Name& name) const { return find(name) != nullptr; }
        // The value of name; null when it is not in.
        Value* find(const Name& name) const;
        // Adds name with value, its characters copied into store; false if
        // it was in.
        bool insert(Store& store, const Name& name, Value value = {});
        // Adds a name whose characters last as long as the plan.
        void insert_kept(Store& store, const Name& name);
        void erase(const Name& name);
        void reserve(Store& store, std::size_t count);
        // Starts bringing the slot a look-up of name reads first into the cache.
        void prefetch(const Name& name) const;

    private:
        struct Slot {
            const NativeChar* chars = nullptr;
            std::uint32_t hash = 0; // 0: a free slot
            std::uint32_t size = 0;
            [[no_unique_address]] Value value{};
        };
        // The slot that holds name, or the free one where it would go.
        Slot& slot_of(const Name& name) const;
        bool add(Store& store, const Name& name, const NativeChar* chars, Value value);
        void grow(Store& store, std::uint32_t capacity);

        Slot* slots_ = nullptr;
        std::uint32_t capacity_ = 0; // a power of two, or 0
        std::uint32_t size_ = 0;
    };
    using Names = NameTable<NoValue>;
    // Three of them and the folder's text fill a folder's first cache line.
    static_assert(sizeof(Names) == 16);

    // One folder, by the text of the paths in it up to their names. Each
    // target folder is listed once, when the plan first looks into it,
    // rather than each name looked up on its own. What a file that takes
    // its own name looks at comes first, in one cache line.
    struct alignas(64) Folder {
        Folder(NativeView folder_key, std::pmr::memory_resource* pool)
            : key_chars(folder_key.data()), key_size(static_cast<std::uint32_t>(folder_key.size())),
              moved_away(pool)
        {
        }
        // The text of paths in it up to their names, kept in the pool.
        NativeView key() const { return {key_chars, key_size}; }
        const NativeChar* key_chars;
        std::uint32_t key_size;
        bool target = false;  // files have been planned into it, and it has been listed
        bool readable = true; // false: it could not be listed, so each name is asked about
        // Its volume takes names that differ only in case for one another:
        // claimed and vacated then know names in lower case.
        bool folds_case = false;
        Names claimed;
        Names vacated; // files the plan moved away; their names count as free
        Names on_disk;
        Names folded; // the ASCII names on disk in lower case
        // Names that clashed here, each with the counter at which the
        // search for the next file of that name starts.
        NameTable<unsigned long long> clashed;
        // Names moved away while the folder was no target: only a target's
        // names are ever judged, so they join vacated when it becomes one.
        // Each ends in a NUL, which no name holds.
        std::pmr::basic_string<NativeChar> moved_away;
        // While nothing is on disk and nothing has left, a name that was
        // free to claim was free to take, and never clashed; names tell
        // themselves apart by their exact text.
        bool simple() const { return readable && !folds_case && on_disk.empty() && vacated.empty(); }
    };

    // claim in the folder of own, the file's own path (taken from when it
    // is the name claimed), whose name is own_name, from first on.
    Placed claim_in(Folder& target_folder, NativeString& own, const Name& own_name,
                    const NativeString& source, NativeView filename, NativeView destination,
                    const NameAt& name_at, unsigned long long first, bool move);
    // Records that the file at source, named filename, moves away.
    void note_moved_away(const NativeString& source, NativeView filename, NativeView destination);
    // The folder of path, whose last component is name.
    Folder& folder_of(NativeView path, NativeView name);
    void become_target(Folder& folder, const NativeString& path);
    // Whether the volume of folder, or of the nearest folder above it that
    // is there, folds case; each folder asked about once.
    bool folds_case(const NativeString& folder);
    // name as the folder's claimed and vacated tables know it; buffer holds
    // the characters of a folded one.
    static Name key_in(const Folder& folder, const Name& name, NativeString& buffer);
    static bool on_disk(const Folder& folder, const Name& name, const NativeString& path);
    // key: name as key_in gives it.
    static bool in_use_here(const Folder& folder, const Name& name, const Name& key,
                            const NativeString& path);

    std::pmr::monotonic_buffer_resource pool_;
    Store store_{&pool_};
    // The folders live in the pool and are never destroyed: all they hold
    // is the pool's, so nothing of theirs needs giving back one by one.
    std::unordered_map<NativeView, Folder*, NativeHash> folders_;
    // Whether the volume folds case, by the folder asked about.
    std::unordered_map<NativeString, bool, NativeHash, std::equal_to<>> case_folding_;
    struct Recent {
        std::size_t hash = 0; // of the folder's key
        Folder* folder = nullptr;
    };
    Recent recent_[8];             // the most recent first
    std::optional<Name> expected_; // of the file expect() announced
    bool expected_lone_ = false;
    // The hashes of names that two or more of the expected files have (each
    // with its lowest bit set; 0: a free slot), open-addressed. Empty while
    // the files are not known, and then no name is lone.
    std::vector<std::uint32_t> shared_;
};

} // namespace quillow::sorting
