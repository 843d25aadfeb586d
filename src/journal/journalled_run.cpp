/*
 * Runs one sort with a journal around it. A header with the form's values and the run's options
 * goes out first, then the sorting engine works with a recorder as its observer, and last come the
 * end record and the window's buttons. A wrapper between engine and window notices a shown
 * message, which marks the run as failed in the end record. A dry run goes straight to the engine,
 * and a journal that cannot be begun leaves a run without an observer and a warning in the log.
 */
#include "journal/journalled_run.h"

#include <filesystem>
#include <memory>

#include "journal/journal.h"
#include "sorting/sorter.h"

namespace quillow::journal {

namespace {

// The window as the run sees it, telling the journal whether the run failed.
class WatchedWindow final : public sorting::SortingWindow {
public:
    explicit WatchedWindow(sorting::SortingWindow& window) : window_(window) {}
    std::string read_text(sorting::FormField field) override { return window_.read_text(field); }
    sorting::Structure read_structure() override { return window_.read_structure(); }
    sorting::OperationMode read_operation() override { return window_.read_operation(); }
    bool read_subfolders() override { return window_.read_subfolders(); }
    void log(const std::string& line) override { window_.log(line); }
    void set_progress(double fraction) override { window_.set_progress(fraction); }
    void set_files_done(std::size_t done, std::size_t total) override { window_.set_files_done(done, total); }
    void show_notice(const std::string& title, const std::string& message) override
    {
        // A notice counts as failure whatever it says; a second one replaces the message of the
        // first, so the end record carries the last.
        failed_ = true;
        failure_ = message;
        window_.show_notice(title, message);
    }
    // The buttons come back once the journal's end is written.
    void enable_run_buttons() override {}

    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }

private:
    sorting::SortingWindow& window_;
    bool failed_ = false;
    std::string failure_;
};

} // namespace

void sort_with_journal(sorting::SortingWindow& window, bool dry_run, std::string_view face,
                       const sorting::RunOptions& options)
{
    sorting::RunOptions run_options = options;
    // Cleared before the dry run branches off, so an observer left in the caller's options is not
    // called in either kind of run.
    run_options.observer = nullptr;
    if (dry_run) {
        sorting::sort_files(window, true, run_options);
        return;
    }
    // Declared before the recorder that is built on it, so it is destroyed after it.
    std::unique_ptr<JournalWriter> writer;
    std::unique_ptr<RunRecorder> recorder;
    try {
        // With an error code, a working directory that cannot be read gives an empty path instead
        // of an exception that would cost the run its journal.
        std::error_code ignored;
        const sorting::NativeString cwd = std::filesystem::current_path(ignored).native();
        writer = std::make_unique<JournalWriter>("sort", std::nullopt);
        JsonLine header = writer->header(face);
        const std::string origin = window.read_text(sorting::FormField::origin);
        const std::string destination = window.read_text(sorting::FormField::destination);
        const sorting::StructureTraits& structure = sorting::traits_of(window.read_structure());
        header.text(key::operation, window.read_operation().text)
            .text(key::origin, origin)
            .text(key::destination, destination)
            .text("types", window.read_text(sorting::FormField::file_types))
            .text("structure", structure.label)
            .text("pattern", window.read_text(sorting::FormField::custom_pattern))
            .text("topic", window.read_text(sorting::FormField::topic))
            .boolean("subfolders", window.read_subfolders())
            .text("date_source", sorting::traits_of(options.date_source).name)
            .text("video_time", options.video_time == sorting::VideoTime::local ? "local" : "utc")
            .boolean("month_numbers", options.month_form == sorting::MonthForm::number)
            .boolean("companions", options.companions)
            .boolean("skip_identical", options.skip_identical);
        add_places(header, places_of(origin, destination, cwd));
        writer->write(header);
        recorder = std::make_unique<RunRecorder>(*writer, cwd);
    } catch (const std::exception& e) {
        // The recorder goes before the writer it was built on. Left null, it gives the engine no
        // observer and skips the end record below.
        recorder.reset();
        writer.reset();
        try {
            window.log(std::string("Warning: This run cannot be undone: ") + e.what() + ".");
        } catch (...) {
            // The run goes on all the same.
        }
    }
    WatchedWindow watched(window);
    run_options.observer = recorder.get();
    sorting::sort_files(watched, false, run_options);
    if (recorder) {
        try {
            recorder->end(watched.failed(), recorder->placed_count(), watched.failure());
        } catch (...) {
            // Without its end record the journal reads as cut short; every
            // file in it can still be taken back.
        }
    }
    // Called on the real window, since the wrapper swallows the engine's own call; a failed end
    // record does not hold the buttons back.
    window.enable_run_buttons();
}

} // namespace quillow::journal
