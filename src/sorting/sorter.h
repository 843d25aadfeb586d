#pragma once

#include "sorting/run_observer.h"
#include "sorting/sorting_window.h"

namespace quillow::sorting {

// The whole run on the calling (worker) thread: header, selection, one
// placement per file, progress, failure report, closing line, and finally
// enable_run_buttons(). Never throws. The options serve programs that
// drive a run without a window; the window passes none.
void sort_files(SortingWindow& window, bool dry_run, const RunOptions& options = {});

} // namespace quillow::sorting
