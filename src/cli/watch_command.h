#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/sort_command.h"
#include "sorting/native_text.h"

namespace quillow::cli {

struct WatchRequest {
    // Never a dry run, no --journal (each batch has its own), no companions:
    // each file is placed on its own as it settles.
    SortRequest form;
    double settle_seconds = 5;
    double poll_seconds = 0; // 0: the system's events where the volume has them
    bool initial = true;     // sort what is there first
    bool hidden = false;     // take names starting with a dot too
    std::size_t batch_files = 500;
    double batch_seconds = 10;
    std::optional<std::string> log_file; // lines appended here instead of standard output and error
};

// Names that are never sorted while they carry them: downloads and saves
// in progress, and the owner and lock files of open documents. One table,
// which the manual shows.
struct IgnoredName {
    std::string_view starts; // the name starts with this (ASCII, any case)...
    std::string_view ends;   // ...and ends with this
    std::string_view what;
};
inline constexpr IgnoredName IGNORED_NAMES[] = {
    {.starts = "", .ends = ".part", .what = "a download in progress"},
    {.starts = "", .ends = ".crdownload", .what = "a download in progress"},
    {.starts = "", .ends = ".download", .what = "a download in progress"},
    {.starts = "", .ends = ".partial", .what = "a download in progress"},
    {.starts = "", .ends = ".tmp", .what = "a temporary file"},
    {.starts = "~$", .ends = "", .what = "the owner file of an open document"},
    {.starts = ".~lock.", .ends = "#", .what = "the lock file of an open document"},
};

// Whether a file or folder of this name is left alone: a name of the table,
// or (unless hidden is set) a name that starts with a dot.
bool ignored_name(sorting::NativeView name, bool hidden);

// Runs until SIGTERM or SIGINT: exit status 0 then (3 when standard output
// was closed meanwhile), 2 when the form's checks refuse it, 1 when the
// origin cannot be watched.
int run_watch(const WatchRequest& request);

} // namespace quillow::cli
