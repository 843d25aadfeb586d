#pragma once

#include <string_view>

#include "sorting/run_observer.h"
#include "sorting/sorting_window.h"

namespace quillow::journal {

// A sorting run as the window starts it: a real run keeps a journal in the
// journal folder, so that it can be undone; where the journal cannot be
// written the run still runs, and its first log line says it cannot be
// undone. A dry run is the engine's alone. The options are the engine's;
// their observer is the journal's own. A run told to stop ends its
// journal as any other. Never throws.
void sort_with_journal(sorting::SortingWindow& window, bool dry_run, std::string_view face,
                       const sorting::RunOptions& options = {});

} // namespace quillow::journal
