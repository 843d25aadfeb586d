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
#include "sorting/placement.h"
#include "sorting/text_rules.h"

namespace quillow::sorting {

namespace {

// Whether anything stands at path, a dangling link included: the rename
// that never replaces judges a name the same way.
bool in_use(const NativeString& path)
{
#ifdef _WIN32
    // Beyond MAX_PATH, and for names only a \\?\ path reaches, the
    // library's own look fails: the engine's form of the path does not.
    if (path.size() >= 248 || path.starts_with(L"\\\\?\\")) {
        int error = 0;
        return read_identity(path, &error).has_value() || error != 0;
    }
#endif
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

NamePlan::Name::Name(NativeView name) : text(name)
{
    const std::uint64_t full = std::hash<NativeView>{}(name);
    const auto folded = static_cast<std::uint32_t>(full ^ (full >> 32));
    hash = folded == 0 ? 1 : folded;
}

const NativeChar* NamePlan::Store::keep(NativeView text)
{
    if (text.size() > left_) {
        // A name is short; a block holds thousands of them.
        constexpr std::size_t BLOCK = 64 * 1024;
        left_ = std::max(BLOCK, text.size());
        next_ = static_cast<NativeChar*>(pool_->allocate(left_ * sizeof(NativeChar), alignof(NativeChar)));
    }
    NativeChar* const chars = next_;
    std::copy(text.begin(), text.end(), chars);
    next_ += text.size();
    left_ -= text.size();
    return chars;
}

template <typename Value> auto NamePlan::NameTable<Value>::slot_of(const Name& name) const -> Slot&
{
    const std::uint32_t mask = capacity_ - 1;
    for (std::uint32_t at = name.hash & mask;; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.hash == 0 || (slot.hash == name.hash && NativeView(slot.chars, slot.size) == name.text)) {
            return slot;
        }
    }
}

template <typename Value> void NamePlan::NameTable<Value>::prefetch(const Name& name) const
{
    if (capacity_ != 0) {
        __builtin_prefetch(&slots_[name.hash & (capacity_ - 1)]);
    }
}

template <typename Value> Value* NamePlan::NameTable<Value>::find(const Name& name) const
{
    if (size_ == 0) {
        return nullptr;
    }
    Slot& slot = slot_of(name);
    return slot.hash == 0 ? nullptr : &slot.value;
}

template <typename Value> bool NamePlan::NameTable<Value>::insert(Store& store, const Name& name, Value value)
{
    return add(store, name, nullptr, value);
}

template <typename Value> void NamePlan::NameTable<Value>::insert_kept(Store& store, const Name& name)
{
    add(store, name, name.text.data(), {});
}

template <typename Value>
bool NamePlan::NameTable<Value>::add(Store& store, const Name& name, const NativeChar* chars, Value value)
{
    // At most three quarters full: a name not in the table is told after a few slots.
    if ((static_cast<std::size_t>(size_) + 1) * 4 > static_cast<std::size_t>(capacity_) * 3) {
        grow(store, std::max<std::uint32_t>(capacity_ * 2, 16));
    }
    Slot& slot = slot_of(name);
    if (slot.hash != 0) {
        return false;
    }
    slot = {chars != nullptr ? chars : store.keep(name.text), name.hash,
            static_cast<std::uint32_t>(name.text.size()), value};
    ++size_;
    return true;
}

template <typename Value> void NamePlan::NameTable<Value>::erase(const Name& name)
{
    if (size_ == 0) {
        return;
    }
    const std::uint32_t mask = capacity_ - 1;
    Slot* hole = &slot_of(name);
    if (hole->hash == 0) {
        return;
    }
    // Each later name of the run that may stand in the hole moves into it,
    // so that no look-up meets a free slot before its name.
    for (std::uint32_t at = (static_cast<std::uint32_t>(hole - slots_) + 1) & mask; slots_[at].hash != 0;
         at = (at + 1) & mask) {
        const std::uint32_t home = slots_[at].hash & mask;
        const auto hole_at = static_cast<std::uint32_t>(hole - slots_);
        if (((at - home) & mask) >= ((at - hole_at) & mask)) {
            *hole = slots_[at];
            hole = &slots_[at];
        }
    }
    *hole = {};
    --size_;
}

template <typename Value> void NamePlan::NameTable<Value>::reserve(Store& store, std::size_t count)
{
    std::size_t capacity = std::max<std::size_t>(capacity_, 16);
    while (capacity * 3 < count * 4) {
        capacity *= 2;
    }
    if (capacity != capacity_) {
        grow(store, static_cast<std::uint32_t>(capacity));
    }
}

template <typename Value> void NamePlan::NameTable<Value>::grow(Store& store, std::uint32_t capacity)
{
    // The old slots stay in the pool: they add up to less than the new.
    Slot* const old = slots_;
    const std::uint32_t old_capacity = capacity_;
    slots_ = static_cast<Slot*>(store.pool().allocate(capacity * sizeof(Slot), alignof(Slot)));
    std::uninitialized_value_construct_n(slots_, capacity);
    capacity_ = capacity;
    const std::uint32_t mask = capacity - 1;
    for (std::uint32_t i = 0; i < old_capacity; ++i) {
        if (old[i].hash != 0) {
            std::uint32_t at = old[i].hash & mask;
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
        if (recent_[at].hash == hash && recent_[at].folder->key() == key) {
            std::rotate(recent_, recent_ + at, recent_ + at + 1);
            return *recent_[0].folder;
        }
    }
    auto known = folders_.find(key);
    if (known == folders_.end()) {
        const NativeView kept_key(store_.keep(key), key.size());
        Folder* folder = new (pool_.allocate(sizeof(Folder), alignof(Folder))) Folder(kept_key, &pool_);
        known = folders_.emplace(kept_key, folder).first;
    }
    std::move_backward(recent_, recent_ + kept - 1, recent_ + kept);
    recent_[0] = {hash, known->second};
    return *known->second;
}

namespace {

// Whether folder holds a name with letters, and if so whether that name,
// its letters' case turned, is there too without being listed, which it is
// only where case is folded. Nothing is written.
std::optional<bool> turned_case_is_there(const NativeString& folder)
{
    try {
        const std::vector<FolderEntry> entries = list_folder(folder);
        for (const FolderEntry& entry : entries) {
            NativeString turned = entry.name;
            bool letters = false;
            for (NativeChar& c : turned) {
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                    c = static_cast<NativeChar>(c ^ 0x20);
                    letters = true;
                }
            }
            if (!letters) {
                continue;
            }
            // Both spellings listed: the volume tells them apart.
            if (std::any_of(entries.begin(), entries.end(),
                            [&](const FolderEntry& other) { return other.name == turned; })) {
                return false;
            }
            return in_use(join_path<NativeChar>(NATIVE_PATH_RULES, folder, turned));
        }
    } catch (const SortError&) {
        // Not listed: nothing to tell by.
    }
    return std::nullopt;
}

// The folder above folder, by its text: for a bare name, the current
// folder; nothing above a root or the current folder.
std::optional<NativeString> folder_above(const NativeString& folder)
{
    const NativeView parent = parent_folder<NativeChar>(NATIVE_PATH_RULES, folder);
    if (!parent.empty() && parent.size() < folder.size()) {
        return NativeString(parent);
    }
    const NativeString current(1, NativeChar('.'));
    if (parent.empty() && folder != current &&
        last_component<NativeChar>(NATIVE_PATH_RULES, folder) == folder) {
        return current;
    }
    return std::nullopt;
}

std::optional<unsigned long long> device_of(const NativeString& folder)
{
    const ChangeTime look = read_modification_time(folder);
    if (look.error != 0 || !look.identity) {
        return std::nullopt;
    }
    return look.identity->device;
}

} // namespace

bool NamePlan::folds_case(const NativeString& folder)
{
    // A missing folder will be made on the volume of the nearest one above
    // it that is there.
    NativeString there = folder;
    while (followed_kind(there) == FollowedKind::missing) {
        std::optional<NativeString> above = folder_above(there);
        if (!above) {
            return false;
        }
        there = std::move(*above);
    }
    const auto known = case_folding_.find(NativeView(there));
    if (known != case_folding_.end()) {
        return known->second;
    }
    // A folder with no name of letters sends the question up, as far as
    // the volume goes; one that none can answer is taken as telling case
    // apart.
    bool folds = false;
    const std::optional<unsigned long long> device = device_of(there);
    for (NativeString asked = there;;) {
        if (const std::optional<bool> there_too = turned_case_is_there(asked)) {
            folds = *there_too;
            break;
        }
        std::optional<NativeString> above = folder_above(asked);
        if (!above) {
            break;
        }
        asked = std::move(*above);
        if (device && device_of(asked) != device) {
            break;
        }
    }
    case_folding_.emplace(std::move(there), folds);
    return folds;
}

NamePlan::Name NamePlan::key_in(const Folder& folder, const Name& name, NativeString& buffer)
{
    if (!folder.folds_case) {
        return name;
    }
    buffer = lower_text<NativeChar>(name.text);
    return Name(buffer);
}

void NamePlan::become_target(Folder& folder, const NativeString& path)
{
    folder.target = true;
    folder.folds_case = folds_case(path);
    try {
        std::vector<FolderEntry> entries = list_folder(path);
        folder.on_disk.reserve(store_, entries.size());
        folder.folded.reserve(store_, entries.size());
        for (const FolderEntry& entry : entries) {
            const NativeString folded = ascii_folded(entry.name);
            if (!folded.empty()) {
                folder.folded.insert(store_, Name(folded));
            }
            folder.on_disk.insert(store_, Name(entry.name));
        }
    } catch (const SortError&) {
        // A folder that is not there holds nothing; one that cannot be
        // listed is asked about each name.
        folder.readable = followed_kind(path) == FollowedKind::missing;
    }
    // The vacated names are views of moved_away, which grows no more;
    // folded ones are copies.
    const NativeView moved_away = folder.moved_away;
    for (std::size_t start = 0; start < moved_away.size();) {
        const std::size_t end = moved_away.find(NativeChar(0), start);
        NativeString buffer;
        const Name key = key_in(folder, Name(moved_away.substr(start, end - start)), buffer);
        if (folder.folds_case) {
            folder.vacated.insert(store_, key);
        } else {
            folder.vacated.insert_kept(store_, key);
        }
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

bool NamePlan::in_use_here(const Folder& folder, const Name& name, const Name& key, const NativeString& path)
{
    return !folder.vacated.contains(key) && on_disk(folder, name, path);
}

namespace {

// Looks for key (never 0) in an open-addressed table of keys whose size is
// a power of two: the slot that holds it, or the free one where it would go.
template <class Table> auto& key_slot(Table& table, std::uint32_t key)
{
    const std::size_t mask = table.size() - 1;
    std::size_t at = key & mask;
    while (table[at] != 0 && table[at] != key) {
        at = (at + 1) & mask;
    }
    return table[at];
}

// Whether a clash could give name: the candidates for a taken name put
// "_" and a counter, which starts at 1, at the end of the stem.
bool candidate_like(NativeView name)
{
    const NativeView stem = split_name(name).stem;
    std::size_t digits = 0;
    while (digits < stem.size() && stem[stem.size() - 1 - digits] >= '0' &&
           stem[stem.size() - 1 - digits] <= '9') {
        ++digits;
    }
    return digits > 0 && digits < stem.size() && stem[stem.size() - 1 - digits] == '_' &&
           stem[stem.size() - digits] != '0';
}

// At most three quarters full.
std::size_t table_size_for(std::size_t count)
{
    std::size_t size = 16;
    while (size * 3 < count * 4) {
        size *= 2;
    }
    return size;
}

} // namespace

void NamePlan::expect_files(const std::vector<NativeString>& sources)
{
    // Each name's hash goes in once (with its lowest bit set, so never 0);
    // every later sighting marks it shared. Two names of one hash count as
    // shared, which only costs them a record.
    std::vector<std::uint32_t> seen(table_size_for(sources.size()));
    std::vector<std::uint32_t> shared;
    for (const NativeString& source : sources) {
        const std::uint32_t key = Name(last_component<NativeChar>(NATIVE_PATH_RULES, source)).hash | 1;
        std::uint32_t& slot = key_slot(seen, key);
        if (slot == 0) {
            slot = key;
        } else {
            shared.push_back(key);
        }
    }
    shared_.assign(table_size_for(shared.size()), 0);
    for (const std::uint32_t key : shared) {
        key_slot(shared_, key) = key;
    }
}

bool NamePlan::lone(const Name& name) const
{
    if (shared_.empty()) {
        return false;
    }
    const std::uint32_t key = name.hash | 1;
    return key_slot(shared_, key) != key && !candidate_like(name.text);
}

void NamePlan::expect(NativeView filename)
{
    expected_.emplace(filename);
    expected_lone_ = lone(*expected_);
    if (expected_lone_) {
        return;
    }
    for (const Recent& recent : recent_) {
        if (recent.folder == nullptr) {
            break;
        }
        recent.folder->claimed.prefetch(*expected_);
    }
}

Placed NamePlan::claim(const NativeString& source, NativeView filename, NativeView destination,
                       const NativeString& folder, const NameAt& name_at, bool move,
                       unsigned long long at_least)
{
    NativeString own = name_at(0);
    // The name announced is the same text in the source's path.
    const bool announced = expected_ && expected_->text.data() == filename.data();
    const Name own_name =
        announced ? Name(*expected_) : Name(NativeView(own).substr(own.size() - filename.size()));
    Folder& target_folder = folder_of(own, own_name.text);
    if (!target_folder.target) {
        become_target(target_folder, folder);
    }
    // Into a folder where nothing stands and nothing has left, most files
    // take their own name: a lone one at once, any other if one look-up
    // finds it free.
    if (at_least == 0 && target_folder.simple() &&
        ((announced && expected_lone_) || target_folder.claimed.insert(store_, own_name))) {
        if (move) {
            note_moved_away(source, filename, destination);
        }
        return {PlaceResult::done, 0, std::move(own)};
    }
    // Where the last file of this name went in this folder: the names up to
    // its counter were all in use then, so the search starts after it.
    unsigned long long* const next_counter = target_folder.clashed.find(own_name);
    const unsigned long long first = std::max(next_counter == nullptr ? 0 : *next_counter, at_least);
    Placed placed =
        claim_in(target_folder, own, own_name, source, filename, destination, name_at, first, move);
    if (next_counter != nullptr) {
        *next_counter = placed.counter + 1;
    } else if (placed.counter > 0) {
        // A later name was taken: own, and so own_name, is as it was.
        target_folder.clashed.insert(store_, own_name, placed.counter + 1);
    }
    return placed;
}

Placed NamePlan::claim_in(Folder& target_folder, NativeString& own, const Name& own_name,
                          const NativeString& source, NativeView filename, NativeView destination,
                          const NameAt& name_at, unsigned long long first, bool move)
{
    Names& claimed = target_folder.claimed;
    NativeString own_buffer;
    const Name own_key = key_in(target_folder, own_name, own_buffer);
    // A file that a move finds at its own target stays where it is, as the
    // real run leaves it (where that is another of its names, the source's
    // goes). A name is claimed before it is judged: it is most often free,
    // and then one look-up does.
    const auto stays = [&] {
        if (!move || !same_file(source, own)) {
            return false;
        }
        if (other_link_of(source, own)) {
            note_moved_away(source, filename, destination);
        }
        return true;
    };
    bool own_claimed = false;
    if (first == 0) {
        const bool fresh = claimed.insert(store_, own_key);
        if (fresh && in_use_here(target_folder, own_name, own_key, own)) {
            if (stays()) {
                return {PlaceResult::done, 0, std::move(own)};
            }
            claimed.erase(own_key);
        } else {
            own_claimed = fresh;
        }
    } else if (!claimed.contains(own_key) && in_use_here(target_folder, own_name, own_key, own) && stays()) {
        claimed.insert(store_, own_key);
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
            NativeString buffer;
            const Name key = key_in(target_folder, name, buffer);
            if (!claimed.insert(store_, key)) {
                continue;
            }
            if (in_use_here(target_folder, name, key, target)) {
                claimed.erase(key);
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
        NativeString buffer;
        const Name key = key_in(source_folder, Name(filename), buffer);
        source_folder.claimed.erase(key);
        source_folder.vacated.insert(store_, key);
    } else {
        source_folder.moved_away += filename;
        source_folder.moved_away += NativeChar(0);
    }
}

} // namespace quillow::sorting
