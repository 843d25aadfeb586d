#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sorting/sorting_window.h"

namespace quillow::sorting::testing {

// What a run read of the form, in order.
enum class FormRead { origin, destination, file_types, custom_pattern, topic, structure, operation };

// A window whose form the test fills in and may change while a run goes
// on (from on_log); it records every call in order.
class RecordingWindow final : public SortingWindow {
public:
    RecordingWindow();

    std::string read_text(FormField field) override;
    Structure read_structure() override;
    OperationMode read_operation() override;
    bool read_subfolders() override;
    void log(const std::string& line) override;
    void set_progress(double fraction) override;
    void show_notice(const std::string& title, const std::string& message) override;
    void enable_run_buttons() override;

    std::map<FormField, std::string> form;
    Structure structure = Structure::file_type;
    // The toggle's text, as a settings file may hold it.
    std::string operation_mode = "Move";
    bool subfolders = false;

    std::vector<std::string> lines;
    std::vector<double> progress;
    std::vector<std::pair<std::string, std::string>> notices;
    std::vector<FormRead> reads;
    int buttons_enabled = 0;
    // Called after each logged line, with the line.
    std::function<void(const std::string&)> on_log;
};

// A fresh folder below the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content = "content");
std::string read_file(const std::filesystem::path& path);
// The path as the UTF-8 text a user types.
std::string text_of(const std::filesystem::path& path);

} // namespace quillow::sorting::testing
