#include "cli/watch_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <queue>

#include "cli/folder_watch.h"
#include "cli/output.h"
#include "journal/journal.h"
#include "journal/json_line.h"
#include "sorting/file_system.h"
#include "sorting/paths.h"
#include "sorting/placement.h"
#include "sorting/run_observer.h"
#include "sorting/selection.h"
#include "sorting/sorter.h"
#include "sorting/sorting_window.h"
#include "sorting/text_rules.h"

namespace quillow::cli {

using namespace journal;

using sorting::FileIdentity;
using sorting::NativeString;
using sorting::NativeView;
using Clock = std::chrono::steady_clock;

namespace {

// After a failed placement the watcher waits this long before it places
// again, twice as long after each further failure, up to the longest.
constexpr std::chrono::seconds FIRST_RETRY{5};
constexpr std::chrono::seconds LONGEST_RETRY{300};

bool ascii_iequal(NativeView text, std::string_view ascii)
{
    if (text.size() != ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        auto c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<decltype(c)>(c - 'A' + 'a');
        }
        if (c != static_cast<decltype(c)>(ascii[i])) {
            return false;
        }
    }
    return true;
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// The form of a batch: fixed; the engine's lines per file are in the
// journal, so they are not logged again.
class BatchWindow final : public sorting::SortingWindow {
public:
    explicit BatchWindow(const SortRequest& request) : request_(request) {}
    std::string read_text(sorting::FormField field) override
    {
        switch (field) {
        case sorting::FormField::origin: return request_.origin;
        case sorting::FormField::destination: return request_.destination;
        case sorting::FormField::file_types: return request_.types;
        case sorting::FormField::custom_pattern: return request_.pattern;
        case sorting::FormField::topic: return request_.topic;
        }
        return {};
    }
    sorting::Structure read_structure() override { return request_.structure; }
    sorting::OperationMode read_operation() override
    {
        return {request_.operation, std::string(sorting::operation_label(request_.operation))};
    }
    bool read_subfolders() override { return request_.subfolders; }
    void log(const std::string&) override {}
    void set_progress(double) override {}
    void show_notice(const std::string&, const std::string&) override {}
    void enable_run_buttons() override {}

private:
    const SortRequest& request_;
};

// Keeps the batch's journal and, with --json, writes a line per file.
class BatchObserver final : public sorting::RunObserver {
public:
    BatchObserver(RunRecorder& recorder, Output& output, const std::string& run, const NativeString& cwd)
        : recorder_(recorder), output_(output), run_(run), cwd_(cwd)
    {
    }
    void folders_made(const std::vector<NativeString>& folders) override { recorder_.folders_made(folders); }
    void placing(const sorting::PlacingEvent& event) override { recorder_.placing(event); }
    void placed(const sorting::PlacementEvent& event) override
    {
        recorder_.placed(event);
        if (output_.json()) {
            output_.json_line(
                JsonLine()
                    .text("event", "file")
                    .text("run", run_)
                    .text("operation", event.operation == sorting::Operation::copy ? "copy" : "move")
                    .path("source", absolute(event.source))
                    .path("target", absolute(event.target))
                    .boolean("clash", event.clash)
                    .finish());
        }
    }

    void skipped(NativeView source, NativeView target) override
    {
        if (output_.json()) {
            output_.json_line(JsonLine()
                                  .text("event", "skipped")
                                  .text("run", run_)
                                  .path("source", absolute(source))
                                  .path("target", absolute(target))
                                  .finish());
        }
    }

private:
    NativeString absolute(NativeView path) const
    {
        return sorting::join_path<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, cwd_, path);
    }

    RunRecorder& recorder_;
    Output& output_;
    const std::string& run_;
    const NativeString& cwd_;
};

class Watcher {
public:
    Watcher(const WatchRequest& request, Output& output)
        : request_(request), form_(request.form), output_(output), cwd_(working_folder()),
          origin_(sorting::to_native(form_.origin)), types_(sorting::parse_type_list(form_.types)),
          settle_(std::chrono::milliseconds(static_cast<long long>(request.settle_seconds * 1000))),
          batch_time_(std::chrono::milliseconds(static_cast<long long>(request.batch_seconds * 1000)))
    {
        if (const auto dest = sorting::followed_identity(sorting::to_native(form_.destination))) {
            destination_identity_ = *dest;
        }
    }

