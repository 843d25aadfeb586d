#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "sorting/native_text.h"

// Taking a run back from its journal. A journal is outside input: undo acts
// only on a journal this user's Quillow wrote (its proof), only on files
// that lie under the run's recorded destination and go back only under its
// recorded origin, reaches each without following a link, and takes only
// what is still as the run left it.
namespace quillow::journal {

struct UndoOptions {
    bool dry_run = false;
    // Accept a journal without this user's proof (written elsewhere); every
    // other check still holds.
    bool accept_foreign = false;
    std::optional<sorting::NativeString> journal; // where the undo writes its own
    std::string_view face = FACE_COMMAND_LINE;
};

// Where an undo tells what it does.
class UndoReport {
public:
    virtual ~UndoReport() = default;
    // A log line.
    virtual void log(const std::string& line) = 0;
    // A machine-readable line (a finished JSON object with its line break).
    virtual void event(const std::string& /*json_line*/) {}
    // A message for standard error, or the window's notice.
    virtual void error(const std::string& message) = 0;
    // One file done (taken back or refused), for progress.
    virtual void progress(std::size_t /*done*/, std::size_t /*total*/) {}
};

struct Refusal {
    sorting::NativeString path;
    std::string reason;
};

struct UndoResult {
    int status = 0; // 0: every file back (or nothing to do); 1 otherwise
    std::size_t files = 0;
    std::size_t back = 0;
    std::vector<Refusal> refused;
    bool already_undone = false;
    bool refused_whole = false; // the journal itself was refused: nothing was touched
    sorting::NativeString own_journal;
};

// Takes back the run whose journal is at path, newest file first.
UndoResult undo_run(const sorting::NativeString& path, const UndoOptions& options, UndoReport& report);

// The number of files a run placed, as undo would take them back.
std::size_t files_to_take_back(const sorting::NativeString& path);

// The absolute path's segments, the root first ("/" or "C:\"); empty when
// it is not absolute or holds "." or ".." segments.
std::vector<sorting::NativeString> absolute_segments(sorting::NativeView path);

} // namespace quillow::journal
