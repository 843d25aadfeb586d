/*
 * Carries what a sorting run shows from its worker thread to the window, and the window's form
 * values back to the worker. What the worker shows goes through push() or rewrites the newest
 * queued event, and the first event after a drain calls wake_ so that the window comes for
 * take_events(). The setters keep a copy of the form, which the read methods return. One mutex
 * guards the queue, the form copy and the file counts; the stop flag and the number of runs are
 * atomics.
 */
#include "app/run_channel.h"

#include <utility>

namespace quillow {

std::atomic<int> RunChannel::runs_in_progress_{0};

namespace {
std::size_t index_of(sorting::FormField field)
{
    return static_cast<std::size_t>(field);
}
} // namespace

// Wakes are made under the same lock, so once this returns with an empty function, no call of the
// old one is running or can begin.
void RunChannel::set_wake(Wake wake)
{
    const std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    // A wake that went to a window now gone must not keep new ones away.
    wake_pending_ = false;
    // Events queued while no window was attached sent no wake and would stay unseen until the next
    // push().
    if (wake_ && !events_.empty()) {
        wake_pending_ = true;
        wake_();
    }
}

void RunChannel::set_field(sorting::FormField field, const QString& value)
{
    std::string text = value.toStdString();
    const std::lock_guard lock(mutex_);
    fields_.at(index_of(field)) = std::move(text);
}

void RunChannel::set_structure(sorting::Structure structure)
{
    const std::lock_guard lock(mutex_);
    structure_ = structure;
}

void RunChannel::set_operation(sorting::OperationMode mode)
{
    const std::lock_guard lock(mutex_);
    operation_ = std::move(mode);
}

void RunChannel::set_subfolders(bool on)
{
    const std::lock_guard lock(mutex_);
    subfolders_ = on;
}

std::vector<RunEvent> RunChannel::take_events()
{
    std::vector<RunEvent> taken;
    const std::lock_guard lock(mutex_);
    taken.swap(events_);
    wake_pending_ = false;
    return taken;
}

std::string RunChannel::read_text(sorting::FormField field)
{
    const std::lock_guard lock(mutex_);
    return fields_.at(index_of(field));
}

sorting::Structure RunChannel::read_structure()
{
    const std::lock_guard lock(mutex_);
    return structure_;
}

sorting::OperationMode RunChannel::read_operation()
{
    const std::lock_guard lock(mutex_);
    return operation_;
}

bool RunChannel::read_subfolders()
{
    const std::lock_guard lock(mutex_);
    return subfolders_;
}

void RunChannel::push(RunEvent event)
{
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    // Ten events pushed between two drains make one wake: the first sets wake_pending_, and
    // take_events() clears it.
    if (!wake_pending_ && wake_) {
        wake_pending_ = true;
        wake_();
    }
}

void RunChannel::log(const std::string& line)
{
    push({RunEvent::Kind::log, QString::fromStdString(line), {}, 0.0});
}

void RunChannel::set_progress(double fraction)
{
    std::size_t done = 0;
    std::size_t total = 0;
    {
        // Progress right after progress replaces it: only the latest shows.
        const std::lock_guard lock(mutex_);
        // The counts travel with the next progress: after set_files_done(3, 10), set_progress(0.3)
        // shows 0.3 with 3 of 10.
        done = done_;
        total = total_;
        if (!events_.empty() && events_.back().kind == RunEvent::Kind::progress) {
            events_.back().fraction = fraction;
            events_.back().done = done;
            events_.back().total = total;
            return;
        }
    }
    // push() locks the mutex itself, and it is not recursive, so the lock above has to end first.
    push({RunEvent::Kind::progress, {}, {}, fraction, done, total});
}

void RunChannel::begin_run()
{
    const std::lock_guard lock(mutex_);
    stop_.store(false);
    done_ = 0;
    total_ = 0;
}

void RunChannel::set_files_done(std::size_t done, std::size_t total)
{
    const std::lock_guard lock(mutex_);
    done_ = done;
    total_ = total;
}

void RunChannel::show_notice(const std::string& title, const std::string& message)
{
    push({RunEvent::Kind::notice, QString::fromStdString(title), QString::fromStdString(message), 0.0});
}

void RunChannel::enable_run_buttons()
{
    push({RunEvent::Kind::enable_buttons, {}, {}, 0.0});
}

int RunChannel::runs_in_progress()
{
    return runs_in_progress_.load();
}
void RunChannel::run_started()
{
    ++runs_in_progress_;
}
void RunChannel::run_finished()
{
    --runs_in_progress_;
}

} // namespace quillow