    int run()
    {
        try {
            watch_ = watch_folder({.origin = origin_,
                                   .subfolders = form_.subfolders,
                                   .destination = sorting::to_native(form_.destination),
                                   .poll_seconds = request_.poll_seconds});
        } catch (const std::exception& e) {
            output_.error(std::string("Error: ") + e.what());
            return 1;
        }
        // Watched before the first look, so that nothing lands unseen between.
        leave_present_ = !request_.initial;
        if (!scan_tree(origin_)) {
            return 1;
        }
        leave_present_ = false;
        announce_start();

        auto timeout = std::chrono::milliseconds(0);
        while (!stop_requested()) {
            take(watch_->wait(timeout));
            if (stop_requested()) {
                break;
            }
            timeout = place_settled();
        }
        announce_stop();
        return 0;
    }

private:
    struct BatchCounts {
        std::size_t placed = 0;
        std::size_t skipped = 0; // left where they are: their bytes were there already
        std::size_t tried = 0;
    };

    struct Pending {
        FileIdentity facts;
        Clock::time_point quiet_since; // no change seen since
        Clock::time_point retry_at{};  // after a failed placement
        std::chrono::seconds retry_wait{0};
    };

    void take(const FolderChanges& changes)
    {
        for (const NativeString& path : changes.paths) {
            consider(path);
        }
        for (const NativeString& folder : changes.folders) {
            if (watched_folder(folder)) {
                scan_tree(folder);
            }
        }
        if (changes.rescan) {
            scan_tree(origin_);
        }
    }

    // Whether files in folder are watched: not the destination, nor below it,
    // nor (unless asked) a hidden folder.
    bool watched_folder(const NativeString& folder)
    {
        if (sorting::is_excluded_folder(sorting::NATIVE_PATH_RULES, sorting::to_utf8(folder),
                                        form_.destination, sorting::to_utf8(cwd_))) {
            return false;
        }
        const auto facts = sorting::followed_identity(folder);
        return !(destination_identity_ && facts && facts->device == destination_identity_->device &&
                 facts->inode == destination_identity_->inode);
    }

    // Looks through folder (and, with subfolders, below it), each folder
    // watched before it is listed. False when the origin cannot be listed.
    bool scan_tree(const NativeString& top)
    {
        std::vector<NativeString> folders{top};
        while (!folders.empty()) {
            const NativeString folder = std::move(folders.back());
            folders.pop_back();
            if (folder != origin_) {
                watch_->add_folder(folder);
            }
            std::vector<sorting::FolderEntry> entries;
            try {
                entries = sorting::list_folder(folder);
            } catch (const std::exception& e) {
                if (folder == origin_) {
                    output_.error(std::string("Error: ") + e.what());
                    return false;
                }
                continue;
            }
            for (const sorting::FolderEntry& entry : entries) {
                NativeString path =
                    sorting::join_path<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, folder, entry.name);
                sorting::EntryKind kind = entry.kind;
                if (kind == sorting::EntryKind::unknown) {
                    kind = sorting::entry_kind_of(path);
                }
                if (kind == sorting::EntryKind::folder) {
                    if (form_.subfolders && !ignored_name(entry.name, request_.hidden) &&
                        watched_folder(path)) {
                        folders.push_back(std::move(path));
                    }
                } else if (kind == sorting::EntryKind::file || kind == sorting::EntryKind::link) {
                    consider(path);
                }
            }
        }
        return true;
    }

