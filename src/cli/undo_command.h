#pragma once

#include <optional>
#include <string>

namespace quillow::cli {

struct UndoRequest {
    std::optional<std::string> journal_to_undo; // empty: the newest sort run (--last)
    bool dry_run = false;
    std::optional<std::string> journal; // where undo writes its own
    bool json = false;
    bool quiet = false;
};

// Takes a run back, newest first. Exit status: 0 when every file came back,
// 1 otherwise (each file left is reported with its reason).
int run_undo(const UndoRequest& request);

} // namespace quillow::cli
