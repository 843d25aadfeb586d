/*
 * Runs one sort from the command line, from the checks of the request to the exit status. run_sort
 * refuses a bad request first, then opens the journal (not in a dry run), and only then hands a
 * CommandLineRun to sorting::sort_files, both as its window and as its observer. That object
 * answers the form's questions from the request, passes events to the RunRecorder and the Output,
 * and keeps the counts that the closing records need. The exit status is 0 for a complete run, 1
 * for a failure, 2 for a form or destination that is refused, and OUTPUT_LOST when only the output
 * was cut short.
 */
#include "cli/sort_command.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "cli/os.h"
#include "cli/output.h"
#include "config/build_info.h"
#include "journal/file_ops.h"
#include "journal/journal.h"
#include "journal/json_line.h"
#include "sorting/file_system.h"
#include "sorting/paths.h"
#include "sorting/run_observer.h"
#include "sorting/sorter.h"
#include "sorting/sorting_window.h"

namespace quillow::cli {

using namespace journal;

using sorting::FormField;
using sorting::NativeString;
using sorting::NativeView;

namespace {

std::string local_time_text(const sorting::LocalTime& time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month, time.day,
                  time.hour, time.minute, time.second);
    return text;
}

// "+HH:MM" or "-HH:MM".
std::string offset_text(int minutes)
{
    char text[16];
    // The sign is taken off first, because division and remainder of a negative number would both
    // be negative. So -210 gives size 210 and "-03:30", and 330 gives "+05:30".
    const int size = minutes < 0 ? -minutes : minutes;
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', size / 60, size % 60);
    return text;
}

// The form's checks before a run, with the window's messages; empty when
// the run may start.
std::string form_problem(const SortRequest& request)
{
    return sorting::check_form({.origin = request.origin,
                                .destination = request.destination,
                                .file_types = request.types,
                                .structure = request.structure,
                                .custom_pattern = request.pattern,
                                .topic = request.topic})
        .value_or(std::string());
}

std::string_view structure_label(sorting::Structure structure)
{
    return sorting::traits_of(structure).label;
}

// The window of a run from the command line: the form is fixed, the log
// goes to standard output, the notice to standard error; and as the run's
// observer it keeps the journal and writes the JSON lines.
class CommandLineRun final : public sorting::SortingWindow, public sorting::RunObserver {
public:
    // The request and the output are kept by reference and must outlive this object. The recorder
    // is null in a dry run, so its uses here are guarded. The working folder is read once, and
    // relative paths in the JSON lines are resolved against it.
    CommandLineRun(const SortRequest& request, Output& output, RunRecorder* recorder)
        : request_(request), output_(output), recorder_(recorder), cwd_(working_folder())
    {
    }

    // SortingWindow
    std::string read_text(FormField field) override
    {
        switch (field) {
        case FormField::origin: return request_.origin;
        case FormField::destination: return request_.destination;
        case FormField::file_types: return request_.types;
        case FormField::custom_pattern: return request_.pattern;
        case FormField::topic: return request_.topic;
        }
        return {};
    }
    sorting::Structure read_structure() override { return request_.structure; }
    sorting::OperationMode read_operation() override
    {
        return {request_.operation, std::string(sorting::operation_label(request_.operation))};
    }
    bool read_subfolders() override { return request_.subfolders; }
    // Output drops log lines in JSON mode and when quiet, so no check is needed here.
    void log(const std::string& line) override { output_.log(line); }
    // The progress line is drawn from file_started instead, so the window's own progress value
    // goes unused.
    void set_progress(double) override {}
    void show_notice(const std::string& title, const std::string& message) override
    {
        // A notice marks the whole run as failed: run_sort reads failed() afterwards for the
        // status, the journal's end record and the exit code. If there are several notices, the
        // last message is the one kept.
        failed_ = true;
        failure_ = message;
        output_.error(title + ": " + message);
        if (output_.json()) {
            output_.json_line(JsonLine().text("event", "error").text("message", message).finish());
        }
    }
    void enable_run_buttons() override {}