    // A name that may have arrived or changed.
    void consider(const NativeString& path)
    {
        const NativeView name =
            sorting::last_component<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, path);
        if (ignored_name(name, request_.hidden) || !types_.matches(name)) {
            pending_.erase(path);
            return;
        }
        const std::optional<FileIdentity> facts = sorting::read_identity(path);
        if (!facts ||
            (sorting::detail::is_link(path) && sorting::followed_kind(path) != sorting::FollowedKind::file)) {
            pending_.erase(path);
            return;
        }
        // Left where it is: there at the start with --no-initial, or copied already.
        if (const auto left = left_.find(path); left != left_.end()) {
            if (left->second == *facts) {
                return;
            }
            left_.erase(left);
        }
        if (leave_present_) {
            left_[path] = *facts;
            return;
        }
        const Clock::time_point now = Clock::now();
        auto [it, added] = pending_.try_emplace(path);
        if (added) {
            // A file last written longer ago than the settle time (there at
            // the start, or moved in whole) has been quiet that long.
            const auto written = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::nanoseconds(facts->mtime_ns)));
            const auto age = std::clamp<Clock::duration>(std::chrono::system_clock::now() - written,
                                                         Clock::duration::zero(), settle_);
            it->second = {.facts = *facts, .quiet_since = now - age};
            schedule(it->first, it->second);
        } else if (it->second.facts != *facts) {
            it->second.facts = *facts;
            it->second.quiet_since = now;
            schedule(it->first, it->second);
        }
    }

    Clock::time_point due_of(const Pending& file) const
    {
        return std::max(file.quiet_since + settle_, file.retry_at);
    }
    // Called whenever a file's due time changes; an older entry of the same
    // file in the queue then no longer matches and is passed over.
    void schedule(const NativeString& path, const Pending& file) { due_.push({due_of(file), path}); }
    // Files taken from the queue as ready but not placed: they stay due.
    void schedule_again(const std::vector<NativeString>& paths, std::size_t from)
    {
        for (std::size_t i = from; i < paths.size(); ++i) {
            if (const auto it = pending_.find(paths[i]); it != pending_.end()) {
                schedule(it->first, it->second);
            }
        }
    }

    // Places the files that settled, in batches; the time until it should
    // look again.
    std::chrono::milliseconds place_settled()
    {
        Clock::time_point now = Clock::now();
        if (now < paused_until_) {
            return std::max(std::chrono::ceil<std::chrono::milliseconds>(paused_until_ - now),
                            std::chrono::milliseconds(50));
        }
        Clock::time_point next;
        std::vector<NativeString> ready = std::exchange(carried_, {});
        std::vector<NativeString> more = settled(next);
        ready.insert(ready.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        now = Clock::now();
        if (!ready.empty()) {
            place_batch(std::move(ready));
            return std::chrono::milliseconds(0); // more may be ready
        }
        // Never less than a little: a time stamp that moves back cannot make it spin.
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(next - now),
                        std::chrono::milliseconds(50));
    }

    // The files that have settled, in order; next: when the next of the
    // others may have.
    std::vector<NativeString> settled(Clock::time_point& next)
    {
        // Files are looked at when they are due, in the order of their due
        // times: a burst of arrivals costs no look at every waiting file for
        // each event.
        const Clock::time_point now = Clock::now();
        std::vector<NativeString> ready;
        while (!due_.empty() && due_.top().first <= now) {
            const NativeString path = due_.top().second;
            const Clock::time_point due = due_.top().first;
            due_.pop();
            const auto it = pending_.find(path);
            if (it == pending_.end() || due_of(it->second) != due) {
                continue;
            }
            Pending& file = it->second;
            const std::optional<FileIdentity> facts = sorting::read_identity(path);
            if (!facts) {
                pending_.erase(it);
                continue;
            }
            if (*facts != file.facts) {
                file.facts = *facts;
                file.quiet_since = now;
                schedule(path, file);
            } else if (sorting::open_for_writing_elsewhere(path)) {
                // Quiet, but still open for writing: it waits another settle time.
                file.quiet_since = now;
                schedule(path, file);
            } else {
                ready.push_back(path);
            }
        }
        next = due_.empty() ? now + std::chrono::hours(1) : due_.top().first;
        std::sort(ready.begin(), ready.end());
        return ready;
    }

    // One run: the files ready now, and those that settle while it places
    // them, up to the run's limits.
    void place_batch(std::vector<NativeString> ready)
    {
        const std::string started = utc_stamp(false);
        const Clock::time_point began = Clock::now();
        if (sorting::followed_kind(sorting::to_native(form_.destination)) != sorting::FollowedKind::folder) {
            schedule_again(ready, 0);
            fail_batch(started, began, {}, {.tried = ready.size()},
                       "Destination '" + form_.destination + "' is not there", nullptr);
            return;
        }
        if (stop_requested()) {
            schedule_again(ready, 0);
            return;
        }
        std::unique_ptr<JournalWriter> journal;
        try {
            journal = open_journal();
        } catch (const std::exception& e) {
            schedule_again(ready, 0);
            fail_batch(started, began, {}, {.tried = ready.size()}, e.what(), nullptr);
            return;
        }
        RunRecorder recorder(*journal, cwd_);
        const std::string run = journal->run_id();
        BatchObserver observer(recorder, output_, run, cwd_);
        BatchWindow window(form_);
        sorting::RunOptions options;
        options.date_source = form_.date_source;
        options.video_time = form_.video_time;
        options.month_form = form_.month_form;
        options.observer = &observer;
        options.skip_identical = form_.skip_identical;
        sorting::FilePlacement placement(window, options);

        std::size_t placed = 0;
        std::size_t skipped = 0;
        std::size_t tried = 0;
        std::string failure;
        const NativeString* failed = nullptr;
        std::size_t i = 0;
        for (;; ++i) {
            if (i == ready.size()) {
                Clock::time_point next;
                take(watch_->wait(std::chrono::milliseconds(0)));
                ready = settled(next);
                i = 0;
                if (ready.empty()) {
                    break;
                }
            }
            if (placed + skipped == request_.batch_files || stop_requested() ||
                Clock::now() - began >= batch_time_) {
                break;
            }
            const NativeString& source = ready[i];
            // A file carried over from the last run that changed since has a
            // new due time and waits for it.
            if (const auto it = pending_.find(source);
                it == pending_.end() || due_of(it->second) > Clock::now()) {
                continue;
            }
            ++tried;
            try {
                placement.process_file(source, form_.destination, false);
                // A copied file stays, and so does one whose bytes were
                // there already: both are left until they change.
                if (placement.last_skipped()) {
                    ++skipped;
                    left_[source] = pending_.at(source).facts;
                } else {
                    ++placed;
                    if (form_.operation == sorting::Operation::copy) {
                        left_[source] = pending_.at(source).facts;
                    }
                }
                pending_.erase(source);
            } catch (const std::exception& e) {
                failure = e.what();
                failed = &source;
                break;
            }
        }
        if (failed != nullptr || placed + skipped < request_.batch_files) {
            schedule_again(ready, failed != nullptr ? i + 1 : i);
        } else {
            // The run was full, its files checked a moment ago: the next run
            // starts with the rest.
            carried_.assign(std::make_move_iterator(ready.begin() + static_cast<std::ptrdiff_t>(i)),
                            std::make_move_iterator(ready.end()));
        }
        try {
            recorder.end(failed != nullptr, placed, failure);
        } catch (const std::exception& e) {
            if (failed == nullptr) {
                failure = e.what();
            }
        }
        if (failed != nullptr || !failure.empty()) {
            fail_batch(started, began, run, {.placed = placed, .skipped = skipped, .tried = tried}, failure,
                       failed);
            return;
        }
        retry_wait_ = std::chrono::seconds(0);
        report_batch(started, began, run, {.placed = placed, .skipped = skipped, .tried = tried}, {},
                     std::chrono::seconds(0));
    }

    std::unique_ptr<JournalWriter> open_journal()
    {
        // Two batches in the same millisecond would ask for the same name.
        for (int attempt = 0;; ++attempt) {
            try {
                auto journal = std::make_unique<JournalWriter>("sort", std::nullopt);
                JsonLine header = journal->header(FACE_WATCH);
                describe_request(header, form_);
                add_places(header, places_of(form_.origin, form_.destination, cwd_));
                journal->write(header);
                return journal;
            } catch (const std::exception&) {
                if (attempt == 2) {
                    throw;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }

    // Nothing more is placed until the retry time; the file that failed
    // waits longer on its own, so that it holds up no other file for long.
    void fail_batch(const std::string& started, Clock::time_point began, const std::string& run,
                    const BatchCounts& counts, const std::string& error, const NativeString* failed)
    {
        retry_wait_ = retry_wait_.count() == 0 ? FIRST_RETRY : std::min(retry_wait_ * 2, LONGEST_RETRY);
        paused_until_ = Clock::now() + retry_wait_;
        if (failed != nullptr) {
            if (const auto it = pending_.find(*failed); it != pending_.end()) {
                Pending& file = it->second;
                file.retry_wait =
                    file.retry_wait.count() == 0 ? FIRST_RETRY : std::min(file.retry_wait * 2, LONGEST_RETRY);
                file.retry_at = Clock::now() + file.retry_wait;
                schedule(it->first, file);
            }
        }
        report_batch(started, began, run, counts, error, retry_wait_);
    }

    void report_batch(const std::string& started, Clock::time_point began, const std::string& run,
                      const BatchCounts& counts, const std::string& error, std::chrono::seconds retry)
    {
        const std::size_t placed = counts.placed;
        const double took = std::chrono::duration<double>(Clock::now() - began).count();
        if (output_.json()) {
            JsonLine line;
            line.text("event", "batch").text("started", started).text("finished", utc_stamp(false));
            if (run.empty()) {
                line.null("run");
            } else {
                line.text("run", run);
            }
            line.unsigned_number("placed", placed)
                .unsigned_number("skipped", counts.skipped)
                .unsigned_number("pending", pending_.size())
                .text("status", error.empty() ? "complete" : "failed");
            if (!error.empty()) {
                line.text("error", error)
                    .unsigned_number("retry_seconds", static_cast<std::size_t>(retry.count()));
            }
            output_.json_line(line.finish());
            std::fflush(stdout);
            return;
        }
        std::string text = started + "  ";
        text += error.empty()
                    ? "Placed " + std::to_string(placed) + (placed == 1 ? " file" : " files")
                    : "Placed " + std::to_string(placed) + " of " + std::to_string(counts.tried) + " files";
        if (counts.skipped > 0) {
            text += ", " + std::to_string(counts.skipped) + " identical " +
                    (counts.skipped == 1 ? "file" : "files") + " skipped";
        }
        text += " in " + seconds_text(took) + " s";
        if (!run.empty()) {
            text += " (run " + run + ")";
        }
        if (error.empty()) {
            output_.log(text);
        } else {
            text += "; " + error + "; trying again in " + std::to_string(retry.count()) + " s";
            // Failures are told even when quiet.
            if (request_.form.quiet) {
                output_.error(text);
            } else {
                output_.log(text);
            }
        }
        std::fflush(stdout);
    }

    void announce_start()
    {
        if (output_.json()) {
            JsonLine line;
            line.text("event", "watching").text("time", utc_stamp(false));
            describe_request(line, form_);
            line.text("events", watch_->how())
                .number("settle_seconds", static_cast<long long>(request_.settle_seconds))
                .unsigned_number("pending", pending_.size());
            output_.json_line(line.finish());
            std::fflush(stdout);
            return;
        }
        output_.log(utc_stamp(false) + "  Watching " + form_.origin + " (" + watch_->how() + "), settle " +
                    seconds_text(request_.settle_seconds) + " s");
        std::fflush(stdout);
    }

    void announce_stop()
    {
        if (output_.json()) {
            output_.json_line(JsonLine()
                                  .text("event", "stopped")
                                  .text("time", utc_stamp(false))
                                  .unsigned_number("pending", pending_.size())
                                  .finish());
            return;
        }
        output_.log(utc_stamp(false) + "  Stopped");
    }

    const WatchRequest& request_;
    const SortRequest& form_;
    Output& output_;
    NativeString cwd_;
    NativeString origin_;
    sorting::TypeMatcher types_;
    Clock::duration settle_;
    Clock::duration batch_time_;
    std::optional<FileIdentity> destination_identity_;
    std::unique_ptr<FolderWatch> watch_;
    std::unordered_map<NativeString, Pending> pending_;
    // When each pending file is due to be looked at, soonest first; entries
    // whose time no longer matches their file's are stale.
    using Due = std::pair<Clock::time_point, NativeString>;
    // Files found ready that the last run left for the next (it was full).
    std::vector<NativeString> carried_;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
    // Files left in the origin on purpose, with the facts they had then.
    std::unordered_map<NativeString, FileIdentity> left_;
    bool leave_present_ = false;
    std::chrono::seconds retry_wait_{0};
    Clock::time_point paused_until_{};
};

} // namespace

bool ignored_name(NativeView name, bool hidden)
{
    for (const IgnoredName& rule : IGNORED_NAMES) {
        if (name.size() >= rule.starts.size() + rule.ends.size() &&
            ascii_iequal(name.substr(0, rule.starts.size()), rule.starts) &&
            ascii_iequal(name.substr(name.size() - rule.ends.size()), rule.ends)) {
            return true;
        }
    }
    return !hidden && !name.empty() && name.front() == '.';
}

int run_watch(const WatchRequest& request)
{
    if (request.log_file) {
#ifdef _WIN32
        const NativeString log = sorting::to_native(*request.log_file);
        const bool opened = _wfreopen(log.c_str(), L"a", stdout) != nullptr &&
                            _wfreopen(log.c_str(), L"a", stderr) != nullptr;
#else
        const bool opened = std::freopen(request.log_file->c_str(), "a", stdout) != nullptr &&
                            std::freopen(request.log_file->c_str(), "a", stderr) != nullptr;
#endif
        if (!opened) {
            return 1;
        }
        std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    }
    Output output(request.form.json, request.form.quiet);
    if (const std::optional<std::string> problem =
            sorting::check_form({.origin = request.form.origin,
                                 .destination = request.form.destination,
                                 .file_types = request.form.types,
                                 .structure = request.form.structure,
                                 .custom_pattern = request.form.pattern,
                                 .topic = request.form.topic})) {
        output.error("Error: " + *problem);
        return 2;
    }
    if (const Refusal refused = refusal(request.form); refused.status != 0) {
        output.error("Error: " + refused.message);
        return refused.status;
    }
    install_stop_handlers();
    {
        // The destination is made at the start, as a sort would make it; once
        // it is gone later (a disk taken away), batches wait for it.
        std::error_code error;
        std::filesystem::create_directories(
            std::filesystem::path(sorting::to_native(request.form.destination)), error);
    }
    Watcher watcher(request, output);
    int status = watcher.run();
    // A closed standard output never stopped the watcher; it is told at the end.
    if (!output.finish() && status == 0) {
        status = OUTPUT_LOST;
    }
    mark_stopped();
    return status;
}

} // namespace quillow::cli
