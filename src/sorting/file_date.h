#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sorting/file_system.h"
#include "sorting/native_text.h"

namespace quillow::sorting {

// Where a file's date comes from.
enum class DateSource {
    created,  // ctime: creation time on Windows, last status change elsewhere
    modified, // the last modification time
    taken,    // the capture time in the file's own metadata, else the date in
              // the file's name, else modified
};

// What a movie header's UTC creation time is: UTC, as the format says, or
// the local time, as some cameras write it.
enum class VideoTime { utc, local };
struct DateSourceTraits {
    DateSource source = DateSource::created;
    // The window's menu text.
    std::string_view label{};
    // The command line's word.
    std::string_view name{};
};

// The date sources in menu order; the first is the rule a run follows
// unless told otherwise.
inline constexpr auto DATE_SOURCE_TABLE = std::to_array<DateSourceTraits>({
    {.source = DateSource::created, .label = "Created", .name = "created"},
    {.source = DateSource::modified, .label = "Modified", .name = "modified"},
    {.source = DateSource::taken, .label = "Taken", .name = "taken"},
});

const DateSourceTraits& traits_of(DateSource source);

// "created", "modified" or "taken"; empty for anything else.
std::optional<DateSource> parse_date_source(std::string_view text);

// Which source gave one file its date.
enum class DateOrigin {
    created,
    modified,
    taken,             // the capture time from the file's metadata
    name,              // taken was asked for, the file's name tells the time
    modified_fallback, // taken was asked for, neither metadata nor name tells it
};

// "created", "modified", "taken", "name" or "modified_fallback".
std::string_view date_origin_name(DateOrigin origin);

// A calendar time in the system's time zone.
struct LocalTime {
    int year = 0;
    int month = 0; // 1 ... 12
    int day = 0;   // 1 ... 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The local calendar time of a time stamp in seconds since 1970 (UTC).
std::optional<LocalTime> local_time(long long seconds);

struct FileDateResult {
    std::optional<LocalTime> time;           // empty when no date could be read
    DateOrigin origin = DateOrigin::created; // the source of time, or the one that failed
    std::string failure;                     // why time is empty, for the log
    // The capture time's offset from UTC in minutes, where the file says it;
    // time is the clock as written, without it applied.
    std::optional<int> utc_offset_minutes;
    // The file's identity, where the look at the file for its date told it.
    std::optional<FileIdentity> identity;
};

// The time a file's name tells, after the common patterns of cameras,
// phones and messengers (IMG_20190504_123045.jpg, IMG-20190504-WA0003.jpg,
// Screenshot_2021-07-07-12-00-00.png, ...); empty for any other name and
// for a time before 1990 or after now_seconds (seconds since 1970).
std::optional<LocalTime> date_from_name(std::string_view filename, long long now_seconds);

// The date of the file at path after the source, following links. Never
// throws for an unreadable or malformed file.
FileDateResult file_date(const NativeString& path, DateSource source, VideoTime video_time = VideoTime::utc);

// Reads the dates of a list of files on a few threads, a bounded distance
// ahead of their use, so that the reads of many files wait on the disk
// together rather than one after another (a capture time needs a read of
// each file, which with a cold cache is a seek of its own). It starts with
// `threads` workers and adds one, up to `max_threads`, each time a read
// had to wait for the disk: a disk serves many requests at once faster
// than a few, while files in the page cache need no more than a few
// workers.
class DateReader {
public:
    DateReader(std::vector<NativeString> files, DateSource source, unsigned threads = 8,
               std::size_t ahead = 1024, unsigned max_threads = 64, VideoTime video_time = VideoTime::utc);
    ~DateReader();
    DateReader(const DateReader&) = delete;
    DateReader& operator=(const DateReader&) = delete;

    // The date of files[index]; waits until it is read. Indexes are taken
    // in increasing order.
    FileDateResult take(std::size_t index);

private:
    void work();

    const std::vector<NativeString> files_;
    const DateSource source_;
    const VideoTime video_time_;
    const std::size_t ahead_;
    const unsigned max_threads_;
    std::vector<std::optional<FileDateResult>> dates_;
    static constexpr std::size_t BATCH = 8;
    static constexpr std::size_t NOT_WAITING = static_cast<std::size_t>(-1);
    std::mutex mutex_;
    std::condition_variable work_ready_; // for the workers
    std::condition_variable date_ready_; // for take()
    std::size_t next_ = 0;               // the next file a worker reads
    std::size_t taken_ = 0;              // files before this one have been taken
    std::size_t waiting_for_ = NOT_WAITING;
    unsigned idle_workers_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace quillow::sorting