    // RunObserver
    void selected(std::size_t total) override
    {
        selected_ = total;
        output_.progress_total(total);
        if (output_.json()) {
            output_.json_line(JsonLine().text("event", "selected").unsigned_number("total", total).finish());
        }
    }
    void file_started(std::size_t index, NativeView source) override { output_.progress_file(index, source); }
    void folders_made(const std::vector<NativeString>& folders) override
    {
        // The recorder comes before the JSON line here and in placed(), so an event is handed to
        // the journal before it is told on the output.
        if (recorder_ != nullptr) {
            recorder_->folders_made(folders);
        }
        if (output_.json()) {
            for (const NativeString& folder : folders) {
                output_.json_line(JsonLine().text("event", "folder").path("path", absolute(folder)).finish());
            }
        }
    }
    void date_unreadable(NativeView source, const std::string& line) override { warn(source, line); }
    void passed_over(NativeView source, const std::string& line) override { warn(source, line); }
    // Shared by date_unreadable and passed_over. Warnings go to the JSON lines only; they are not
    // handed to the recorder and do not make the run fail.
    void warn(NativeView source, const std::string& line)
    {
        if (output_.json()) {
            output_.json_line(
                JsonLine().text("event", "warning").path("source", source).text("message", line).finish());
        }
    }
    void placing(const sorting::PlacingEvent& event) override
    {
        if (recorder_ != nullptr) {
            recorder_->placing(event);
        }
    }
    void folder_unreadable(NativeView folder, const std::string& line) override
    {
        if (output_.json()) {
            output_.json_line(
                JsonLine().text("event", "warning").path("path", folder).text("message", line).finish());
        }
    }
    void metadata_refused(const std::string& line) override
    {
        // json_line does nothing outside JSON mode, so this needs no check of its own; the other
        // events check first to spare the work of building the line.
        output_.json_line(JsonLine().text("event", "warning").text("message", line).finish());
    }
    void placed(const sorting::PlacementEvent& event) override
    {
        // Counted in a dry run too, where the number tells what was planned. The counts come
        // before the return below, since the end record needs them in each mode.
        ++processed_;
        clashes_ += event.clash ? 1 : 0;
        if (recorder_ != nullptr) {
            recorder_->placed(event);
        }
        if (!output_.json()) {
            return;
        }
        JsonLine line;
        line.text("event", "file")
            .text("operation", event.operation == sorting::Operation::copy ? "copy" : "move")
            .path("source", absolute(event.source, source_buffer_))
            .path("target", absolute(event.target, target_buffer_));
        // In a dry run no identity is looked up for the target. After a real one the facts are
        // read from the target itself; if that fails, the four fields are left out rather than set
        // to null.
        if (!event.dry_run) {
            if (const std::optional<sorting::FileIdentity> facts =
                    sorting::read_identity(NativeString(event.target))) {
                line.unsigned_number("size", facts->size)
                    .number("mtime_ns", facts->mtime_ns)
                    .unsigned_number("device", facts->device)
                    .unsigned_number("inode", facts->inode);
            }
        }
        // The output also tells the date used and where it came from.
        if (event.date != nullptr && event.date->time) {
            line.text("date", local_time_text(*event.date->time))
                .text("date_source", sorting::date_origin_name(event.date->origin));
            // The camera's offset is told, not applied: the date is its clock.
            if (event.date->utc_offset_minutes) {
                line.text("date_offset", offset_text(*event.date->utc_offset_minutes));
            }
        } else {
            line.null("date").null("date_source");
        }
        line.boolean("dry_run", event.dry_run).boolean("clash", event.clash);
        output_.json_line(line.finish());
    }

