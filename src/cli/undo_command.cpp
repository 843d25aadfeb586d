#include "cli/undo_command.h"

#include <cstdio>

#include "cli/output.h"
#include "journal/file_ops.h"
#include "journal/journal.h"
#include "journal/json_line.h"
#include "journal/undo.h"
#include "sorting/paths.h"

namespace quillow::cli {

using namespace journal;
using sorting::NativeString;

namespace {

std::string shown(const NativeString& path)
{
    return sorting::to_display(path);
}

class CommandLineUndo final : public UndoReport {
public:
    explicit CommandLineUndo(Output& output) : output_(output) {}
    void log(const std::string& line) override { output_.log(line); }
    void event(const std::string& json_line) override { output_.json_line(json_line); }
    void error(const std::string& message) override { output_.error(message); }

private:
    Output& output_;
};

// The newest run that placed files and is not wholly undone.
const RunSummary* last_run(const std::vector<RunSummary>& runs)
{
    for (const RunSummary& run : runs) {
        if (run.kind == "sort" && run.placed > 0 && run.state != "undone") {
            return &run;
        }
    }
    return nullptr;
}

std::string face_text(const std::string& face)
{
    return face == FACE_WINDOW ? "window" : face == FACE_WATCH ? "watch" : "command line";
}

std::string state_text(const RunSummary& run)
{
    if (!run.proven) {
        return run.kind == "undo" ? "unproven" : "cannot be undone (no proof)";
    }
    return run.state.empty() ? "nothing" : run.state;
}

} // namespace

int run_undo(const UndoRequest& request)
{
    Output output(request.json, request.quiet);
    NativeString journal_path;
    if (request.run) {
        // A run's id names its journal in the journal folder; anything else
        // is taken as a journal's path.
        journal_path = journal_of_run(*request.run);
        if (journal_path.empty()) {
            journal_path = sorting::to_native(*request.run);
        }
    } else {
        const std::vector<RunSummary> runs = list_runs();
        const RunSummary* run = last_run(runs);
        if (run == nullptr) {
            output.log("Nothing to undo: no run in '" + shown(journal_folder()) +
                       "' placed files that are not taken back already.");
            return 0;
        }
        journal_path = run->path;
    }
    UndoOptions options;
    options.dry_run = request.dry_run;
    options.accept_foreign = request.accept_foreign;
    if (request.journal) {
        options.journal = sorting::to_native(*request.journal);
    }
    CommandLineUndo report(output);
    const int status = undo_run(journal_path, options, report).status;
    return status == 0 && !output.finish() ? OUTPUT_LOST : status;
}

int run_runs(const RunsRequest& request)
{
    Output output(request.json, false);
    const std::vector<RunSummary> runs = list_runs();
    if (runs.empty() && !request.json) {
        output.log("No runs in '" + shown(journal_folder()) + "'.");
        return 0;
    }
    for (const RunSummary& run : runs) {
        if (request.json) {
            JsonLine line;
            line.text("run", run.id)
                .text("started", run.started)
                .text("face", run.face)
                .text("kind", run.kind)
                .text("operation", run.operation)
                .text("origin", run.origin)
                .text("destination", run.destination)
                .unsigned_number("placed", run.placed)
                .text("state", run.state)
                .boolean("ended", run.ended)
                .boolean("proven", run.proven)
                .path("journal", run.path);
            if (!run.of_run.empty()) {
                line.text("of_run", run.of_run);
            }
            output.json_line(line.finish());
            continue;
        }
        std::string text = run.id + "  " + run.started + "  " + face_text(run.face) + "  " + run.operation +
                           "  " + run.origin + " -> " + run.destination + "  " + std::to_string(run.placed) +
                           " files  " + state_text(run);
        if (!run.ended) {
            text += " (cut short)";
        }
        if (!run.of_run.empty()) {
            text += "  of " + run.of_run;
        }
        output.log(text);
    }
    return output.finish() ? 0 : OUTPUT_LOST;
}

} // namespace quillow::cli
