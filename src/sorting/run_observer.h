#pragma once

#include <cstddef>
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
    // What a target folder held when the plan first looked into it: each
    // folder is listed once rather than each name looked up on its own.
    struct Listing {
        bool known = true; // false: the folder could not be listed, so ask for each name
        std::unordered_set<NativeString> names;
        std::unordered_set<NativeString> folded; // ASCII names in lower case
    };

    bool taken(const NativeString& path, const Listing& listing) const;
    bool on_disk(const NativeString& path, const Listing& listing) const;
    const Listing& listing_of(const NativeString& folder);

    std::unordered_set<NativeString> claimed_;
    std::unordered_set<NativeString> vacated_;
    std::unordered_map<NativeString, Listing> listings_;
};

} // namespace quillow::sorting