    void skipped(NativeView source, NativeView target) override
    {
        // Skipped files have a count of their own and are not part of processed_. They are told in
        // the JSON lines but not handed to the recorder.
        ++skipped_;
        if (output_.json()) {
            output_.json_line(JsonLine()
                                  .text("event", "skipped")
                                  .path("source", absolute(source, source_buffer_))
                                  .path("target", absolute(target, target_buffer_))
                                  .finish());
        }
    }

    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }
    std::size_t processed() const { return processed_; }
    std::size_t selected_count() const { return selected_; }
    std::size_t clashes() const { return clashes_; }
    std::size_t skipped_count() const { return skipped_; }

private:
    // Journals and JSON lines carry absolute paths, so that an undo from
    // another folder finds the files.
    NativeString absolute(NativeView path) const
    {
        return sorting::join_path<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, cwd_, path);
    }
    // The same, kept in buffer unless path is absolute already.
    NativeView absolute(NativeView path, NativeString& buffer) const
    {
#ifndef _WIN32
        // The shortcut is for POSIX only, where a leading slash alone makes a path absolute. On
        // Windows a path such as \Photos still lacks its drive, so each path goes through
        // join_path.
        if (!path.empty() && path.front() == '/') {
            return path;
        }
#endif
        buffer = absolute(path);
        return buffer;
    }

    const SortRequest& request_;
    Output& output_;
    RunRecorder* recorder_;
    bool failed_ = false;
    std::string failure_;
    std::size_t processed_ = 0;
    std::size_t selected_ = 0;
    std::size_t clashes_ = 0;
    std::size_t skipped_ = 0;
    NativeString cwd_;
    NativeString source_buffer_;
    NativeString target_buffer_;
};

} // namespace

NativeString working_folder()
{
    // With an error code passed in, current_path does not throw; on failure it gives an empty
    // path, and so does this function.
    std::error_code error;
    return std::filesystem::current_path(error).native();
}

// Writes the same fields into the journal's header and the JSON start line, so a key changed here
// changes in both. The date_source here is the choice asked for, while in a file event it names
// where that file's date came from.
void describe_request(JsonLine& line, const SortRequest& request)
{
    line.text("operation", sorting::operation_label(request.operation))
        .text("origin", request.origin)
        .text("destination", request.destination)
        .text("types", request.types)
        .text("structure", structure_label(request.structure))
        .text("pattern", request.pattern)
        .text("topic", request.topic)
        .boolean("subfolders", request.subfolders)
        .text("date_source", sorting::traits_of(request.date_source).name)
        .text("video_time", request.video_time == sorting::VideoTime::local ? "local" : "utc")
        .boolean("month_numbers", request.month_form == sorting::MonthForm::number)
        .boolean("companions", request.companions)
        .boolean("skip_identical", request.skip_identical);
}

// Looks at the disk before a run and changes nothing. Status 0, the value of an empty Refusal,
// means the run may start; a destination that does not exist passes, unless a dangling link stands
// there.
Refusal refusal(const SortRequest& request)
{
    const NativeString destination = sorting::to_native(request.destination);
    const sorting::FollowedKind kind = sorting::followed_kind(destination);
    // A dangling link counts too: no folder can be made there.
    if (kind == sorting::FollowedKind::file || kind == sorting::FollowedKind::other ||
        (kind == sorting::FollowedKind::missing && sorting::read_identity(destination))) {
        return {2, "Destination is not a folder."};
    }
    // The walk passes over a folder it cannot list; the origin itself would
    // leave nothing to do and look like a run that found nothing.
    const NativeString origin = sorting::to_native(request.origin);
    if (const int error = folder_open_error(origin); error != 0) {
        return {1, "Could not read folder " + sorting::to_display(origin) + ": " +
                       sorting::describe_error(error) + "."};
    }
    return {};
}

// Settles the structure from the options and returns the words of a conflict, or an empty string.
// A structure named outright wins, then a pattern, then a topic; with none of them the request
// keeps the one it had. The request is changed even when a conflict is returned.
std::string choose_structure(SortRequest& request, std::optional<sorting::Structure> named,
                             bool pattern_given, bool topic_given)
{
    if (named) {
        request.structure = *named;
    } else if (pattern_given) {
        request.structure = sorting::Structure::custom;
    } else if (topic_given) {
        request.structure = sorting::Structure::topic_year_month;
    }
    const sorting::StructureTraits& traits = sorting::traits_of(request.structure);
    const std::string label = "\"" + std::string(traits.label) + "\"";
    // The checks go by the text, not by the given flags, so an empty pattern or topic is no
    // conflict. An empty pattern that was given still selects the custom structure above.
    if (!request.pattern.empty() && !traits.pattern) {
        return "--pattern: the structure " + label + " takes no pattern (that is \"Custom...\")";
    }
    // A topic counts as used if the structure requires it or the pattern holds {topic}. With both
    // options given and no structure named, the structure is custom, so a topic passes only if the
    // pattern has that placeholder.
    const bool topic_used =
        traits.topic_required || (traits.pattern && request.pattern.find("{topic}") != std::string::npos);
    if (!request.topic.empty() && !topic_used) {
        return traits.pattern ? "--topic: the pattern has no {topic}"
                              : "--topic: the structure " + label + " takes no topic";
    }
    return {};
}

