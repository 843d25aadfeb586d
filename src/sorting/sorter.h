#pragma once

#include "sorting/sorting_window.h"

namespace quillow::sorting {

// The whole run on the calling (worker) thread: header, selection, one
// placement per file, progress, failure report, closing line, and finally
// enable_run_buttons(). Never throws.
void sort_files(SortingWindow& window, bool dry_run);

} // namespace quillow::sorting
