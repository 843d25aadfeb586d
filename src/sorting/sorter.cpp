#include "sorting/sorter.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "sorting/companions.h"
#include "sorting/file_system.h"
#include "sorting/placement.h"
#include "sorting/selection.h"

namespace quillow::sorting {

namespace {

void log_header(SortingWindow& window, bool dry_run, const std::string& mode, const std::string& dest)
{
    window.log(dry_run ? std::string("--- Starting Dry Run ---") : "--- Starting " + mode + " Operation ---");
    window.log("Origin: " + window.read_text(FormField::origin));
    window.log("Destination: " + dest);
    window.log("File types: " + window.read_text(FormField::file_types));
    // A custom structure is shown by its pattern, a preset by its label.
    const StructureTraits& structure = traits_of(window.read_structure());
    window.log("Structure: " + (structure.pattern ? window.read_text(FormField::custom_pattern)
                                                  : std::string(structure.label)));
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

// The run's files one after another; moved counts the files placed.
void sort_in_turn(SortingWindow& window, bool dry_run, const RunOptions& options, const std::string& dest,
                  const std::vector<NativeString>& files, long long& moved)
{
    const std::size_t total = files.size();
    if (options.observer != nullptr) {
        options.observer->selected(total);
    }
    if (total == 0) {
        window.log("No matching files found to process.");
    }
    FilePlacement placement(window, options);
    placement.expect_files(files);
    // Capture times need a read of each file: read them ahead, several
    // at a time.
    std::optional<DateReader> dates;
    if (options.date_source == DateSource::taken) {
        dates.emplace(files, options.date_source, 8, 1024, 64, options.video_time);
    }
    for (std::size_t i = 0; i < total; ++i) {
        if (dates) {
            placement.set_next_date(dates->take(i));
        }
        if (options.observer != nullptr) {
            options.observer->file_started(i, files[i]);
        }
        placement.process_file(files[i], dest, dry_run);
        ++moved;
        window.set_progress(static_cast<double>(i + 1) / static_cast<double>(total));
    }
}

// The run's files as groups of companions; moved counts the files placed,
// sidecars included.
void sort_groups(SortingWindow& window, bool dry_run, const RunOptions& options, const std::string& dest,
                 const std::vector<FileGroup>& groups, long long& moved)
{
    std::vector<NativeString> all;
    std::vector<NativeString> dated;
    for (const FileGroup& group : groups) {
        all.insert(all.end(), group.files.begin(), group.files.end());
        for (const Sidecar& sidecar : group.sidecars) {
            all.push_back(sidecar.path);
        }
        dated.insert(dated.end(), group.files.begin(), group.files.end());
    }
    const std::size_t total = all.size();
    if (options.observer != nullptr) {
        options.observer->selected(total);
    }
    if (total == 0) {
        window.log("No matching files found to process.");
    }
    FilePlacement placement(window, options);
    placement.expect_files(all);
    std::optional<DateReader> dates;
    if (options.date_source == DateSource::taken) {
        dates.emplace(std::move(dated), options.date_source, 8, 1024, 64, options.video_time);
    }
    std::size_t done = 0;
    std::size_t next_dated = 0;
    for (const FileGroup& group : groups) {
        std::vector<FileDateResult> group_dates;
        if (dates) {
            for (std::size_t i = 0; i < group.files.size(); ++i) {
                group_dates.push_back(dates->take(next_dated++));
            }
        }
        if (options.observer != nullptr) {
            options.observer->file_started(done, group.files.front());
        }
        placement.process_group(group, std::move(group_dates), dest, dry_run);
        done += group.files.size() + group.sidecars.size();
        moved = static_cast<long long>(done);
        window.set_progress(static_cast<double>(done) / static_cast<double>(total));
    }
}

} // namespace

void sort_files(SortingWindow& window, bool dry_run, const RunOptions& options)
{
    long long moved = 0;
    try {
        const std::string dest = window.read_text(FormField::destination);
        // The header shows the mode's text as the form holds it.
        const std::string mode = window.read_operation().text;
        log_header(window, dry_run, mode, dest);

        const std::vector<NativeString> files = get_file_list(window, options.observer);
        if (options.companions) {
            std::vector<NativeString> kept;
            std::vector<FileGroup> groups = group_companions(files, &kept);
            for (const NativeString& sidecar : kept) {
                window.log("Left in place: " +
                           to_display(last_component<NativeChar>(NATIVE_PATH_RULES, NativeView(sidecar))) +
                           " (its file is not selected)");
            }
            sort_groups(window, dry_run, options, dest, groups, moved);
        } else {
            sort_in_turn(window, dry_run, options, dest, files, moved);
        }
    } catch (const std::exception& e) {
        report_failure(window, e.what());
    } catch (...) {
        report_failure(window, "unknown error");
    }
    try {
        window.log(
            std::string(dry_run ? "\nDry run complete! Processed " : "\nOperation complete! Processed ") +
            std::to_string(moved) + " files.");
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
