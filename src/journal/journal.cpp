#include "journal/journal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "journal/file_ops.h"
#include "journal/json_line.h"
#include "sorting/paths.h"

namespace quillow::journal {

using sorting::NativeString;

namespace {

NativeString native_text(const std::string& ascii)
{
    return NativeString(ascii.begin(), ascii.end());
}

bool is_sort_journal_name(const NativeString& name)
{
    const NativeString marker = native_text("-sort-");
    const NativeString suffix = native_text(".jsonl");
    return name.size() > suffix.size() && name.ends_with(suffix) && name.find(marker) != NativeString::npos;
}

} // namespace

std::string utc_stamp(bool compact)
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    if (compact) {
        std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                      static_cast<int>(millis));
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    }
    return text;
}

NativeString new_journal_path(const std::string& kind)
{
    const NativeString folder = journal_folder();
    if (folder.empty()) {
        throw sorting::SortError(
            "Cannot write the journal: no home folder is known (set HOME, or use --journal)");
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw sorting::SortError("Cannot write the journal: cannot create folder '" +
                                 sorting::to_display(folder) + "': " + error.message());
    }
    return sorting::join_path<sorting::NativeChar>(
        sorting::NATIVE_PATH_RULES, folder,
        native_text(utc_stamp(true) + "-" + kind + "-" + std::to_string(process_id()) + ".jsonl"));
}

NativeString latest_sort_journal()
{
    const NativeString folder = journal_folder();
    std::error_code error;
    NativeString best;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const NativeString name = it->path().filename().native();
        if (is_sort_journal_name(name) && name > best) {
            best = name;
        }
    }
    if (best.empty()) {
        return {};
    }
    return sorting::join_path<sorting::NativeChar>(sorting::NATIVE_PATH_RULES, folder, best);
}

JournalContents read_journal(const NativeString& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) {
        throw sorting::SortError("Cannot read the journal '" + sorting::to_display(path) + "'");
    }
    std::string text;
    std::vector<char> chunk(std::size_t{1} << 16);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        throw sorting::SortError("Cannot read the journal '" + sorting::to_display(path) + "'");
    }
    JournalContents contents;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        const bool whole = newline != std::string::npos;
        const std::string_view line(text.data() + start, (whole ? newline : text.size()) - start);
        start = whole ? newline + 1 : text.size();
        ++number;
        // Blank lines carry nothing; a killed run's journal ends in blanks.
        if (line.find_first_not_of(' ') == std::string_view::npos) {
            continue;
        }
        nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        if (!whole || value.is_discarded() || !value.is_object()) {
            contents.unreadable_lines.push_back(number);
            continue;
        }
        if (!contents.header) {
            if (value.value("quillow_journal", 0) != JOURNAL_FORMAT) {
                throw sorting::SortError("'" + sorting::to_display(path) + "' is not a Quillow journal");
            }
            contents.header = std::move(value);
        } else if (value.value("event", "") == "end") {
            contents.end = std::move(value);
        } else {
            contents.records.push_back({number, std::move(value)});
        }
    }
    if (!contents.header) {
        throw sorting::SortError("'" + sorting::to_display(path) + "' is not a Quillow journal");
    }
    return contents;
}

std::optional<NativeString> path_field(const nlohmann::json& object, const std::string& key)
{
    const auto hex = object.find(key + "_hex");
    if (hex != object.end() && hex->is_string()) {
        return from_hex(hex->get<std::string>());
    }
    const auto text = object.find(key);
    if (text == object.end() || !text->is_string() || text->get<std::string>().empty()) {
        return std::nullopt;
    }
    return sorting::to_native(text->get<std::string>());
}

} // namespace quillow::journal
