#pragma once

#include <optional>
#include <string>

namespace quillow::cli {

struct UndoRequest {
    // A run's id, or the path of its journal; empty: the newest run that
    // placed files and is not wholly undone (--last).
    std::optional<std::string> run;
    bool dry_run = false;
    bool accept_foreign = false;
    std::optional<std::string> journal; // where undo writes its own
    bool json = false;
    bool quiet = false;
};

// Takes a run back, newest file first. Exit status: 0 when every file came
// back or the run was undone already, 1 otherwise (each file left is
// reported with its reason).
int run_undo(const UndoRequest& request);

struct RunsRequest {
    bool json = false;
};

// Lists the runs of both faces, newest first. Exit status 0.
int run_runs(const RunsRequest& request);

} // namespace quillow::cli
