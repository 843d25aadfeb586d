#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "journal/file_ops.h"
#include "journal/json_line.h"
#include "journal/proof.h"
#include "sorting/native_text.h"
#include "sorting/run_observer.h"

// Journals: one JSON object a line, each ending in its proof ("mac", see
// proof.h). The first line says what the file is ("quillow_journal": 2),
// which run wrote it ("kind": "sort" or "undo", "face": "window" or
// "command_line") and where it worked; then, in the order things happened,
// one line per folder made, and per file an intent ("placing": source,
// planned name, the source's facts, its time) written before the file is
// placed and a record ("file") written after; the last line ("end") is there only
// when the run came to its end. Journals of format 1 (no proof, no intents)
// are still read and listed.
namespace quillow::journal {

inline constexpr int JOURNAL_FORMAT = 2;
inline constexpr int FIRST_FORMAT = 1;

// The format's keys and event names, in one place.
namespace key {
inline constexpr std::string_view format = "quillow_journal";
inline constexpr std::string_view kind = "kind";
inline constexpr std::string_view face = "face";
inline constexpr std::string_view run = "run";
inline constexpr std::string_view nonce = "nonce";
inline constexpr std::string_view version = "version";
inline constexpr std::string_view started = "started";
inline constexpr std::string_view finished = "finished";
inline constexpr std::string_view pid = "pid";
inline constexpr std::string_view operation = "operation";
inline constexpr std::string_view origin = "origin";
inline constexpr std::string_view destination = "destination";
inline constexpr std::string_view origin_path = "origin_path";
inline constexpr std::string_view destination_path = "destination_path";
inline constexpr std::string_view origin_real = "origin_real";
inline constexpr std::string_view destination_real = "destination_real";
inline constexpr std::string_view of = "of";
inline constexpr std::string_view of_run = "of_run";
inline constexpr std::string_view event = "event";
inline constexpr std::string_view number = "n";
inline constexpr std::string_view source = "source";
inline constexpr std::string_view target = "target";
inline constexpr std::string_view first = "first";
inline constexpr std::string_view size = "size";
inline constexpr std::string_view mtime_ns = "mtime_ns";
// An intent's time, as file systems stamp changes (file_system_now_ns).
inline constexpr std::string_view written_ns = "written_ns";
inline constexpr std::string_view device = "device";
inline constexpr std::string_view inode = "inode";
inline constexpr std::string_view fingerprint = "fingerprint";
inline constexpr std::string_view path = "path";
inline constexpr std::string_view status = "status";
inline constexpr std::string_view processed = "processed";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view mac = "mac";
} // namespace key

namespace event {
inline constexpr std::string_view placing = "placing";
inline constexpr std::string_view file = "file";
inline constexpr std::string_view folder = "folder";
inline constexpr std::string_view removed = "removed";
inline constexpr std::string_view folder_removed = "folder_removed";
inline constexpr std::string_view end = "end";
} // namespace event

inline constexpr std::string_view FACE_WINDOW = "window";
inline constexpr std::string_view FACE_COMMAND_LINE = "command_line";
// The command line's watcher: one run per batch of files that arrived.
inline constexpr std::string_view FACE_WATCH = "watch";

// A new journal's path in the journal folder, the folder made if needed:
// <folder>/<UTC time>-<kind>-<process id>.jsonl; its name without the
// suffix is the run's id. Throws sorting::SortError.
sorting::NativeString new_journal_path(const std::string& kind);

// The id of the run whose journal is at path: its file name without .jsonl.
std::string run_id_of(const sorting::NativeString& path);
// The journal of a run id in the journal folder; empty when the id cannot
// be one (a path, say) or there is no such journal.
sorting::NativeString journal_of_run(const std::string& id);

// 2026-12-16T17:20:38Z, or compact 20261216T172038.123Z for file names.
std::string utc_stamp(bool compact);

// A journal being written: every line gets its proof, chained to the line
// before.
class JournalWriter {
public:
    // Creates the journal (never over an existing file): at path, or new
    // in the journal folder. Throws sorting::SortError, also when the
    // user's key cannot be had.
    JournalWriter(const std::string& kind, const std::optional<sorting::NativeString>& path);
    // The header's first fields; the caller adds the run's own and writes it.
    JsonLine header(std::string_view face) const;
    // Throws sorting::SortError when the line cannot be written whole, or
    // room for keep_free more bytes cannot be had behind it.
    void write(const JsonLine& line, std::size_t keep_free = 0);
    const sorting::NativeString& path() const { return file_->path(); }
    const std::string& run_id() const { return run_id_; }

private:
    std::string kind_;
    std::unique_ptr<JournalFile> file_;
    Hmac hmac_;
    Digest chain_{};
    std::string run_id_;
    std::string line_;
};

// Where a run worked, as its header records it: the texts as given, their
// absolute forms, and what those resolve to.
struct RunPlaces {
    sorting::NativeString origin_path;
    sorting::NativeString destination_path;
    sorting::NativeString origin_real;
    sorting::NativeString destination_real;
};
// cwd: the folder relative texts are taken against.
RunPlaces places_of(const std::string& origin, const std::string& destination,
                    const sorting::NativeString& cwd);
void add_places(JsonLine& line, const RunPlaces& places);

// The observer of a real sorting run that keeps its journal: the intent
// before each file is placed, the record after, the folders made. Any
// failure to write throws out of the run, which ends before the file.
class RunRecorder final : public sorting::RunObserver {
public:
    RunRecorder(JournalWriter& writer, sorting::NativeString cwd);

