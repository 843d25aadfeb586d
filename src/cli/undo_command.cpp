/*
 * Takes a finished run back by walking its journal from the last record to the first: moved files
 * go back to their sources, copies are deleted, and recorded folders are removed if empty.
 * run_undo reads the whole journal first, then opens the undo's own journal, and only then hands
 * the records to Undo, which acts on them and keeps the tally that decides the exit status. A file
 * still at its target is touched only while its identity equals the recorded one. A dry run goes
 * through the same checks but changes nothing and keeps no journal.
 */
#include "cli/undo_command.h"

#include <memory>

#include "cli/journal.h"
#include "cli/json_text.h"
#include "cli/os.h"
#include "cli/output.h"
#include "config/build_info.h"
#include "sorting/file_system.h"
#include "sorting/paths.h"

namespace quillow::cli {

using sorting::FileIdentity;
using sorting::NativeString;
using sorting::read_identity;

namespace {

std::string shown(const NativeString& path)
{
    return sorting::to_display(path);
}

// files counts file records, while left counts every call of skip(), including those for damaged
// journal lines. The sums can therefore differ: three records returned and one damaged line give
// files 3, back 3, left 1. In a dry run, back means "would come back".
struct Tally {
    std::size_t files = 0;
    std::size_t back = 0;
    std::size_t left = 0;
};

// Each file record ends in came_back() or skip(), so none drops out of the tally unnoticed. An
// exception from the undo's own journal is meant to leave the class and stop the loop in run_undo.
class Undo {
public:
    Undo(const UndoRequest& request, Output& output, JournalFile* journal)
        : request_(request), output_(output), journal_(journal)
    {
    }

    void file(const nlohmann::json& record, std::size_t line_number)
    {
        ++tally_.files;
        const std::optional<NativeString> source = path_field(record, "source");
        const std::optional<NativeString> target = path_field(record, "target");
        const std::string operation = record.value("operation", "");
        const auto number = [&](const char* key) { return record.value(key, 0ULL); };
        // Size and mtime_ns must be present, because without them nothing could show that the file
        // is still the one the run placed. A missing device or inode is read as 0 instead.
        if (!source || !target || (operation != "move" && operation != "copy") || !record.contains("size") ||
            !record.contains("mtime_ns")) {
            // The record may lack even its target; the path shown is then empty and the line
            // number in the reason identifies it.
            skip(target.value_or(NativeString()),
                 "journal line " + std::to_string(line_number) + " does not describe a placed file");
            return;
        }
        const FileIdentity recorded{number("size"), record.value("mtime_ns", 0LL), number("device"),
                                    number("inode")};
        if (operation == "move") {
            move_back(*source, *target, recorded);
        } else {
            remove_copy(*source, *target, recorded);
        }
    }

    void folder(const nlohmann::json& record)
    {
        const std::optional<NativeString> path = path_field(record, "path");
        if (!path) {
            return;
        }
        if (request_.dry_run) {
            output_.log("[DRY RUN] Would remove folder if empty: " + shown(*path));
            return;
        }
        // No look inside beforehand: the removal itself fails on a folder that still holds
        // something, and that error is sorted out below. A folder already missing is passed over
        // without a word.
        const int error = remove_folder(*path);
        if (error == 0) {
            output_.log("Removed folder: " + shown(*path));
            write(JsonLine().text("event", "folder_removed").path("path", *path).finish());
        } else if (is_not_empty_error(error)) {
            output_.log("Kept folder: " + shown(*path) + ": not empty");
            // A kept folder changes nothing on disk, so it goes to the JSON output but not to the
            // undo's own journal. It does not count as left either, so it cannot turn the exit
            // status to 1.
            output_.json_line(JsonLine().text("event", "folder_kept").path("path", *path).finish());
        } else if (!is_missing_error(error)) {
            output_.log("Kept folder: " + shown(*path) + ": " + sorting::describe_error(error));
            output_.json_line(JsonLine().text("event", "folder_kept").path("path", *path).finish());
        }
    }

    // Whatever passes through here makes the exit status 1, in a dry run too.
    void skip(const NativeString& path, const std::string& reason)
    {
        ++tally_.left;
        output_.log("Skipped: " + shown(path) + ": " + reason);
        write(JsonLine().text("event", "skipped").path("path", path).text("reason", reason).finish());
    }

    const Tally& tally() const { return tally_; }

private:
    // A line for the undo's own journal and the JSON output.
    void write(const std::string& line)
    {
        // The journal comes first: if writing it throws, the JSON output does not report the step.
        // The pointer is null in a dry run.
        if (journal_ != nullptr) {
            journal_->write(line);
        }
        output_.json_line(line);
    }

    void came_back() { ++tally_.back; }

