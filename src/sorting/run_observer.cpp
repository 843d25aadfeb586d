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

const NamePlan::Listing& NamePlan::listing_of(const NativeString& folder)
{
    const auto known = listings_.find(folder);
    if (known != listings_.end()) {
        return known->second;
    }
    Listing listing;
    try {
        for (FolderEntry& entry : list_folder(folder)) {
            listing.folded.insert(ascii_folded(entry.name));
            listing.names.insert(std::move(entry.name));
        }
    } catch (const SortError&) {
        // A folder that is not there holds nothing; one that cannot be
        // listed is asked about each name.
        listing.known = followed_kind(folder) == FollowedKind::missing;
    }
    return listings_.emplace(folder, std::move(listing)).first->second;
}

bool NamePlan::on_disk(const NativeString& path, const Listing& listing) const
{
    if (!listing.known) {
        return in_use(path);
    }
    const NativeView name = last_component<NativeChar>(NATIVE_PATH_RULES, path);
    if (listing.names.count(NativeString(name)) != 0) {
        return true;
    }
    // A file system that ignores case, or folds more than ASCII, may still
    // hold the name under another spelling: the name itself decides there.
    const NativeString folded = ascii_folded(name);
    if (folded.empty() || listing.folded.count(folded) != 0) {
        return in_use(path);
    }
    return false;
}

bool NamePlan::taken(const NativeString& path, const Listing& listing) const
{
    if (claimed_.count(path) != 0) {
        return true;
    }
    return vacated_.count(path) == 0 && on_disk(path, listing);
}

Placed NamePlan::claim(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                       unsigned long long first, bool move)
{
    const Listing& listing = listing_of(folder);
    // A file that already stands at its own target stays where it is, as
    // the real run leaves it.
    NativeString own = name_at(0);
    if (claimed_.count(own) == 0 && vacated_.count(own) == 0 && on_disk(own, listing) &&
        same_file(source, own)) {
        claimed_.insert(own);
        return {PlaceResult::done, 0, std::move(own)};
    }
    for (unsigned long long counter = first;; ++counter) {
        NativeString target = name_at(counter);
        if (taken(target, listing)) {
            continue;
        }
        claimed_.insert(target);
        if (move) {
            claimed_.erase(source);
            vacated_.insert(source);
        }
        return {PlaceResult::done, counter, std::move(target)};
    }
}

} // namespace quillow::sorting
