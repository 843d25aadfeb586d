/*
 * Turns a flat selection of paths into groups that move together, and renames a group's members
 * under a clash number. The work runs in passes whose order matters: photos and movies fill the
 * lookup maps of their Folder, selected sidecars are then matched against those maps, and the
 * folders are listed for sidecars and owners the selection left out. Sidecars still without an
 * owner are settled last, once the listing has shown what else stands beside them. Matching is
 * done on lower-case names through COMPANION_TABLE, while the paths handed back keep their own
 * letter case.
 */
#include "sorting/companions.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "sorting/file_system.h"
#include "sorting/paths.h"
#include "sorting/placement.h"

namespace quillow::sorting {

namespace {

// Changes A to Z only and leaves other characters as they are, so the length stays the same. A
// tail measured on the lower-case name can therefore be cut from the original one in
// member_name().
NativeString ascii_lower(NativeView text)
{
    NativeString lower(text);
    for (NativeChar& c : lower) {
        if (c >= NativeChar('A') && c <= NativeChar('Z')) {
            c = static_cast<NativeChar>(c - NativeChar('A') + NativeChar('a'));
        }
    }
    return lower;
}

bool ends_with_lower(const NativeString& lower_name, std::string_view suffix)
{
    // A name that is nothing but the suffix, such as ".xmp", is refused, so the base cut off by
    // the callers is never empty.
    if (lower_name.size() <= suffix.size()) {
        return false;
    }
    const std::size_t at = lower_name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (lower_name[at + i] != static_cast<NativeChar>(static_cast<unsigned char>(suffix[i]))) {
            return false;
        }
    }
    return true;
}

// The types of photos and movies: only these make groups and own
// sidecars, so that report.pdf and report.docx stay apart.
const std::unordered_set<std::string>& photo_types()
{
    static const std::unordered_set<std::string> TYPES = {
        "jpg", "jpeg", "jpe", "heic", "heif", "hif", "avif", "png", "webp", "gif", "tif", "tiff",
        "dng", "cr2",  "cr3", "crw",  "nef",  "nrw", "arw",  "srf", "sr2",  "orf", "rw2", "raf",
        "pef", "srw",  "x3f", "3fr",  "iiq",  "rwl", "erf",  "kdc", "dcr",  "mrw", "raw"};
    return TYPES;
}

const std::unordered_set<std::string>& movie_types()
{
    static const std::unordered_set<std::string> TYPES = {"mov", "mp4", "m4v", "3gp", "avi", "mts", "m2ts"};
    return TYPES;
}

// Movies follow the photo of their shot: the group's date is the photo's.
bool is_movie(NativeView filename)
{
    return movie_types().count(file_type_of(filename)) > 0;
}

bool is_photo_or_movie(NativeView filename)
{
    const std::string type = file_type_of(filename);
    return photo_types().count(type) > 0 || movie_types().count(type) > 0;
}

// What is known of one folder. Its path is the part of a selected path before the filename, kept
// as it was written, so that path + entry name gives the same text as the selection and can be
// looked up there.
struct Folder {
    NativeString path;
    // Lower-case stems and whole names of the group files here, with their
    // groups.
    std::unordered_map<NativeString, std::size_t> by_stem;
    std::unordered_map<NativeString, std::size_t> by_name;
    // Lower-case stems and names of the files here that are not selected.
    std::unordered_set<NativeString> other_stems;
    // Filled only when has_orphans is set, as only orphans are checked against them.
    std::unordered_set<NativeString> other_names;
    bool has_orphans = false; // a selected sidecar here has no selected file
};

// The key of a folder and a lower-case name.
NativeString key_of(NativeView folder, NativeView lower)
{
    NativeString key(folder);
    // The NUL keeps the two parts apart: without it, folder "a" with name "bc" and folder "ab"
    // with name "c" would share a key.
    key += NativeChar('\0');
    key += lower;
    return key;
}

struct Owner {
    std::size_t group = 0;
    std::size_t tail = 0;
};

// The group that owns a sidecar named lower_name in folder, if any.
std::optional<Owner> owner_of(const Folder& folder, const NativeString& lower_name)
{
    // The first row with a match wins, so the table's order counts. For img_1.cr2.xmp the first
    // row looks for the stem "img_1.cr2" and normally finds none; the second finds the whole name
    // img_1.cr2 and returns a tail of 4.
    for (const CompanionTraits& row : COMPANION_TABLE) {
        if (!ends_with_lower(lower_name, row.suffix)) {
            continue;
        }
        const NativeString base = lower_name.substr(0, lower_name.size() - row.suffix.size());
        const auto& names = row.after_name ? folder.by_name : folder.by_stem;
        const auto found = names.find(base);
        if (found != names.end()) {
            return Owner{found->second, row.after_name ? row.suffix.size() : 0};
        }
    }
    return std::nullopt;
}

// Whether a sidecar named lower_name belongs to a file here that is not selected.
bool owned_by_other(const Folder& folder, const NativeString& lower_name)
{
    return std::any_of(COMPANION_TABLE.begin(), COMPANION_TABLE.end(), [&](const CompanionTraits& row) {
        if (!ends_with_lower(lower_name, row.suffix)) {
            return false;
        }
        const NativeString base = lower_name.substr(0, lower_name.size() - row.suffix.size());
        return (row.after_name ? folder.other_names : folder.other_stems).count(base) > 0;
    });
}

bool sidecar_named(const NativeString& lower_name)
{
    // Goes by the name alone, owner or not: a lone report.json counts too, and ends up as an
    // orphan in group_companions().
    return std::any_of(COMPANION_TABLE.begin(), COMPANION_TABLE.end(),
                       [&](const CompanionTraits& row) { return ends_with_lower(lower_name, row.suffix); });
}

} // namespace

