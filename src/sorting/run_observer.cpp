#include "sorting/run_observer.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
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

NativeView NamePlan::keep(NativeView name)
{
    auto* chars =
        static_cast<NativeChar*>(pool_.allocate(name.size() * sizeof(NativeChar), alignof(NativeChar)));
    std::copy(name.begin(), name.end(), chars);
    return {chars, name.size()};
}

NamePlan::Folder& NamePlan::folder_of(NativeView path)
{
    const NativeView name = last_component<NativeChar>(NATIVE_PATH_RULES, path);
    const NativeView key = path.substr(0, path.size() - name.size());
    // Files come folder by folder, and each goes to a folder of its own:
    // the last few folders are asked for most.
    const std::size_t kept = std::size(recent_);
    for (std::size_t at = 0; at < kept && recent_[at].folder != nullptr; ++at) {
        if (recent_[at].key == key) {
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
    recent_[0] = {known->first, known->second};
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
                folder.folded.insert(keep(folded));
            }
            folder.on_disk.insert(keep(entry.name));
        }
    } catch (const SortError&) {
        // A folder that is not there holds nothing; one that cannot be
        // listed is asked about each name.
        folder.readable = followed_kind(path) == FollowedKind::missing;
    }
    folder.vacated.insert(folder.moved_away.begin(), folder.moved_away.end());
    folder.moved_away.clear();
}

bool NamePlan::on_disk(const Folder& folder, NativeView name, const NativeString& path)
{
    if (!folder.readable) {
        return in_use(path);
    }
    if (folder.on_disk.empty()) {
        return false;
    }
    if (folder.on_disk.find(name) != folder.on_disk.end()) {
        return true;
    }
    // A file system that ignores case, or folds more than ASCII, may still
    // hold the name under another spelling: the name itself decides there.
    const NativeString folded = ascii_folded(name);
    if (folded.empty() || folder.folded.count(folded) != 0) {
        return in_use(path);
    }
    return false;
}

bool NamePlan::in_use_here(const Folder& folder, NativeView name, const NativeString& path)
{
    return (folder.vacated.empty() || folder.vacated.find(name) == folder.vacated.end()) &&
           on_disk(folder, name, path);
}

Placed NamePlan::claim(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                       unsigned long long first, bool move)
{
    NativeString own = name_at(0);
    Folder& target_folder = folder_of(own);
    if (!target_folder.target) {
        become_target(target_folder, folder);
    }
    const auto name_of = [](const NativeString& path) {
        return last_component<NativeChar>(NATIVE_PATH_RULES, path);
    };
    Names& claimed = target_folder.claimed;
    const NativeView own_name = name_of(own);
    // A file that already stands at its own target stays where it is, as
    // the real run leaves it. A name is claimed before it is judged: it is
    // most often free, and then one look-up does.
    bool own_claimed = false;
    if (first == 0) {
        const auto [claim, fresh] = claimed.insert(keep(own_name));
        if (fresh && in_use_here(target_folder, own_name, own)) {
            if (same_file(source, own)) {
                return {PlaceResult::done, 0, std::move(own)};
            }
            claimed.erase(claim);
        } else {
            own_claimed = fresh;
        }
    } else if (!claimed.contains(own_name) && in_use_here(target_folder, own_name, own) &&
               same_file(source, own)) {
        claimed.insert(keep(own_name));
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
            const NativeView name = name_of(target);
            const auto [claim, fresh] = claimed.insert(keep(name));
            if (!fresh) {
                continue;
            }
            if (in_use_here(target_folder, name, target)) {
                claimed.erase(claim);
                continue;
            }
        }
        if (move) {
            Folder& source_folder = folder_of(source);
            const NativeView source_name = name_of(source);
            if (source_folder.target) {
                source_folder.claimed.erase(source_name);
                source_folder.vacated.insert(keep(source_name));
            } else {
                source_folder.moved_away.push_back(keep(source_name));
            }
        }
        return {PlaceResult::done, counter, std::move(target)};
    }
}

} // namespace quillow::sorting
