#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "sorting/sorting_window.h"

namespace quillow {

// One thing a run shows in the window, in the order the run issued it.
struct RunEvent {
    enum class Kind { log, progress, notice, enable_buttons };
    Kind kind = Kind::log;
    QString text;    // log line, or notice title
    QString message; // notice message
    double fraction = 0.0;
    // With progress: the files done of the selection; total 0 until the
    // selection is known.
    std::size_t done = 0;
    std::size_t total = 0;
};

// The link between a sorting run on its worker thread and the main window.
//
// The worker never waits for the window: everything it shows goes into one
// ordered queue, and the window drains it on the UI thread in batches, so a
// run of many files does not spend its time redrawing the log line by line.
// Form reads come from a mirror of the form that the UI thread keeps current
// on every change, so a read gives the form's value at that moment.
//
// The channel is shared between the window and the worker and outlives
// whichever ends first: once the window is gone (set_wake({})), the worker
// runs on into an inert queue and never touches a destroyed widget.
class RunChannel final : public sorting::SortingWindow {
public:
    using Wake = std::function<void()>;

    // UI thread. `wake` is called (from the worker, under the channel's
    // lock) when the queue turns non-empty; it must only post to the UI
    // thread. An empty function detaches the window.
    void set_wake(Wake wake);
    void set_field(sorting::FormField field, const QString& value);
    void set_structure(sorting::Structure structure);
    void set_operation(sorting::OperationMode mode);
    void set_subfolders(bool on);
    // Takes everything queued so far, oldest first.
    std::vector<RunEvent> take_events();
    // A run starts: no stop asked for, no files done.
    void begin_run();
    // "Stop": the run ends after the file being placed.
    void request_stop() { stop_.store(true); }
    const std::atomic<bool>& stop_flag() const { return stop_; }

    // Worker thread (the engine's view of the window).
    std::string read_text(sorting::FormField field) override;
    sorting::Structure read_structure() override;
    sorting::OperationMode read_operation() override;
    bool read_subfolders() override;
    void log(const std::string& line) override;
    void set_progress(double fraction) override;
    void set_files_done(std::size_t done, std::size_t total) override;
    void show_notice(const std::string& title, const std::string& message) override;
    void enable_run_buttons() override;

    // Number of runs whose worker has not finished yet, process-wide.
    static int runs_in_progress();
    static void run_started();
    static void run_finished();

private:
    void push(RunEvent event);

    static constexpr std::size_t FIELD_COUNT = static_cast<std::size_t>(sorting::FormField::topic) + 1;

    std::mutex mutex_;
    Wake wake_;
    bool wake_pending_ = false;
    std::vector<RunEvent> events_;
    std::array<std::string, FIELD_COUNT> fields_;
    sorting::Structure structure_ = sorting::STRUCTURE_TABLE.front().structure;
    sorting::OperationMode operation_;
    bool subfolders_ = false;
    std::size_t done_ = 0;
    std::size_t total_ = 0;
    std::atomic<bool> stop_{false};

    static std::atomic<int> runs_in_progress_;
};

} // namespace quillow
