/*
 * Stands in for the real window in tests and supplies the files they work on. What a run asks of
 * the form is answered from public fields, and the questions are noted in reads, so a test can
 * check what was read and in which order. What the run reports is kept in lists and a counter. The
 * helpers make a unique folder, fill files in it and read them back.
 */
#include "recording_window.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

namespace quillow::sorting::testing {

RecordingWindow::RecordingWindow()
{
    form[FormField::file_types] = "pdf";
}

std::string RecordingWindow::read_text(FormField field)
{
    switch (field) {
    case FormField::origin: reads.push_back(FormRead::origin); break;
    case FormField::destination: reads.push_back(FormRead::destination); break;
    case FormField::file_types: reads.push_back(FormRead::file_types); break;
    case FormField::custom_pattern: reads.push_back(FormRead::custom_pattern); break;
    case FormField::topic: reads.push_back(FormRead::topic); break;
    }
    // A field the test never set is added here as an empty text.
    return form[field];
}

Structure RecordingWindow::read_structure()
{
    reads.push_back(FormRead::structure);
    return structure;
}

OperationMode RecordingWindow::read_operation()
{
    reads.push_back(FormRead::operation);
    return operation_mode_of(operation_mode);
}

bool RecordingWindow::read_subfolders()
{
    // Leaves no entry in reads, as FormRead has no value for it.
    return subfolders;
}

void RecordingWindow::log(const std::string& line)
{
    // Stored first, so on_log finds the line already in lines.
    lines.push_back(line);
    if (on_log) {
        on_log(line);
    }
}

void RecordingWindow::set_progress(double fraction)
{
    progress.push_back(fraction);
}

void RecordingWindow::show_notice(const std::string& title, const std::string& message)
{
    notices.emplace_back(title, message);
}

void RecordingWindow::enable_run_buttons()
{
    ++buttons_enabled;
}

TempFolder::TempFolder()
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    // The counter keeps two folders of one process apart even if the random number repeats.
    path_ = std::filesystem::temp_directory_path() /
            ("quillow-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error_code form reports instead of throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that cannot be opened gives an empty text.
    return text.str();
}

std::string text_of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace quillow::sorting::testing
