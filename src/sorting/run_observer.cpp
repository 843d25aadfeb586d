#include "sorting/run_observer.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>
#include <type_traits>

#include "sorting/file_system.h"
#include "sorting/paths.h"

namespace quillow::sorting {

namespace {

// Whether anything stands at path, a dangling link included: the rename
// that never replaces judges a name the same way.
bool in_use(const NativeString& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

// The name in lower case when it is all ASCII; empty otherwise.
NativeString ascii_folded(NativeView name)
{
    NativeString folded;
    folded.reserve(name.size());
    for (const NativeChar c : name) {
        if (static_cast<std::make_unsigned_t<NativeChar>>(c) > 0x7f) {
            return {};
        }
        folded += c >= 'A' && c <= 'Z' ? static_cast<NativeChar>(c - 'A' + 'a') : c;
    }
    return folded;
}

} // namespace

NativeView NamePlan::keep(std::pmr::memory_resource& pool, NativeView name)
{
    auto* chars =
        static_cast<NativeChar*>(pool.allocate(name.size() * sizeof(NativeChar), alignof(NativeChar)));
    std::copy(name.begin(), name.end(), chars);
    return {chars, name.size()};
}

NamePlan::Name::Name(NativeView name) : text(name)
{
    const std::uint64_t full = std::hash<NativeView>{}(name);
    const auto folded = static_cast<std::uint32_t>(full ^ (full >> 32));
    hash = folded == 0 ? 1 : folded;
}

std::size_t NamePlan::Names::slot_of(const Name& name) const
{
    const std::size_t mask = capacity_ - 1;
    for (std::size_t at = name.hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == 0 || (slot.hash == name.hash && names_[slot.index] == name.text)) {
            return at;
        }
    }
}

bool NamePlan::Names::contains(const Name& name) const
{
    return size_ != 0 && slots_[slot_of(name)].hash != 0;
}

std::size_t NamePlan::Names::index_of(const Name& name) const
{
    if (size_ == 0) {
        return NOT_IN;
    }
    const Slot& slot = slots_[slot_of(name)];
    return slot.hash == 0 ? NOT_IN : slot.index;
}

bool NamePlan::Names::insert(const Name& name)
{
    return add(name, true);
}

void NamePlan::Names::insert_kept(const Name& name)
{
    add(name, false);
}

bool NamePlan::Names::add(const Name& name, bool copy)
{
    // At most three quarters full: a name not in the set is told after a few slots.
    if ((size_ + 1) * 4 > capacity_ * 3) {
        grow(std::max<std::size_t>(capacity_ * 2, 16));
    }
    Slot& slot = slots_[slot_of(name)];
    if (slot.hash != 0) {
        return false;
    }
    slot = {name.hash, static_cast<std::uint32_t>(names_.size())};
    names_.push_back(copy ? keep(*pool_, name.text) : name.text);
    ++size_;
    return true;
}

void NamePlan::Names::erase(const Name& name)
{
    if (size_ == 0) {
        return;
    }
    const std::size_t mask = capacity_ - 1;
    std::size_t hole = slot_of(name);
    if (slots_[hole].hash == 0) {
        return;
    }
    // Each later name of the run that may stand in the hole moves into it,
    // so that no look-up meets a free slot before its name.
    for (std::size_t at = (hole + 1) & mask; slots_[at].hash != 0; at = (at + 1) & mask) {
        const std::size_t home = slots_[at].hash & mask;
        if (((at - home) & mask) >= ((at - hole) & mask)) {
            slots_[hole] = slots_[at];
            hole = at;
        }
    }
    slots_[hole] = {};
    --size_;
}

void NamePlan::Names::reserve(std::size_t count)
{
    std::size_t capacity = std::max<std::size_t>(capacity_, 16);
    while (capacity * 3 < count * 4) {
        capacity *= 2;
    }
    if (capacity != capacity_) {
        grow(capacity);
    }
    names_.reserve(count);
}

void NamePlan::Names::grow(std::size_t capacity)
{
    // The old slots stay in the pool: they add up to less than the new.
    Slot* const old = slots_;
    const std::size_t old_capacity = capacity_;
    slots_ = static_cast<Slot*>(pool_->allocate(capacity * sizeof(Slot), alignof(Slot)));
    std::uninitialized_value_construct_n(slots_, capacity);
    capacity_ = capacity;
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < old_capacity; ++i) {
        if (old[i].hash != 0) {
            std::size_t at = old[i].hash & mask;
            while (slots_[at].hash != 0) {
                at = (at + 1) & mask;
            }
            slots_[at] = old[i];
        }
    }
}

NamePlan::Folder& NamePlan::folder_of(NativeView path, NativeView name)
{
    const NativeView key = path.substr(0, path.size() - name.size());
    // Files come folder by folder, and each goes to a folder of its own:
    // the last few folders are asked for most. Their texts tend to differ
    // only near the end, so the hash tells them apart first.
    const std::size_t hash = NativeHash{}(key);
    const std::size_t kept = std::size(recent_);
    for (std::size_t at = 0; at < kept && recent_[at].folder != nullptr; ++at) {
        if (recent_[at].hash == hash && recent_[at].key == key) {
            std::rotate(recent_, recent_ + at, recent_ + at + 1);
            return *recent_[0].folder;
        }
    }
    auto known = folders_.find(key);
    if (known == folders_.end()) {
        Folder* folder = new (pool_.allocate(sizeof(Folder), alignof(Folder))) Folder(&pool_);
        known = folders_.emplace(NativeString(key), folder).first;
    }
    std::move_backward(recent_, recent_ + kept - 1, recent_ + kept);
    recent_[0] = {known->first, hash, known->second};
    return *known->second;
}

