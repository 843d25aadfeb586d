#pragma once

#include <string>
#include <vector>

#include "sorting/native_text.h"
#include "sorting/paths.h"
#include "sorting/sorting_window.h"

namespace quillow::sorting {

// Reads the origin, destination, file types and subfolders option afresh
// and selects the matching files: the origin's own files, or with
// subfolders the whole tree top-down, depth first, in the file system's
// order, leaving out folders that cannot be listed, links to folders and
// everything at or below the destination. Throws SortError when the origin
// cannot be listed without subfolders.
std::vector<NativeString> get_file_list(SortingWindow& window);

// Whether a folder lies at or below the destination, both taken as
// absolute normalised paths; an empty destination excludes nothing.
bool is_excluded_folder(PathRules rules, std::string_view folder, std::string_view destination,
                        std::string_view cwd);

} // namespace quillow::sorting
