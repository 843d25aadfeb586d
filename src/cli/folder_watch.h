#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sorting/native_text.h"

// What the watcher learns from the system about a folder tree: names that
// may have changed, folders to look through again, or that it must look
// through the whole tree because events were lost or never come. Events
// only say where to look; what a file is, is always read from the file.
namespace quillow::cli {

struct FolderChanges {
    std::vector<sorting::NativeString> paths;   // files (or anything) that may have arrived or changed
    std::vector<sorting::NativeString> folders; // folders that appeared: look through them, subfolders too
    bool rescan = false;                        // events were lost: look through the whole tree
};

class FolderWatch {
public:
    virtual ~FolderWatch() = default;
    // Waits until something changed, stop_requested() became true, or
    // timeout passed; never spins.
    virtual FolderChanges wait(std::chrono::milliseconds timeout) = 0;
    // Starts watching a folder found by a scan (with subfolders on); a
    // folder watched already is left as it is.
    virtual void add_folder(const sorting::NativeString& folder) = 0;
    // How it learns of changes, for the log: "inotify", "poll every 10 s".
    virtual std::string how() const = 0;
};

struct WatchSetup {
    sorting::NativeString origin;
    bool subfolders = true;
    // Folders at or below this one are not watched (the destination inside
    // the origin); empty for none.
    sorting::NativeString destination;
    // Seconds between looks through the tree; 0: events where the volume
    // gives them, else polling every DEFAULT_POLL_SECONDS.
    double poll_seconds = 0;
};

inline constexpr double DEFAULT_POLL_SECONDS = 10;

// The system's events for setup.origin (and its subfolders), or polling.
// Throws sorting::SortError when the origin cannot be watched at all.
std::unique_ptr<FolderWatch> watch_folder(const WatchSetup& setup);

// SIGTERM and SIGINT (on Windows the console's Ctrl-C, Ctrl-Break and
// close) ask the watcher to stop; it then ends after the file being placed.
void install_stop_handlers();
bool stop_requested();
// The watcher has ended with its journals whole: on Windows the handler of
// the console's close, which must return before the process is ended, waits
// for this.
void mark_stopped();

} // namespace quillow::cli