void NamePlan::become_target(Folder& folder, const NativeString& path)
{
    folder.target = true;
    try {
        std::vector<FolderEntry> entries = list_folder(path);
        folder.on_disk.reserve(entries.size());
        folder.folded.reserve(entries.size());
        for (const FolderEntry& entry : entries) {
            const NativeString folded = ascii_folded(entry.name);
            if (!folded.empty()) {
                folder.folded.insert(Name(folded));
            }
            folder.on_disk.insert(Name(entry.name));
        }
    } catch (const SortError&) {
        // A folder that is not there holds nothing; one that cannot be
        // listed is asked about each name.
        folder.readable = followed_kind(path) == FollowedKind::missing;
    }
    // The vacated names are views of moved_away, which grows no more.
    const NativeView moved_away = folder.moved_away;
    for (std::size_t start = 0; start < moved_away.size();) {
        const std::size_t end = moved_away.find(NativeChar(0), start);
        folder.vacated.insert_kept(Name(moved_away.substr(start, end - start)));
        start = end + 1;
    }
}

bool NamePlan::on_disk(const Folder& folder, const Name& name, const NativeString& path)
{
    if (!folder.readable) {
        return in_use(path);
    }
    if (folder.on_disk.empty()) {
        return false;
    }
    if (folder.on_disk.contains(name)) {
        return true;
    }
    // A file system that ignores case, or folds more than ASCII, may still
    // hold the name under another spelling: the name itself decides there.
    const NativeString folded = ascii_folded(name.text);
    if (folded.empty() || folder.folded.contains(Name(folded))) {
        return in_use(path);
    }
    return false;
}

bool NamePlan::in_use_here(const Folder& folder, const Name& name, const NativeString& path)
{
    return !folder.vacated.contains(name) && on_disk(folder, name, path);
}

Placed NamePlan::claim(const NativeString& source, NativeView filename, NativeView destination,
                       const NativeString& folder, const NameAt& name_at, bool move)
{
    NativeString own = name_at(0);
    const Name own_name(NativeView(own).substr(own.size() - filename.size()));
    Folder& target_folder = folder_of(own, own_name.text);
    if (!target_folder.target) {
        become_target(target_folder, folder);
    }
    // Where the last file of this name went in this folder: the names up to
    // its counter were all in use then, so the search starts after it.
    const std::size_t clashed = target_folder.clashed.index_of(own_name);
    const unsigned long long first = clashed == Names::NOT_IN ? 0 : target_folder.next_counters[clashed];
    Placed placed =
        claim_in(target_folder, own, own_name, source, filename, destination, name_at, first, move);
    if (clashed != Names::NOT_IN) {
        target_folder.next_counters[clashed] = placed.counter + 1;
    } else if (placed.counter > 0) {
        // A later name was taken: own, and so own_name, is as it was.
        target_folder.clashed.insert(own_name);
        target_folder.next_counters.push_back(placed.counter + 1);
    }
    return placed;
}

Placed NamePlan::claim_in(Folder& target_folder, NativeString& own, const Name& own_name,
                          const NativeString& source, NativeView filename, NativeView destination,
                          const NameAt& name_at, unsigned long long first, bool move)
{
    Names& claimed = target_folder.claimed;
    // A file that already stands at its own target stays where it is, as
    // the real run leaves it. A name is claimed before it is judged: it is
    // most often free, and then one look-up does.
    bool own_claimed = false;
    if (first == 0) {
        const bool fresh = claimed.insert(own_name);
        if (fresh && in_use_here(target_folder, own_name, own)) {
            if (same_file(source, own)) {
                return {PlaceResult::done, 0, std::move(own)};
            }
            claimed.erase(own_name);
        } else {
            own_claimed = fresh;
        }
    } else if (!claimed.contains(own_name) && in_use_here(target_folder, own_name, own) &&
               same_file(source, own)) {
        claimed.insert(own_name);
        return {PlaceResult::done, 0, std::move(own)};
    }
    for (unsigned long long counter = first;; ++counter) {
        NativeString target;
        if (counter == 0) {
            if (!own_claimed) {
                continue;
            }
            target = std::move(own);
        } else {
            target = name_at(counter);
            const Name name(last_component<NativeChar>(NATIVE_PATH_RULES, target));
            if (!claimed.insert(name)) {
                continue;
            }
            if (in_use_here(target_folder, name, target)) {
                claimed.erase(name);
                continue;
            }
        }
        if (move) {
            note_moved_away(source, filename, destination);
        }
        return {PlaceResult::done, counter, std::move(target)};
    }
}

void NamePlan::note_moved_away(const NativeString& source, NativeView filename, NativeView destination)
{
    // Only a target's names are ever judged, and every target lies below
    // destination, so what moves out of any other folder needs no record.
    // Windows paths can join to a text that does not start with the base's
    // (another drive), so there every folder may be one.
    const NativeView source_folder_text = NativeView(source).substr(0, source.size() - filename.size());
    if (NATIVE_PATH_RULES == PathRules::posix && !source_folder_text.starts_with(destination)) {
        return;
    }
    Folder& source_folder = folder_of(source, filename);
    if (source_folder.target) {
        const Name name(filename);
        source_folder.claimed.erase(name);
        source_folder.vacated.insert(name);
    } else {
        source_folder.moved_away += filename;
        source_folder.moved_away += NativeChar(0);
    }
}

} // namespace quillow::sorting
