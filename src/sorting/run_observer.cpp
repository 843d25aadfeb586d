#include "sorting/run_observer.h"

#include <filesystem>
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

NamePlan::Folder& NamePlan::folder_of(NativeView path)
{
    const NativeView name = last_component<NativeChar>(NATIVE_PATH_RULES, path);
    const NativeView key = path.substr(0, path.size() - name.size());
    // Files come folder by folder, and each goes to a folder of its own:
    // the last two folders are asked for most.
    for (const Recent& recent : recent_) {
        if (recent.folder != nullptr && recent.key == key) {
            return *recent.folder;
        }
    }
    auto known = folders_.find(key);
    if (known == folders_.end()) {
        known = folders_.emplace(NativeString(key), Folder(&pool_)).first;
    }
    recent_[1] = std::move(recent_[0]);
    recent_[0] = {known->first, &known->second};
    return known->second;
}

void NamePlan::list(Folder& folder, const NativeString& path)
{
    folder.listed = true;
    try {
        for (FolderEntry& entry : list_folder(path)) {
            folder.folded.insert(ascii_folded(entry.name));
            folder.on_disk.insert(std::move(entry.name));
        }
    } catch (const SortError&) {
        // A folder that is not there holds nothing; one that cannot be
        // listed is asked about each name.
        folder.readable = followed_kind(path) == FollowedKind::missing;
    }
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

bool NamePlan::taken(const Folder& folder, NativeView name, const NativeString& path)
{
    if (folder.claimed.find(name) != folder.claimed.end()) {
        return true;
    }
    return folder.vacated.find(name) == folder.vacated.end() && on_disk(folder, name, path);
}

Placed NamePlan::claim(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                       unsigned long long first, bool move)
{
    NativeString own = name_at(0);
    Folder& target_folder = folder_of(own);
    if (!target_folder.listed) {
        list(target_folder, folder);
    }
    const auto name_of = [](const NativeString& path) {
        return last_component<NativeChar>(NATIVE_PATH_RULES, path);
    };
    // A file that already stands at its own target stays where it is, as
    // the real run leaves it.
    const NativeView own_name = name_of(own);
    const bool own_taken = taken(target_folder, own_name, own);
    if (own_taken && target_folder.claimed.find(own_name) == target_folder.claimed.end() &&
        same_file(source, own)) {
        target_folder.claimed.emplace(own_name);
        return {PlaceResult::done, 0, std::move(own)};
    }
    for (unsigned long long counter = first;; ++counter) {
        NativeString target = counter == 0 ? std::move(own) : name_at(counter);
        const NativeView name = name_of(target);
        if (counter == 0 ? own_taken : taken(target_folder, name, target)) {
            continue;
        }
        target_folder.claimed.emplace(name);
        if (move) {
            Folder& source_folder = folder_of(source);
            const NativeView source_name = name_of(source);
            if (!source_folder.claimed.empty()) {
                const auto claimed = source_folder.claimed.find(source_name);
                if (claimed != source_folder.claimed.end()) {
                    source_folder.claimed.erase(claimed);
                }
            }
            source_folder.vacated.emplace(source_name);
        }
        return {PlaceResult::done, counter, std::move(target)};
    }
}

} // namespace quillow::sorting
