#include "sorting/sorter.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "sorting/form_values.h"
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
    std::string structure = window.read_text(FormField::structure);
    if (parse_structure(structure) == Structure::custom) {
        structure = window.read_text(FormField::custom_pattern);
    }
    window.log("Structure: " + structure);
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

} // namespace

void sort_files(SortingWindow& window, bool dry_run, DateSource date_source, const PlacedFileHook& on_placed)
{
    long long moved = 0;
    try {
        const std::string dest = window.read_text(FormField::destination);
        const std::string mode = window.read_text(FormField::operation_mode);
        log_header(window, dry_run, mode, dest);

        const std::vector<NativeString> files = get_file_list(window);
        const std::size_t total = files.size();
        if (total == 0) {
            window.log("No matching files found to process.");
        }
        FilePlacement placement(window, date_source);
        // Capture times need a read of each file: read them ahead, several
        // at a time.
        std::optional<DateReader> dates;
        if (date_source == DateSource::taken) {
            dates.emplace(files, date_source);
        }
        for (std::size_t i = 0; i < total; ++i) {
            if (dates) {
                placement.set_next_date(dates->take(i));
            }
            placement.process_file(files[i], dest, dry_run);
            if (on_placed) {
                on_placed(files[i], placement.last_date());
            }
            ++moved;
            window.set_progress(static_cast<double>(i + 1) / static_cast<double>(total));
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

} // namespace quillow::sorting
