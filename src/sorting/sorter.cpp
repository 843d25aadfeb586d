#include "sorting/sorter.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <vector>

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

        const std::vector<NativeString> files = get_file_list(window, options.observer);
        const std::size_t total = files.size();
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
        placement.expect_files(files);
        // Capture times need a read of each file: read them ahead, several
        // at a time.
        std::optional<DateReader> dates;
        if (options.date_source == DateSource::taken) {
            dates.emplace(files, options.date_source);
        }
        ByteProgress bytes(window, options.stop, total);
        const CopyListening listening(&bytes);
        for (std::size_t i = 0; i < total; ++i) {
            if (told_to_stop(options)) {
                stopped = true;
                break;
            }
            bytes.start_file(i);
            if (dates) {
                placement.set_next_date(dates->take(i));
            }
            if (options.observer != nullptr) {
                options.observer->file_started(i, files[i]);
            }
            try {
                placement.process_file(files[i], dest, dry_run);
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
                    options.observer->passed_over(files[i], line);
                }
            }
            window.set_files_done(i + 1, total);
            window.set_progress(static_cast<double>(i + 1) / static_cast<double>(total));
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
    const bool topic_needed = structure.topic_required ||
                              (structure.pattern && form.custom_pattern.find("{topic}") != std::string::npos);
    if (topic_needed && form.topic.empty()) {
        return "Please enter a Topic Name for this structure.";
    }
    if (structure.pattern && form.custom_pattern.empty()) {
        return "Please enter a Custom Structure pattern.";
    }
    return std::nullopt;
}

} // namespace quillow::sorting