    void folders_made(const std::vector<sorting::NativeString>& folders) override;
    void placing(const sorting::PlacingEvent& event) override;
    void placed(const sorting::PlacementEvent& event) override;

    // The end record. Throws sorting::SortError.
    void end(bool failed, std::size_t processed, const std::string& error);

    std::size_t placed_count() const { return placed_; }

private:
    // path made absolute; buffer holds it unless it was already.
    sorting::NativeView absolute(sorting::NativeView path, sorting::NativeString& buffer) const;
    struct FolderFacts {
        unsigned long long device = 0;
        bool renumbers = false;
    };
    const FolderFacts& folder_facts(sorting::NativeView target);

    JournalWriter& writer_;
    sorting::NativeString cwd_;
    std::size_t number_ = 0;
    std::size_t placed_ = 0;
    std::optional<sorting::FileIdentity> source_facts_;
    std::optional<std::string> fingerprint_;
    bool renumbers_ = false;
    std::unordered_map<sorting::NativeString, FolderFacts> folders_;
    sorting::NativeString source_buffer_;
    sorting::NativeString target_buffer_;
    // The folder of the last intent's target and its facts: files come
    // folder by folder.
    sorting::NativeString last_folder_;
    const FolderFacts* last_facts_ = nullptr;
};

struct JournalLine {
    std::size_t number = 0; // from 1
    nlohmann::json value;
    // An intent read lazily: value holds only its event and number, and
    // this its text, to be parsed when its file has no record.
    std::string text;
};

struct JournalContents {
    int format = 0;
    std::optional<nlohmann::json> header;
    std::vector<JournalLine> records; // after the header, before the end
    std::optional<nlohmann::json> end;
    // Lines that are not whole JSON objects: the last line of a journal
    // cut short, or damage.
    std::vector<std::size_t> unreadable_lines;
    // The last of them is the journal's last line, cut short without its
    // line break: a run killed while it wrote it.
    bool last_line_cut = false;
    // Every whole line carries a proof that the user's key made, in an
    // unbroken chain. When not, the first line that fails, and why.
    bool proven = false;
    std::string proof_problem;
    // Read without the records (for a list): how many "file" and "removed"
    // lines there are.
    std::size_t files = 0;
    std::size_t removed = 0;
};

// Reads a journal and checks its proof with key (none: no check, and
// proven stays false). Throws sorting::SortError when the file cannot be
// read or is no journal.
// With records false, only the header and the end are parsed, and the
// records counted.
JournalContents read_journal(const sorting::NativeString& path, const Hmac* key, bool records = true,
                             bool lazy_intents = false);

// A path field as JsonLine::path wrote it: key, or key_hex for a path text
// cannot carry; never both.
std::optional<sorting::NativeString> path_field(const nlohmann::json& object, std::string_view key);

// A run as `runs` lists it.
struct RunSummary {
    std::string id;
    sorting::NativeString path;
    std::string kind; // sort or undo
    std::string face; // window, command_line or watch
    std::string started;
    std::string operation; // Move, Copy; Undo for an undo
    std::string origin;
    std::string destination;
    std::size_t placed = 0; // files placed (for an undo: taken back)
    bool ended = false;
    bool complete = false; // its end says "complete"
    bool proven = false;
    std::string of_run; // an undo's run
    // "undone", "partly undone" or empty.
    std::string state;
};

// Every journal in the journal folder, newest first; unreadable files are
// left out.
std::vector<RunSummary> list_runs();

} // namespace quillow::journal