    void move_back(const NativeString& source, const NativeString& target, const FileIdentity& recorded)
    {
        int error = 0;
        const std::optional<FileIdentity> now = read_identity(target, &error);
        if (!now) {
            // With the target gone, the file may have been returned earlier. Only size and time
            // are compared, since a copy back from another volume has a new device and inode.
            // Recorded size 500 and the same time at the source count as back; size 501 there is
            // skipped as no longer there.
            const std::optional<FileIdentity> at_source = read_identity(source);
            if (error == 0 && at_source && at_source->size == recorded.size &&
                at_source->mtime_ns == recorded.mtime_ns) {
                output_.log("Already back: " + shown(source));
                came_back();
                return;
            }
            skip(target, error == 0 ? "it is no longer there" : sorting::describe_error(error));
            return;
        }
        if (!(*now == recorded)) {
            skip(target, "it has changed since the run");
            return;
        }
        // Without a real move nothing would report a taken name, so the dry run has to ask for
        // itself.
        if (request_.dry_run) {
            if (name_in_use(source)) {
                skip(target, "'" + shown(source) + "' is taken");
                return;
            }
            output_.log("[DRY RUN] Would return: " + shown(target) + " -> " + shown(source));
            came_back();
            return;
        }
        // The real move judges the source's name itself: it never replaces.
        bool renamed = true;
        try {
            const NativeString folder(
                sorting::parent_folder<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, source));
            // The first try makes no folders; they are made only when the move reports the
            // source's folder missing, and the move is then tried once more.
            sorting::PlaceResult result = sorting::move_file_telling_how(target, source, renamed);
            if (result == sorting::PlaceResult::folder_missing && !folder.empty()) {
                std::vector<NativeString> made;
                sorting::make_folders(folder, &made);
                // Written before the second try, so that the new folders are on record even if
                // that move fails as well.
                for (const NativeString& path : made) {
                    write(JsonLine().text("event", "folder").path("path", path).finish());
                }
                result = sorting::move_file_telling_how(target, source, renamed);
            }
            if (result == sorting::PlaceResult::name_taken) {
                skip(target, "'" + shown(source) + "' is taken");
                return;
            }
            // Reached when the folder is still missing after the second try, or when the source
            // has no parent folder that could be made.
            if (result != sorting::PlaceResult::done) {
                skip(target, "'" + shown(folder) + "' cannot be reached");
                return;
            }
        } catch (const std::exception& e) {
            skip(target, e.what());
            return;
        }
        // Only a warning: the file has been moved and still counts as back.
        if (sorting::take_new_refusals(refused_)) {
            const std::string warning =
                sorting::metadata_warning(shown(NativeString(sorting::parent_folder<sorting::NativeChar>(
                                              sorting::NATIVE_PATH_RULES, source))),
                                          refused_);
            output_.log(warning);
            output_.json_line(JsonLine().text("event", "warning").text("message", warning).finish());
        }
        output_.log("Returned: " + shown(target) + " -> " + shown(source));
        came_back();
        JsonLine line;
        // Source and target change places, because this move ran from the old target to the old
        // source. The record has the same fields that file() reads, so it describes a placed file
        // like any other.
        line.text("event", "file").text("operation", "move").path("source", target).path("target", source);
        // A rename keeps the file's size, times and identity; a copy back
        // from another volume made a new file.
        if (const std::optional<FileIdentity> facts = renamed ? now : read_identity(source)) {
            // If the returned file cannot be read, these four fields are left out, and file()
            // would refuse such a record for want of size and mtime_ns.
            line.unsigned_number("size", facts->size)
                .number("mtime_ns", facts->mtime_ns)
                .unsigned_number("device", facts->device)
                .unsigned_number("inode", facts->inode);
        }
        write(line.finish());
    }

    void remove_copy(const NativeString& source, const NativeString& target, const FileIdentity& recorded)
    {
        int error = 0;
        const std::optional<FileIdentity> now = read_identity(target, &error);
        if (!now) {
            // A copy that no longer exists is already what the undo wants, so it counts as back;
            // any other read error leaves it unjudged and it is skipped.
            if (error == 0) {
                output_.log("Already gone: " + shown(target));
                came_back();
            } else {
                skip(target, sorting::describe_error(error));
            }
            return;
        }
        if (!(*now == recorded)) {
            skip(target, "it has changed since the run");
            return;
        }
        // The copy may be the last one left: it goes only while its
        // source still holds the same bytes.
        if (!same_content(source, target)) {
            skip(target,
                 "its source '" + shown(source) + "' is gone or no longer the same, so the copy is kept");
            return;
        }
        if (request_.dry_run) {
            output_.log("[DRY RUN] Would remove copy: " + shown(target));
            came_back();
            return;
        }
        // Comparing the contents can take a while on large files, so the identity is read again
        // just before the removal, to catch a change made in the meantime.
        if (const std::optional<FileIdentity> last = read_identity(target); !last || !(*last == recorded)) {
            skip(target, "it has changed since the run");
            return;
        }
        if (const int removed = remove_file(target); removed != 0) {
            skip(target, describe_removal_error(target, removed));
            return;
        }
        output_.log("Removed copy: " + shown(target));
        came_back();
        write(JsonLine().text("event", "removed").path("path", target).path("source", source).finish());
    }

