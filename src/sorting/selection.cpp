#include "sorting/selection.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "sorting/file_system.h"
#include "sorting/text_rules.h"

namespace quillow::sorting {

namespace {

using Segments = std::vector<NativeString>;

// A listed name is a name: joined as one component, in a form that opens
// that very entry.
NativeString join(const NativeString& folder, NativeView name)
{
    return entry_path(folder, name);
}

NativeString working_directory()
{
    std::error_code error;
    return std::filesystem::current_path(error).native();
}

// A link counts by what it leads to, so one to a file passes and one to a folder does not. Only
// links and unknown kinds cost a second query.
bool is_regular_file(const FolderEntry& entry, const NativeString& path)
{
    switch (entry.kind) {
    case EntryKind::file: return true;
    case EntryKind::link:
    case EntryKind::unknown: return followed_kind(path) == FollowedKind::file;
    case EntryKind::folder:
    case EntryKind::other: break;
    }
    return false;
}

std::vector<NativeString> select_in_origin(const NativeString& origin, const TypeMatcher& types)
{
    std::vector<NativeString> files;
    for (const FolderEntry& entry : list_folder(origin)) {
        // The name is tested first, so a file of another type costs neither a joined path nor a
        // query.
        if (!types.matches(entry.name)) {
            continue;
        }
        NativeString path = join(origin, entry.name);
        if (is_regular_file(entry, path)) {
            files.push_back(std::move(path));
        }
    }
    return files;
}

// A folder the walk cannot list is passed over, and said so.
void warn_unreadable(SortingWindow& window, RunObserver* observer, const NativeString& folder, int error)
{
    const std::string line =
        "Warning: Could not read folder " + to_display(folder) + ": " + describe_error(error) + ".";
    window.log(line);
    if (observer != nullptr) {
        observer->folder_unreadable(folder, line);
    }
}

std::vector<NativeString> select_in_tree(SortingWindow& window, RunObserver* observer,
                                         const NativeString& origin, const std::string& destination,
                                         const TypeMatcher& types)
{
    const NativeString cwd = working_directory();
    const bool has_destination = !destination.empty();
    const Segments excluded =
        has_destination ? normalised_segments<NativeChar>(NATIVE_PATH_RULES, to_native(destination), cwd)
                        : Segments{};

    struct Pending {
        NativeString path;
        Segments segments;
    };
    std::vector<Pending> stack;
    stack.push_back({origin, normalised_segments<NativeChar>(NATIVE_PATH_RULES, origin, cwd)});
    std::vector<NativeString> files;
    std::vector<Pending> subfolders;
    while (!stack.empty()) {
        Pending folder = std::move(stack.back());
        stack.pop_back();
        if (has_destination && starts_with_segments(folder.segments, excluded)) {
            continue; // and so is everything below it
        }
        int error = 0;
        std::optional<std::vector<FolderEntry>> entries = list_folder(folder.path, error);
        if (!entries) {
            warn_unreadable(window, observer, folder.path, error);
            continue; // with all below it
        }
        subfolders.clear();
        for (FolderEntry& entry : *entries) {
            EntryKind kind = entry.kind;
            if (kind == EntryKind::unknown) {
                kind = entry_kind_of(join(folder.path, entry.name));
            }
            if (kind == EntryKind::folder) {
                Segments segments = folder.segments;
                segments.push_back(normalised_segment<NativeChar>(NATIVE_PATH_RULES, entry.name));
                subfolders.push_back({join(folder.path, entry.name), std::move(segments)});
                continue;
            }
            if (!types.matches(entry.name)) {
                continue;
            }
            NativeString path = join(folder.path, entry.name);
            // A link to a folder is neither taken nor followed.
            if (kind == EntryKind::link && followed_kind(path) == FollowedKind::folder) {
                continue;
            }
            files.push_back(std::move(path));
        }
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            stack.push_back(std::move(*it));
        }
    }
    return files;
}

} // namespace

std::vector<NativeString> get_file_list(SortingWindow& window, RunObserver* observer)
{
    const std::string origin = window.read_text(FormField::origin);
    const std::string destination = window.read_text(FormField::destination);
    const std::string types_text = window.read_text(FormField::file_types);
    const bool subfolders = window.read_subfolders();

    const TypeMatcher types(parse_type_list(types_text));
    if (!subfolders) {
        return select_in_origin(to_native(origin), types);
    }
    return select_in_tree(window, observer, to_native(origin), destination, types);
}

// The destination itself counts as excluded, not just the folders below it.
bool is_excluded_folder(PathRules rules, std::string_view folder, std::string_view destination,
                        std::string_view cwd)
{
    if (destination.empty()) {
        return false;
    }
    return starts_with_segments(normalised_segments<char>(rules, folder, cwd),
                                normalised_segments<char>(rules, destination, cwd));
}

} // namespace quillow::sorting