NativeString member_name(NativeView filename, std::size_t tail, unsigned long long counter)
{
    if (counter == 0) {
        return NativeString(filename);
    }
    if (tail == 0 || tail >= filename.size()) {
        return candidate_name(filename, counter);
    }
    // With IMG_1234.jpg.json and a tail of 5, the 17 characters are cut at 12: IMG_1234.jpg gets
    // the number, then .json is put back.
    NativeString name = candidate_name(filename.substr(0, filename.size() - tail), counter);
    name += filename.substr(filename.size() - tail);
    return name;
}

std::vector<FileGroup> group_companions(const std::vector<NativeString>& files,
                                        std::vector<NativeString>* kept)
{
    std::vector<FileGroup> groups;
    // Runs parallel to groups: whatever adds a group must add its entry here too, or the final
    // sort reads the wrong places.
    std::vector<std::size_t> first_of; // each group's first place in the selection
    std::vector<Folder> folders;
    std::unordered_map<NativeString, std::size_t> folder_index;
    std::unordered_map<NativeString, std::size_t> by_key; // folder, NUL, lower stem
    std::unordered_set<NativeString> selected(files.begin(), files.end());
    std::vector<std::size_t> sidecar_files; // selected files named as sidecars

    // Finds or adds the Folder of a path. The reference points into the vector and may dangle once
    // another call adds a folder, so it is fetched anew for each file and not kept.
    const auto folder_of = [&](NativeView path, NativeView filename) -> Folder& {
        const NativeString folder(path.substr(0, path.size() - filename.size()));
        const auto [at, added] = folder_index.try_emplace(folder, folders.size());
        if (added) {
            folders.emplace_back();
            folders.back().path = folder;
        }
        return folders[at->second];
    };

    for (std::size_t i = 0; i < files.size(); ++i) {
        const NativeView filename = last_component<NativeChar>(NATIVE_PATH_RULES, NativeView(files[i]));
        const NativeString lower = ascii_lower(filename);
        if (sidecar_named(lower)) {
            // Put off until the whole selection has been seen, since the owner may come later in
            // it.
            sidecar_files.push_back(i);
            continue;
        }
        if (!is_photo_or_movie(filename)) {
            groups.push_back({{files[i]}, {}});
            first_of.push_back(i);
            continue;
        }
        Folder& folder = folder_of(files[i], filename);
        const NativeString lower_stem = ascii_lower(split_name(filename).stem);
        // groups.size() is the index the new group is about to get, so the key has to be entered
        // before the group is appended. IMG_1.CR2 and img_1.jpg in one folder both give the stem
        // img_1 and share a group.
        const auto [at, added] = by_key.try_emplace(key_of(folder.path, lower_stem), groups.size());
        if (added) {
            groups.emplace_back();
            first_of.push_back(i);
        }
        groups[at->second].files.push_back(files[i]);
        folder.by_stem.emplace(lower_stem, at->second);
        folder.by_name.emplace(lower, at->second);
    }
    // A selected sidecar goes with its file.
    std::vector<std::size_t> orphans;
    for (const std::size_t i : sidecar_files) {
        const NativeView filename = last_component<NativeChar>(NATIVE_PATH_RULES, NativeView(files[i]));
        Folder& folder = folder_of(files[i], filename);
        if (const std::optional<Owner> owner = owner_of(folder, ascii_lower(filename))) {
            groups[owner->group].sidecars.push_back({files[i], owner->tail});
        } else {
            orphans.push_back(i);
            // Makes the listing below also collect the unselected photos and movies here, even in
            // a folder where no photo or movie was selected.
            folder.has_orphans = true;
        }
    }
    // Sidecars the selection left out, whatever their type, and the files
    // it left out that own a selected sidecar.
    for (Folder& folder : folders) {
        if (folder.by_name.empty() && !folder.has_orphans) {
            continue;
        }
        int error = 0;
        // A bare filename has an empty folder path. The current folder is then listed as ".", but
        // the paths below are still built without it, to match the selection.
        const NativeString listed = folder.path.empty() ? NativeString(1, NativeChar('.')) : folder.path;
        const std::optional<std::vector<FolderEntry>> entries = list_folder(listed, error);
        if (!entries) {
            // Without a listing the other_ sets stay empty, so orphans of this folder become
            // groups of their own.
            continue;
        }
        for (const FolderEntry& entry : *entries) {
            if (entry.kind == EntryKind::folder || entry.kind == EntryKind::other) {
                continue;
            }
            NativeString path = folder.path + entry.name;
            // Selected files have been placed already; a selected sidecar would otherwise be added
            // to its group a second time.
            if (selected.count(path) > 0) {
                continue;
            }
            const NativeString lower = ascii_lower(entry.name);
            if (folder.has_orphans && !sidecar_named(lower) && is_photo_or_movie(entry.name)) {
                folder.other_names.insert(lower);
                folder.other_stems.insert(ascii_lower(split_name(entry.name).stem));
            }
            const std::optional<Owner> owner = owner_of(folder, lower);
            if (!owner) {
                continue;
            }
            // An entry not listed as a plain file counts if what it leads to is one. This is asked
            // only after an owner is found, which spares the lookup for unrelated entries.
            if (entry.kind != EntryKind::file && followed_kind(path) != FollowedKind::file) {
                continue;
            }
            groups[owner->group].sidecars.push_back({std::move(path), owner->tail});
        }
    }
    // A selected sidecar whose file is there but not selected stays with
    // it; one without a file is a file of its own.
    for (const std::size_t i : orphans) {
        const NativeView filename = last_component<NativeChar>(NATIVE_PATH_RULES, NativeView(files[i]));
        const Folder& folder = folder_of(files[i], filename);
        if (owned_by_other(folder, ascii_lower(filename))) {
            if (kept != nullptr) {
                kept->push_back(files[i]);
            }
            continue;
        }
        groups.push_back({{files[i]}, {}});
        first_of.push_back(i);
    }
    for (FileGroup& group : groups) {
        // Stable, so photos and movies each keep their selection order. first_of is left alone: a
        // group first met through its movie keeps that movie's place, though a photo now leads its
        // files.
        std::stable_partition(group.files.begin(), group.files.end(), [](const NativeString& path) {
            return !is_movie(last_component<NativeChar>(NATIVE_PATH_RULES, NativeView(path)));
        });
    }
    // In the order of their first file.
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Orphans were appended last, whatever their place in the selection, so the groups need
    // sorting. No two share a first_of value, as one selected file starts at most one group, so
    // the order is fully determined without a stable sort.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return first_of[a] < first_of[b]; });
    std::vector<FileGroup> sorted;
    sorted.reserve(groups.size());
    for (const std::size_t i : order) {
        sorted.push_back(std::move(groups[i]));
    }
    return sorted;
}

} // namespace quillow::sorting
