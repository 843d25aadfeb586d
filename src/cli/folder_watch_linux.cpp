/*
 * Tells a watcher where to look in a folder tree on Linux, through inotify where it can and by
 * timed rescans otherwise. watch_folder() picks the kind of watch; the caller then repeats wait(),
 * and hands subfolders it finds to add_folder(), since an inotify watch covers a single folder and
 * not what lies below. Both kinds sleep in wait_readable(), which also listens to the stop pipe,
 * so a signal ends a wait early. install_stop_handlers() creates that pipe and so belongs before
 * the first wait.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>

#include "cli/folder_watch.h"
#include "sorting/file_system.h"
#include "sorting/paths.h"

namespace quillow::cli {

using sorting::NativeString;

namespace {

std::atomic<bool> stopping{false};
int stop_pipe[2] = {-1, -1};

// Runs as a signal handler, so it keeps to an atomic store and write(), and restores errno for the
// code it interrupted. The byte in the pipe makes poll() return even when the signal comes just
// before the sleep begins, which the flag alone would not.
void on_stop(int)
{
    const int saved = errno;
    stopping = true;
    if (stop_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(stop_pipe[1], &byte, 1);
    }
    errno = saved;
}

// Waits for fd (or only the stop pipe when fd is -1); true when fd is readable.
bool wait_readable(int fd, std::chrono::milliseconds timeout)
{
    // The byte is not read back out of the pipe, so after a stop each later wait returns at once.
    // A missing pipe leaves -1 here, which poll() skips.
    pollfd fds[2] = {{.fd = stop_pipe[0], .events = POLLIN, .revents = 0},
                     {.fd = fd, .events = POLLIN, .revents = 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    const long long ms = std::max<long long>(0, timeout.count());
    // The cap of 24 hours, 86,400,000 ms, fits an int; a longer timeout just ends early with
    // nothing readable.
    const int result = poll(fds, count, static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000)));
    return result > 0 && count == 2 && (fds[1].revents & POLLIN) != 0;
}

// File systems whose changes made elsewhere send no inotify events: network
// shares and FUSE. Their folders are polled.
bool volume_without_events(const NativeString& folder)
{
    struct statfs facts {};
    if (statfs(folder.c_str(), &facts) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(facts.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case 0x00C36400UL: // Ceph
    case 0x01021997UL: // 9p
    case 0x564C0001UL: // v9fs over virtio, as some hosts report it
        return true;
    default: return false;
    }
}

class PollingWatch final : public FolderWatch {
public:
    explicit PollingWatch(double seconds)
        : period_(std::chrono::milliseconds(static_cast<long long>(seconds * 1000))),
          next_(std::chrono::steady_clock::now() + period_)
    {
    }
    // Sleeps until the timeout or the next look, whichever is sooner: with a period of 10 s and 4
    // s of it gone, a timeout of 30 s sleeps 6 s and then asks for a rescan. A wait that ends
    // earlier returns no changes and leaves next_ alone.
    FolderChanges wait(std::chrono::milliseconds timeout) override
    {
        const auto now = std::chrono::steady_clock::now();
        const auto until_poll = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - now);
        wait_readable(-1, std::min(timeout, until_poll));
        FolderChanges changes;
        if (std::chrono::steady_clock::now() >= next_) {
            changes.rescan = true;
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

// IN_CREATE reports a file before it is written; IN_CLOSE_WRITE names it again when a writer
// closes it. Without IN_MODIFY, a long write does not flood the queue. The last two flags refuse
// plain files and symbolic links.
constexpr std::uint32_t FOLDER_EVENTS =
    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

class InotifyWatch final : public FolderWatch {
public:
    InotifyWatch(int fd, bool subfolders) : fd_(fd), subfolders_(subfolders)
    {
        // A seam for tests: every event read is dropped as if the queue had
        // overflowed, so that only the rescans find what arrived.
        const char* lose = std::getenv("QUILLOW_WATCH_LOSE_EVENTS");
        lose_events_ = lose != nullptr && *lose != '\0' && *lose != '0';
    }
    ~InotifyWatch() override { close(fd_); }

    void add_folder(const NativeString& folder) override
    {
        // The kernel returns the same wd for a folder this descriptor already watches, so adding
        // it again only refreshes its path.
        const int wd = inotify_add_watch(fd_, folder.c_str(), FOLDER_EVENTS);
        if (wd >= 0) {
            folders_[wd] = folder;
        } else if (errno == ENOSPC || errno == ENOMEM) {
            // Out of watches: the folders without one are polled.
            out_of_watches_ = true;
        }
    }

    FolderChanges wait(std::chrono::milliseconds timeout) override
    {
        FolderChanges changes;
        // next_poll_ starts at the clock's epoch, so the first wait after the watches ran out
        // rescans at once, and later ones every 10 s.
        if (out_of_watches_) {
            timeout = std::min(timeout, until_poll());
        }
        if (wait_readable(fd_, timeout)) {
            read_events(changes);
        }
        if (out_of_watches_ && until_poll().count() <= 0) {
            changes.rescan = true;
            next_poll_ = std::chrono::steady_clock::now() +
                         std::chrono::seconds(static_cast<int>(DEFAULT_POLL_SECONDS));
        }
        return changes;
    }

    std::string how() const override
    {
        return out_of_watches_ ? "inotify, and polling (out of watches)" : "inotify";
    }

private:
    std::chrono::milliseconds until_poll() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(next_poll_ -
                                                                     std::chrono::steady_clock::now());
    }

    void read_events(FolderChanges& changes)
    {
        alignas(inotify_event) char buffer[64 * 1024];
        // The descriptor is non-blocking, so the loop drains the queue and then ends; a blocking
        // one would hang after the last event.
        for (;;) {
            const ssize_t size = read(fd_, buffer, sizeof buffer);
            if (size <= 0) {
                return; // EAGAIN: all read
            }
            if (lose_events_) {
                changes.rescan = true;
                continue;
            }
            for (const char* at = buffer; at < buffer + size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Events vary in length, and len counts the name with its padding: a 16-byte
                // header with a len of 32 moves on by 48 bytes.
                at += sizeof(inotify_event) + event->len;
                take(*event, changes);
            }
        }
    }

    void take(const inotify_event& event, FolderChanges& changes)
    {
        // The overflow event belongs to no folder (its wd is -1), so it has to be tested before
        // the lookup.
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            changes.rescan = true;
            return;
        }
        const auto folder = folders_.find(event.wd);
        // Events still queued for a folder dropped below, and the IN_IGNORED that removing its
        // watch causes, arrive with an unknown wd and end here.
        if (folder == folders_.end()) {
            return;
        }
        if ((event.mask & IN_IGNORED) != 0) {
            folders_.erase(folder);
            return;
        }
        if ((event.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) != 0) {
            // A folder that moved within the tree is watched again under its
            // new name by the rescan, whichever of its events came first.
            inotify_rm_watch(fd_, event.wd);
            folders_.erase(folder);
            changes.rescan = changes.rescan || (event.mask & IN_MOVE_SELF) != 0;
            return;
        }
        if (event.len == 0) {
            return;
        }
        NativeString path = sorting::join_path<char>(sorting::NATIVE_PATH_RULES, folder->second, event.name);
        if ((event.mask & IN_ISDIR) != 0) {
            // Files put into the new folder before it is watched send no event, so the folder
            // itself is reported to be looked through.
            if (subfolders_ && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                changes.folders.push_back(std::move(path));
            }
            return;
        }
        changes.paths.push_back(std::move(path));
    }

    int fd_;
    bool subfolders_;
    bool lose_events_ = false;
    bool out_of_watches_ = false;
    std::chrono::steady_clock::time_point next_poll_{};
    std::unordered_map<int, NativeString> folders_;
};

} // namespace

std::unique_ptr<FolderWatch> watch_folder(const WatchSetup& setup)
{
    if (setup.poll_seconds > 0) {
        return std::make_unique<PollingWatch>(setup.poll_seconds);
    }
    if (volume_without_events(setup.origin)) {
        return std::make_unique<PollingWatch>(DEFAULT_POLL_SECONDS);
    }
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return std::make_unique<PollingWatch>(DEFAULT_POLL_SECONDS);
    }
    auto watch = std::make_unique<InotifyWatch>(fd, setup.subfolders);
    watch->add_folder(setup.origin);
    return watch;
}

void install_stop_handlers()
{
    // The pipe is made before the handlers that write to it, and a second call keeps the one
    // already there.
    if (stop_pipe[0] < 0 && pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        stop_pipe[0] = stop_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = &on_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A reader of standard output that went away is an error to report, not an end.
    signal(SIGPIPE, SIG_IGN);
}

bool stop_requested()
{
    return stopping;
}

// on_stop() returns at once without waiting for the watcher's end, so there is nobody to tell
// here.
void mark_stopped() {}

} // namespace quillow::cli
