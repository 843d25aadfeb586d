#include "sorting/sorter.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "sorting/companions.h"
#include "sorting/copy_progress.h"
#include "sorting/file_system.h"
#include "sorting/placement.h"
#include "sorting/selection.h"

namespace quillow::sorting {

namespace {

void log_header(SortingWindow& window, bool dry_run, const std::string& mode, const std::string& dest,
                DateSource date_source)
{
    window.log(dry_run ? std::string("--- Starting Dry Run ---") : "--- Starting " + mode + " Operation ---");
    window.log("Origin: " + window.read_text(FormField::origin));
    window.log("Destination: " + dest);
    window.log("File types: " + window.read_text(FormField::file_types));
    // A custom structure is shown by its pattern, a preset by its label.
    const StructureTraits& structure = traits_of(window.read_structure());
    window.log("Structure: " + (structure.pattern ? window.read_text(FormField::custom_pattern)
                                                  : std::string(structure.label)));
    if (date_source != DateSource::created) {
        window.log("Date from: " + std::string(traits_of(date_source).label));
    }
    window.log(window.read_subfolders() ? "Include subfolders: Yes" : "Include subfolders: No");
    window.log("--------------------");
}

// Called from the catch handlers of sort_files, where an exception that got out would skip the
// closing line and enable_run_buttons(). The log line goes first, so it stands even if the notice
// then fails.
void report_failure(SortingWindow& window, const std::string& description)
{
    try {
        window.log("ERROR: An unexpected error occurred: " + description);
        window.show_notice("Error", "An unexpected error occurred:\n" + description);
    } catch (...) {
        // The closing line and the buttons follow all the same.
    }
}

// Thrown from within a copy to end a run that was told to stop.
struct RunStopped {};

// Moves the bar with the bytes of a file being copied: the files done,
// plus the copied share of the current one.
class ByteProgress final : public CopyListener {
public:
    ByteProgress(SortingWindow& window, const std::atomic<bool>* stop, std::size_t total)
        : window_(window), stop_(stop), total_(static_cast<double>(total))
    {
    }
    void start_file(std::size_t index) { done_ = static_cast<double>(index); }
    void copied(long long copied, long long size) override
    {
        if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
            throw RunStopped{};
        }
        window_.set_progress((done_ + static_cast<double>(copied) / static_cast<double>(size)) / total_);
    }

private:
    SortingWindow& window_;
    const std::atomic<bool>* stop_;
    double total_;
    double done_ = 0.0;
};

bool told_to_stop(const RunOptions& options)
{
    return options.stop != nullptr && options.stop->load(std::memory_order_relaxed);
}

} // namespace

