#pragma once

#include <string>
#include <vector>

#include "sorting/native_text.h"
#include "sorting/paths.h"
#include "sorting/run_observer.h"
#include "sorting/sorting_window.h"

namespace quillow::sorting {

// Reads the origin, destination, file types and subfolders option afresh
// and selects the matching files: the origin's own files, or with
// subfolders the whole tree top-down, depth first, in the file system's
// order, leaving out links to folders, everything at or below the
// destination, and folders that cannot be listed, each with a warning in
// the log (and to observer). Throws SortError when the origin cannot be
// listed without subfolders.
std::vector<NativeString> get_file_list(SortingWindow& window, RunObserver* observer = nullptr);

// Whether a folder lies at or below the destination, both taken as
// absolute normalised paths; an empty destination excludes nothing.
bool is_excluded_folder(PathRules rules, std::string_view folder, std::string_view destination,
                        std::string_view cwd);

} // namespace quillow::sorting
