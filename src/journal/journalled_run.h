#pragma once

#include <string_view>

#include "sorting/sorting_window.h"

namespace quillow::journal {

// A sorting run as the window starts it: a real run keeps a journal in the
// journal folder, so that it can be undone; where the journal cannot be
// written the run still runs, and its first log line says it cannot be
// undone. A dry run is the engine's alone. Never throws.
void sort_with_journal(sorting::SortingWindow& window, bool dry_run, std::string_view face);

} // namespace quillow::journal