void sort_files(SortingWindow& window, bool dry_run, const RunOptions& options)
{
    long long moved = 0;
    long long clashes = 0;
    long long skipped = 0;
    bool stopped = false;
    try {
        const std::string dest = window.read_text(FormField::destination);
        // The header shows the mode's text as the form holds it.
        const std::string mode = window.read_operation().text;
        log_header(window, dry_run, mode, dest, options.date_source);

        std::vector<NativeString> files = get_file_list(window, options.observer);
        std::vector<FileGroup> groups;
        if (options.companions) {
            std::vector<NativeString> kept;
            groups = group_companions(files, &kept);
            for (const NativeString& sidecar : kept) {
                window.log("Left in place: " +
                           to_display(last_component<NativeChar>(NATIVE_PATH_RULES, NativeView(sidecar))) +
                           " (its file is not selected)");
            }
        } else {
            groups.reserve(files.size());
            for (NativeString& file : files) {
                groups.push_back(FileGroup{.files = {std::move(file)}, .sidecars = {}});
            }
        }
        files = {};
        std::size_t total = 0;
        for (const FileGroup& group : groups) {
            total += group.files.size() + group.sidecars.size();
        }
        if (options.observer != nullptr) {
            options.observer->selected(total);
        }
        if (total == 0) {
            window.log("No matching files found to process.");
        } else {
            window.set_files_done(0, total);
        }
        // Only a dry run plans: a real run's names are the ones it takes.
        RunOptions placement_options = options;
        placement_options.plan_names = options.plan_names && dry_run;
        FilePlacement placement(window, placement_options);
        if (placement_options.plan_names) {
            // In the order they are placed, each group's files before its sidecars.
            std::vector<NativeString> all;
            all.reserve(total);
            for (const FileGroup& group : groups) {
                all.insert(all.end(), group.files.begin(), group.files.end());
                for (const Sidecar& sidecar : group.sidecars) {
                    all.push_back(sidecar.path);
                }
            }
            placement.expect_files(all);
        }
        // Capture times need a read of each file: read them ahead, several
        // at a time.
        std::optional<DateReader> dates;
        if (options.date_source == DateSource::taken) {
            // A group is dated by its files, not by its sidecars.
            std::vector<NativeString> dated;
            for (const FileGroup& group : groups) {
                dated.insert(dated.end(), group.files.begin(), group.files.end());
            }
            dates.emplace(std::move(dated), options.date_source, 8, 1024, 64, options.video_time);
        }
        ByteProgress bytes(window, options.stop, total);
        const CopyListening listening(&bytes);
        std::size_t done = 0;
        // One file, a group's member or a file alone, by place.
        const auto place_one = [&](const NativeString& path, const auto& place) {
            bytes.start_file(done);
            if (options.observer != nullptr) {
                options.observer->file_started(done, path);
            }
            try {
                place();
                if (placement.last_skipped()) {
                    ++skipped;
                } else {
                    ++moved;
                    clashes += placement.last_clashed() ? 1 : 0;
                }
            } catch (const PassedOver& e) {
                const std::string line = std::string("Warning: ") + e.what() + ".";
                window.log(line);
                if (options.observer != nullptr) {
                    options.observer->passed_over(path, line);
                }
            }
            ++done;
            window.set_files_done(done, total);
            window.set_progress(static_cast<double>(done) / static_cast<double>(total));
        };
        std::size_t next_dated = 0;
        for (const FileGroup& group : groups) {
            // A stop between files never parts a group.
            if (told_to_stop(options)) {
                stopped = true;
                break;
            }
            std::vector<FileDateResult> group_dates;
            if (dates) {
                for (std::size_t i = 0; i < group.files.size(); ++i) {
                    group_dates.push_back(dates->take(next_dated++));
                }
            }
            if (group.files.size() == 1 && group.sidecars.empty()) {
                const NativeString& file = group.files.front();
                if (!group_dates.empty()) {
                    placement.set_next_date(std::move(group_dates.front()));
                }
                place_one(file, [&] { placement.process_file(file, dest, dry_run); });
                continue;
            }
            const std::vector<Sidecar> members =
                placement.start_group(group, std::move(group_dates), dest, dry_run);
            for (const Sidecar& member : members) {
                place_one(member.path, [&] { placement.process_member(member, dry_run); });
            }
        }
    } catch (const RunStopped&) {
        stopped = true;
    } catch (const std::exception& e) {
        report_failure(window, e.what());
    } catch (...) {
        report_failure(window, "unknown error");
    }
    try {
        if (dry_run && options.plan_names && options.count_clashes && clashes > 0) {
            window.log(std::to_string(clashes) + " files would take a free name.");
        }
        if (skipped > 0) {
            window.log(std::to_string(skipped) + " identical files skipped.");
        }
        const char* closing = stopped   ? "\nStopped! Processed "
                              : dry_run ? "\nDry run complete! Processed "
                                        : "\nOperation complete! Processed ";
        window.log(closing + std::to_string(moved) + " files.");
    } catch (...) {
        // Nothing more can be reported; the buttons must still come back.
    }
    window.enable_run_buttons();
}

std::optional<std::string> check_form(const RunForm& form)
{
    if (form.origin.empty() || form.destination.empty() || form.file_types.empty()) {
        return "Please select origin, destination, and at least one file type.";
    }
    // A path cannot hold a NUL; the system would read only the text before it.
    if (form.origin.find('\0') != std::string::npos ||
        followed_kind(to_native(form.origin)) != FollowedKind::folder) {
        return "Origin folder does not exist.";
    }
    const StructureTraits& structure = traits_of(form.structure);
    // A custom pattern containing {topic} needs a topic even if its structure does not demand one.
    // For a preset the pattern is not searched, so text left in that field has no effect.
    const bool topic_needed = structure.topic_required ||
                              (structure.pattern && form.custom_pattern.find("{topic}") != std::string::npos);
    if (topic_needed && form.topic.empty()) {
        return "Please enter a Topic Name for this structure.";
    }
    // An empty pattern holds no {topic}, so unless the structure itself requires a topic it passes
    // the check above and is caught here.
    if (structure.pattern && form.custom_pattern.empty()) {
        return "Please enter a Custom Structure pattern.";
    }
    return std::nullopt;
}

} // namespace quillow::sorting
