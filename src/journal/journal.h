#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sorting/native_text.h"

// Journals: one JSON object a line. The first line says what the file is
// ("quillow_journal": 1) and which run wrote it ("kind": "sort" or "undo");
// then one line per folder made and per file placed, in the order they
// happened; the last line ("event": "end") is there only when the run came
// to its end.
namespace quillow::journal {

inline constexpr int JOURNAL_FORMAT = 1;

// A new journal's path in the journal folder, the folder made if needed:
// <folder>/<UTC time>-<kind>-<process id>.jsonl. Throws sorting::SortError.
sorting::NativeString new_journal_path(const std::string& kind);

// The newest journal of a sort run in the journal folder; empty if none.
sorting::NativeString latest_sort_journal();

struct JournalLine {
    std::size_t number = 0; // from 1
    nlohmann::json value;
};

struct JournalContents {
    std::optional<nlohmann::json> header;
    std::vector<JournalLine> records; // after the header, before the end
    std::optional<nlohmann::json> end;
    // Lines that are not whole JSON objects: the last line of a journal
    // cut short, or damage.
    std::vector<std::size_t> unreadable_lines;
};

// Throws sorting::SortError when the file cannot be read.
JournalContents read_journal(const sorting::NativeString& path);

// A path field as JournalLine/JsonLine::path wrote it.
std::optional<sorting::NativeString> path_field(const nlohmann::json& object, const std::string& key);

// 2026-12-16T17:20:38Z, or compact 20261216T172038.123Z for file names.
std::string utc_stamp(bool compact);

} // namespace quillow::journal