int run_sort(const SortRequest& request)
{
    // Made first, because the refusals below already report through it. Its destructor flushes the
    // output on each early return.
    Output output(request.json, request.quiet);
    if (const std::string problem = form_problem(request); !problem.empty()) {
        output.error("Error: " + problem);
        return 2;
    }
    if (const Refusal refused = refusal(request); refused.status != 0) {
        output.error("Error: " + refused.message);
        return refused.status;
    }

    // The recorder is built on the journal, so it is declared after it and destroyed before it.
    std::unique_ptr<JournalWriter> journal;
    std::unique_ptr<RunRecorder> recorder;
    const NativeString cwd = working_folder();
    if (!request.dry_run) {
        // The header is written before sort_files starts. If the journal cannot be created or
        // written, the run ends here with 1 and no file has been sorted.
        try {
            journal = std::make_unique<JournalWriter>(
                "sort", request.journal ? std::optional(sorting::to_native(*request.journal)) : std::nullopt);
            JsonLine header = journal->header(FACE_COMMAND_LINE);
            describe_request(header, request);
            add_places(header, places_of(request.origin, request.destination, cwd));
            journal->write(header);
            recorder = std::make_unique<RunRecorder>(*journal, cwd);
        } catch (const std::exception& e) {
            output.error(std::string("Error: ") + e.what());
            return 1;
        }
    }

    if (output.json()) {
        JsonLine start;
        start.text("event", "start").text("command", "sort").boolean("dry_run", request.dry_run);
        describe_request(start, request);
        // The journal exists by now, so the start line can name its path and run id. In a dry run
        // the journal is null and there is no run key.
        if (journal) {
            start.path("journal", journal->path()).text("run", journal->run_id());
        } else {
            start.null("journal");
        }
        output.json_line(start.finish());
    }

    CommandLineRun run(request, output, recorder.get());
    sorting::RunOptions options;
    options.date_source = request.date_source;
    options.video_time = request.video_time;
    options.month_form = request.month_form;
    options.companions = request.companions;
    // The same object is both window and observer. It lives on this stack frame, beyond the call
    // to sort_files.
    options.observer = &run;
    options.plan_names = request.dry_run;
    options.skip_identical = request.skip_identical;
    sorting::sort_files(run, request.dry_run, options);
    // Takes the progress line off the terminal and stops further drawing before the closing
    // messages.
    output.progress_end();

    const std::string status = run.failed() ? "failed" : "complete";
    // The journal is closed off before the JSON end line. If that fails, the status is 1 and no
    // end line is written, so a reader of the lines never sees "complete" for a run whose journal
    // lacks its end.
    if (recorder) {
        try {
            recorder->end(run.failed(), run.processed(), run.failure());
        } catch (const std::exception& e) {
            output.error(std::string("Error: ") + e.what());
            return 1;
        }
    }
    if (output.json()) {
        JsonLine end;
        end.text("event", "end")
            .text("status", status)
            .boolean("dry_run", request.dry_run)
            .unsigned_number("selected", run.selected_count())
            .unsigned_number("processed", run.processed())
            .unsigned_number("clashes", run.clashes())
            .unsigned_number("skipped", run.skipped_count());
        if (run.failed()) {
            end.text("error", run.failure());
        }
        output.json_line(end.finish());
    }
    // A failed run gives 1 even if standard output was lost as well; OUTPUT_LOST is kept for runs
    // that did all their work but could not tell all of it.
    if (run.failed()) {
        return 1;
    }
    return output.finish() ? 0 : OUTPUT_LOST;
}

} // namespace quillow::cli
