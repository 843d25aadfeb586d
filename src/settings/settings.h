#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "settings/preferences.h"

namespace quillow::settings {

// The settings record: the file's JSON object exactly as read (extra keys,
// odd types and all). Readers never use a raw value; they go through the
// reading rules below.
using Record = nlohmann::ordered_json;

// The platform's text line ending, used when writing the file.
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// A fresh default record: theme "System", color_theme "blue",
// default_operation "Move", default_subfolders true, in that order.
Record get_default_settings();

// The record's values through their reading rules, and back; the fifth
// key, default_date_source, only when it is not "Created", so that a file
// whose date default was never touched keeps its four keys.
Preferences read_preferences(const Record& record);
Record to_record(const Preferences& preferences);

// Reading rules, one per key.
std::string read_theme(const Record& record);
std::string read_color_theme(const Record& record);
std::string read_default_operation(const Record& record);
bool read_default_subfolders(const Record& record);
// One of DATE_SOURCES, letter for letter; anything else gives "Created".
std::string read_default_date_source(const Record& record);
// "month_folders": "numbers" asks for 01 ... 12; anything else, or no key, is
// the names.
bool read_month_numbers(const Record& record);

// The record stored at `path`, or the default record when the file is
// missing, not a regular file (a folder, a named pipe, a device), unreadable,
// not UTF-8, not JSON or not a JSON object. Never throws, never blocks, and
// never creates or changes the file.
Record load_settings(const std::filesystem::path& path);

// The file's exact text for `record`: the library's dump with four-space
// indentation and JSON escapes for everything beyond ASCII, with `eol` as
// line ending and no final line break.
// Throws std::invalid_argument for a text that is not valid UTF-8.
std::string format_settings(const Record& record, std::string_view eol = LINE_END);

// Writes `record` to `path` atomically (temporary file in the same folder,
// then a replacing rename; in place where only that is allowed, see
// write_file_atomically). Throws std::system_error on failure, leaving the
// old file as it was.
void save_settings(const std::filesystem::path& path, const Record& record);

} // namespace quillow::settings
