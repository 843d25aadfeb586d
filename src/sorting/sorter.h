#pragma once

#include <functional>
#include <optional>

#include "sorting/file_date.h"
#include "sorting/native_text.h"
#include "sorting/run_observer.h"
#include "sorting/sorting_window.h"

namespace quillow::sorting {

// The whole run on the calling (worker) thread: header, selection, one
// placement per file, progress, failure report, closing line, and finally
// enable_run_buttons(). Never throws. Dates come from date_source; after
// each file is placed, on_placed (when set) gets its path and the date read
// for it (empty when the structure needed none).
using PlacedFileHook =
    std::function<void(const NativeString& source_path, const std::optional<FileDateResult>& date)>;
void sort_files(SortingWindow& window, bool dry_run, DateSource date_source = DateSource::created,
                const PlacedFileHook& on_placed = {});
// The same run for programs that drive it without a window (the window
// passes no options).
void sort_files(SortingWindow& window, bool dry_run, const RunOptions& options);

} // namespace quillow::sorting
