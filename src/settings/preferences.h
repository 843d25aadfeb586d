#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

// The settings as the windows see them: five typed values, each already
// read through its key's reading rule. The JSON record behind them stays
// inside src/settings.
namespace quillow::settings {

inline constexpr const char* CONFIG_FILE = "sorter_config.json";

// The appearance modes and colour themes offered, in menu order.
inline constexpr std::array<std::string_view, 3> THEMES = {"System", "Light", "Dark"};
inline constexpr std::array<std::string_view, 3> COLOR_THEMES = {"blue", "green", "dark-blue"};
// Where the main window's "Date from" starts, as its menu names them; the
// first is the default, which the file leaves out.
inline constexpr std::array<std::string_view, 3> DATE_SOURCES = {"Created", "Modified", "Taken"};

struct Preferences {
    // Any text the file holds; "System", "Light" and "Dark" are the known ones.
    std::string theme = "System";
    // Always one of COLOR_THEMES.
    std::string color_theme = "blue";
    // Any text the file holds; "Move" and "Copy" are the known ones.
    std::string default_operation = "Move";
    bool default_subfolders = true;
    // Always one of DATE_SOURCES.
    std::string default_date_source = "Created";
    // Month folders as 01 ... 12 rather than JAN ... DEC. Stored only when
    // chosen, so that a file without it reads as before.
    bool month_numbers = false;

    bool operator==(const Preferences&) const = default;
};

// The preferences stored at `path`, or the defaults when the file is
// missing, unreadable or not a JSON object. Never throws.
Preferences load_preferences(const std::filesystem::path& path);

// Writes the four keys to `path` atomically, and default_date_source as a
// fifth when it is not the default. Throws std::system_error on
// failure (the old file stays as it was), std::invalid_argument for a text
// that is not valid UTF-8.
void save_preferences(const std::filesystem::path& path, const Preferences& preferences);

} // namespace quillow::settings