    const UndoRequest& request_;
    Output& output_;
    // Not owned; run_undo holds the journal and keeps it for longer than this object.
    JournalFile* journal_;
    Tally tally_;
    sorting::MetadataRefused refused_; // by the folders files came back to
};

} // namespace

int run_undo(const UndoRequest& request)
{
    Output output(request.json, request.quiet);
    NativeString journal_path;
    if (request.journal_to_undo) {
        journal_path = sorting::to_native(*request.journal_to_undo);
    } else {
        journal_path = latest_sort_journal();
        if (journal_path.empty()) {
            output.error("Error: No journal of a run found in '" + shown(journal_folder()) + "'");
            return 1;
        }
    }
    JournalContents contents;
    try {
        // Read before the undo's own journal is opened, so an unreadable one ends the command
        // without leaving a new journal behind.
        contents = read_journal(journal_path);
    } catch (const std::exception& e) {
        output.error(std::string("Error: ") + e.what());
        return 1;
    }

    std::unique_ptr<JournalFile> journal;
    // If this journal cannot be opened or its header written, the command ends here, before any
    // file is touched.
    if (!request.dry_run) {
        try {
            const NativeString path =
                request.journal ? sorting::to_native(*request.journal) : new_journal_path("undo");
            journal = std::make_unique<JournalFile>(path);
            journal->write(JsonLine()
                               .number("quillow_journal", JOURNAL_FORMAT)
                               .text("kind", "undo")
                               .path("of", journal_path)
                               .text("version", APP_VERSION)
                               .text("started", utc_stamp(false))
                               .unsigned_number("pid", process_id())
                               .finish());
        } catch (const std::exception& e) {
            output.error(std::string("Error: ") + e.what());
            return 1;
        }
    }

    output.log(request.dry_run ? "--- Starting Undo Dry Run ---" : "--- Starting Undo ---");
    output.log("Journal: " + shown(journal_path));
    output.log("--------------------");
    if (output.json()) {
        JsonLine start;
        start.text("event", "start")
            .text("command", "undo")
            .path("of", journal_path)
            .boolean("dry_run", request.dry_run);
        if (journal) {
            start.path("journal", journal->path());
        } else {
            start.null("journal");
        }
        output.json_line(start.finish());
    }

    Undo undo(request, output, journal.get());
    int status = 0;
    try {
        // Damaged lines may have named files, so each is reported as left, under the journal's own
        // path.
        for (const std::size_t line : contents.unreadable_lines) {
            undo.skip(journal_path, "journal line " + std::to_string(line) + " is incomplete or damaged");
        }
        // Backwards, so that files recorded after their folder are taken out before its removal is
        // tried; forwards, the folder would still be full and be kept. Events other than "file"
        // and "folder" are passed over.
        for (auto it = contents.records.rbegin(); it != contents.records.rend(); ++it) {
            const std::string event = it->value.value("event", "");
            if (event == "file") {
                undo.file(it->value, it->number);
            } else if (event == "folder") {
                undo.folder(it->value);
            }
        }
    } catch (const std::exception& e) {
        // The undo's own journal can no longer be written: stop.
        output.error(std::string("Error: ") + e.what());
        // No return here: the summary and end record still tell what was done up to this point.
        status = 1;
    }

    const Tally& tally = undo.tally();
    const bool cut_short = !contents.end;
    output.log(std::string(request.dry_run ? "\nUndo dry run complete! " : "\nUndo complete! ") +
               std::to_string(tally.back) + " of " + std::to_string(tally.files) + " files back.");
    if (cut_short) {
        output.error(
            "Warning: the journal has no end record, so the run was cut short; a file it was placing "
            "at that moment may be missing from the journal.");
    }
    if (tally.left > 0) {
        output.error("Error: " + std::to_string(tally.left) +
                     " files were not taken back (see the lines above).");
    }
    // All files back is not enough for status 0: with 5 of 5 back but no end record in the
    // journal, the status is 1 and the end event says "incomplete".
    if (tally.left > 0 || cut_short || !contents.unreadable_lines.empty()) {
        status = 1;
    }
    const std::string end_status = status == 0 ? "complete" : "incomplete";
    JsonLine end;
    end.text("event", "end")
        .text("status", end_status)
        .unsigned_number("files", tally.files)
        .unsigned_number("back", tally.back)
        .unsigned_number("left", tally.left)
        .boolean("run_cut_short", cut_short);
    const std::string end_line = end.finish();
    if (journal) {
        try {
            journal->write(end_line);
        } catch (const std::exception& e) {
            output.error(std::string("Error: ") + e.what());
            status = 1;
        }
    }
    output.json_line(end_line);
    // Lost output replaces only a status of 0; a failure keeps its 1, and finish() is then not
    // called.
    return status == 0 && !output.finish() ? OUTPUT_LOST : status;
}

} // namespace quillow::cli
