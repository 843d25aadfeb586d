/*
 * Tells a watcher where to look in a folder tree on Windows, from one overlapped directory read
 * or, where that cannot be had, by timed rescans. watch_folder() opens the folder and starts the
 * first read; wait() sleeps until the read completes, turns its buffer into changes and starts the
 * next one. The stop event ends both kinds of wait early, so install_stop_handlers(), which
 * creates it, has to run before the first wait. mark_stopped() sets a second event, which lets the
 * console handler return.
 */
#include <algorithm>
#include <atomic>
#include <vector>
#include <windows.h>

#include "cli/folder_watch.h"
#include "sorting/paths.h"

namespace quillow::cli {

using sorting::NativeString;

namespace {

std::atomic<bool> stopping{false};
HANDLE stop_event = nullptr;
HANDLE stopped_event = nullptr;

BOOL WINAPI on_console_event(DWORD type)
{
    // Ctrl-C, Ctrl-Break, the console closed, the user logging off, shutdown:
    // all end the watcher after the file being placed. For the last three
    // Windows ends the process once this returns (after 5 s at the latest),
    // so it waits for the watcher's end until just before then.
    stopping = true;
    if (stop_event != nullptr) {
        SetEvent(stop_event);
    }
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && stopped_event != nullptr) {
        WaitForSingleObject(stopped_event, 4500);
    }
    // TRUE marks the event as handled; otherwise the default handler would end the process on
    // Ctrl-C in the middle of a file.
    return TRUE;
}

// Clamps to 0 ... 86,400,000 ms (24 hours). Unclamped, a negative timeout would become a huge
// DWORD, and -1 would become INFINITE.
DWORD wait_time(std::chrono::milliseconds timeout)
{
    const long long ms = std::max<long long>(0, timeout.count());
    return static_cast<DWORD>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

class PollingWatch final : public FolderWatch {
public:
    explicit PollingWatch(double seconds)
        : period_(std::chrono::milliseconds(static_cast<long long>(seconds * 1000))),
          next_(std::chrono::steady_clock::now() + period_)
    {
    }
    FolderChanges wait(std::chrono::milliseconds timeout) override
    {
        const auto until_poll =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_ - std::chrono::steady_clock::now());
        WaitForSingleObject(stop_event, wait_time(std::min(timeout, until_poll)));
        FolderChanges changes;
        if (std::chrono::steady_clock::now() >= next_) {
            changes.rescan = true;
            // Counted from now and not from the old due time, so looks missed during a long run
            // are not made up one after another.
            next_ = std::chrono::steady_clock::now() + period_;
        }
        return changes;
    }
    void add_folder(const NativeString&) override {}
    std::string how() const override
    {
        return "poll every " + std::to_string(std::chrono::duration<double>(period_).count()).substr(0, 4) +
               " s";
    }

private:
    std::chrono::steady_clock::duration period_;
    std::chrono::steady_clock::time_point next_;
};

constexpr DWORD CHANGES = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

// One ReadDirectoryChangesW on the origin, for its whole tree when asked:
// subfolders, new ones included, need no watch of their own.
class DirectoryChangesWatch final : public FolderWatch {
public:
    // The buffer is 65,536 bytes, held as 16,384 DWORDs. The system writes to it and to
    // overlapped_ while a read is pending, so the object has to stay at one address.
    DirectoryChangesWatch(HANDLE folder, const NativeString& origin, bool subfolders)
        : folder_(folder), origin_(origin), subfolders_(subfolders), buffer_(64 * 1024 / sizeof(DWORD))
    {
        overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~DirectoryChangesWatch() override
    {
        // A pending read may still write to buffer_ and overlapped_, so it is cancelled and then
        // waited for (the TRUE) before either is freed.
        CancelIoEx(folder_, &overlapped_);
        DWORD bytes = 0;
        GetOverlappedResult(folder_, &overlapped_, &bytes, TRUE);
        CloseHandle(overlapped_.hEvent);
        CloseHandle(folder_);
    }

    bool start()
    {
        ResetEvent(overlapped_.hEvent);
        return ReadDirectoryChangesW(
                   folder_, buffer_.data(), static_cast<DWORD>(buffer_.size() * sizeof(DWORD)),
                   subfolders_ ? TRUE : FALSE, CHANGES, nullptr, &overlapped_, nullptr) != 0;
    }

    FolderChanges wait(std::chrono::milliseconds timeout) override
    {
        FolderChanges changes;
        const HANDLE handles[2] = {stop_event, overlapped_.hEvent};
        // With both events set the lowest index is reported, so a stop wins over changes. After a
        // timeout the read stays pending, and the next wait picks it up.
        if (WaitForMultipleObjects(2, handles, FALSE, wait_time(timeout)) != WAIT_OBJECT_0 + 1) {
            return changes;
        }
        DWORD bytes = 0;
        if (!GetOverlappedResult(folder_, &overlapped_, &bytes, FALSE) || bytes == 0) {
            // The buffer overflowed (or the read failed): what changed is unknown.
            changes.rescan = true;
        } else {
            take(bytes, changes);
        }
        // Comes after take(), because the new read overwrites the buffer. The system keeps changes
        // made between two reads for the open handle.
        if (!start()) {
            changes.rescan = true;
        }
        return changes;
    }

    void add_folder(const NativeString&) override {}
    std::string how() const override { return "ReadDirectoryChangesW"; }

private:
    void take(DWORD bytes, FolderChanges& changes)
    {
        const char* base = reinterpret_cast<const char*>(buffer_.data());
        for (DWORD offset = 0; offset < bytes;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
            // Removals and the old names of renames are passed over: nothing is left there to
            // sort.
            if (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_MODIFIED ||
                info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                // The name has no terminator and its length is in bytes: 24 bytes are 12
                // characters.
                const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
                NativeString path = sorting::join_path<wchar_t>(sorting::NATIVE_PATH_RULES, origin_, name);
                const DWORD attributes = GetFileAttributesW(path.c_str());
                // A name that is gone again has no attributes and goes on as a path. So does a
                // folder that is a reparse point, such as a junction, which keeps it from being
                // reported as a folder to look through.
                if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                    (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                    // A folder moved in brings its files without an event each.
                    if (subfolders_ && info->Action != FILE_ACTION_MODIFIED) {
                        changes.folders.push_back(std::move(path));
                    }
                } else {
                    changes.paths.push_back(std::move(path));
                }
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            offset += info->NextEntryOffset;
        }
    }

    HANDLE folder_;
    NativeString origin_;
    bool subfolders_;
    std::vector<DWORD> buffer_; // DWORD-aligned, as the call needs
    OVERLAPPED overlapped_{};
};

} // namespace

std::unique_ptr<FolderWatch> watch_folder(const WatchSetup& setup)
{
    if (setup.poll_seconds > 0) {
        return std::make_unique<PollingWatch>(setup.poll_seconds);
    }
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. The full sharing lets
    // other programs go on writing, renaming and deleting while the handle is open.
    const HANDLE folder = CreateFileW(
        setup.origin.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return std::make_unique<PollingWatch>(DEFAULT_POLL_SECONDS);
    }
    auto watch = std::make_unique<DirectoryChangesWatch>(folder, setup.origin, setup.subfolders);
    if (!watch->start()) {
        // Some network and FUSE-like volumes give no change notices.
        return std::make_unique<PollingWatch>(DEFAULT_POLL_SECONDS);
    }
    return watch;
}

void install_stop_handlers()
{
    // Both events are manual-reset: once set they stay set, so a stop also ends the waits that
    // begin after it.
    if (stop_event == nullptr) {
        stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        stopped_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    SetConsoleCtrlHandler(&on_console_event, TRUE);
}

bool stop_requested()
{
    return stopping;
}

void mark_stopped()
{
    if (stopped_event != nullptr) {
        SetEvent(stopped_event);
    }
}

} // namespace quillow::cli
