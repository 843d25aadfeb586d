#include "sorting/file_date.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <system_error>
#include <utility>

#include "sorting/capture_time.h"
#include "sorting/file_system.h"
#include "sorting/paths.h"

namespace quillow::sorting {

namespace {

FileDateResult from_stamp(const ChangeTime& stamp, DateOrigin origin)
{
    FileDateResult result;
    result.origin = origin;
    result.identity = stamp.identity;
    if (stamp.error != 0) {
        result.failure = describe_error(stamp.error);
        return result;
    }
    result.time = local_time(stamp.seconds);
    if (!result.time) {
        result.failure = "the time stamp cannot be converted to local time";
    }
    return result;
}

// A capture time is the clock the camera showed where it was taken, its
// offset aside: a photo taken at 23:30 belongs to that day wherever it is
// sorted. Only a movie header's UTC time is brought to the system's zone,
// unless the camera is known to write its local time there.
std::optional<LocalTime> local_capture_time(const CaptureTime& taken, VideoTime video_time)
{
    const CaptureClock& c = taken.clock;
    if (taken.universal && video_time == VideoTime::utc) {
        return local_time(seconds_since_epoch(c));
    }
    return LocalTime{c.year, c.month, c.day, c.hour, c.minute, c.second};
}

// One way of writing a time into a file name: the prefix (any letter
// case), then the shape, where Y, M, D, h, m and s stand for digits of the
// year, month, day, hour, minute and second and every other character for
// itself; whatever follows is free.
struct NamePattern {
    std::string_view prefix;
    std::string_view shape;
    bool universal = false; // the time is UTC (Pixel phones)
};

constexpr NamePattern NAME_PATTERNS[] = {
    {.prefix = "IMG_", .shape = "YYYYMMDD_hhmmss"}, // cameras and phones
    {.prefix = "VID_", .shape = "YYYYMMDD_hhmmss"}, // their movies
    {.prefix = "PXL_", .shape = "YYYYMMDD_hhmmss", .universal = true},
    {.prefix = "IMG-", .shape = "YYYYMMDD-WA"}, // messengers: the day only
    {.prefix = "VID-", .shape = "YYYYMMDD-WA"},
    {.prefix = "Screenshot_", .shape = "YYYY-MM-DD-hh-mm-ss"},
    {.prefix = "Screenshot_", .shape = "YYYYMMDD-hhmmss"},
    {.prefix = "signal-", .shape = "YYYY-MM-DD-hhmmss"},
    {.prefix = "", .shape = "YYYYMMDD_hhmmss"},     // phones without a prefix
    {.prefix = "", .shape = "YYYY-MM-DD hh.mm.ss"}, // photo managers' exports
};

constexpr int FIRST_PLAUSIBLE_YEAR = 1990;
// The zone furthest ahead of UTC: a name's local time may be that far past now.
constexpr long long LARGEST_ZONE_LEAD = 14 * 3600;

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<CaptureClock> match_name(std::string_view name, const NamePattern& pattern)
{
    if (name.size() < pattern.prefix.size() + pattern.shape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < pattern.prefix.size(); ++i) {
        if (ascii_lower(name[i]) != ascii_lower(pattern.prefix[i])) {
            return std::nullopt;
        }
    }
    CaptureClock c;
    const std::string_view text = name.substr(pattern.prefix.size());
    for (std::size_t i = 0; i < pattern.shape.size(); ++i) {
        const char want = pattern.shape[i];
        int* part = want == 'Y'   ? &c.year
                    : want == 'M' ? &c.month
                    : want == 'D' ? &c.day
                    : want == 'h' ? &c.hour
                    : want == 'm' ? &c.minute
                    : want == 's' ? &c.second
                                  : nullptr;
        if (part == nullptr) {
            if (text[i] != want) {
                return std::nullopt;
            }
        } else if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        } else {
            *part = *part * 10 + (text[i] - '0');
        }
    }
    return c;
}

bool plausible(const CaptureClock& c, long long now_seconds)
{
    static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (c.year < FIRST_PLAUSIBLE_YEAR || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > DAYS[c.month - 1] || c.hour > 23 || c.minute > 59 || c.second > 59) {
        return false;
    }
    const bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
    if (c.month == 2 && c.day == 29 && !leap) {
        return false;
    }
    return seconds_since_epoch(c) <= now_seconds + LARGEST_ZONE_LEAD;
}

} // namespace

std::optional<LocalTime> date_from_name(std::string_view filename, long long now_seconds)
{
    for (const NamePattern& pattern : NAME_PATTERNS) {
        const std::optional<CaptureClock> c = match_name(filename, pattern);
        if (!c || !plausible(*c, now_seconds)) {
            continue;
        }
        if (pattern.universal) {
            return local_time(seconds_since_epoch(*c));
        }
        return LocalTime{c->year, c->month, c->day, c->hour, c->minute, c->second};
    }
    return std::nullopt;
}

const DateSourceTraits& traits_of(DateSource source)
{
    for (const DateSourceTraits& traits : DATE_SOURCE_TABLE) {
        if (traits.source == source) {
            return traits;
        }
    }
    return DATE_SOURCE_TABLE.front();
}

std::optional<DateSource> parse_date_source(std::string_view text)
{
    for (const DateSourceTraits& traits : DATE_SOURCE_TABLE) {
        if (text == traits.name) {
            return traits.source;
        }
    }
    return std::nullopt;
}

std::string_view date_origin_name(DateOrigin origin)
{
    switch (origin) {
    case DateOrigin::created: return "created";
    case DateOrigin::modified: return "modified";
    case DateOrigin::taken: return "taken";
    case DateOrigin::name: return "name";
    case DateOrigin::modified_fallback: return "modified_fallback";
    }
    return "created";
}

std::optional<LocalTime> local_time(long long seconds)
{
    const auto stamp = static_cast<std::time_t>(seconds);
    if (static_cast<long long>(stamp) != seconds) {
        return std::nullopt;
    }
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &stamp) != 0) {
        return std::nullopt;
    }
#else
    if (localtime_r(&stamp, &local) == nullptr) {
        return std::nullopt;
    }
#endif
    if (local.tm_mon < 0 || local.tm_mon > 11) {
        return std::nullopt;
    }
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec};
}

FileDateResult file_date(const NativeString& path, DateSource source, VideoTime video_time)
{
    switch (source) {
    case DateSource::created: break;
    case DateSource::modified: return from_stamp(read_modification_time(path), DateOrigin::modified);
    case DateSource::taken:
        if (const std::optional<CaptureTime> taken = read_capture_time(path)) {
            if (std::optional<LocalTime> time = local_capture_time(*taken, video_time)) {
                FileDateResult result;
                result.time = time;
                result.origin = DateOrigin::taken;
                if (!taken->universal) {
                    result.utc_offset_minutes = taken->utc_offset_minutes;
                }
                return result;
            }
        }
        {
            const std::string name = to_utf8(last_component<NativeChar>(NATIVE_PATH_RULES, NativeView(path)));
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch());
            if (std::optional<LocalTime> time = date_from_name(name, now.count())) {
                FileDateResult result;
                result.time = time;
                result.origin = DateOrigin::name;
                return result;
            }
        }
        return from_stamp(read_modification_time(path), DateOrigin::modified_fallback);
    }
    return from_stamp(read_change_time(path), DateOrigin::created);
}

DateReader::DateReader(std::vector<NativeString> files, DateSource source, unsigned threads,
                       std::size_t ahead, unsigned max_threads, VideoTime video_time)
    : files_(std::move(files)), source_(source), video_time_(video_time), ahead_(ahead == 0 ? 1 : ahead),
      max_threads_(std::max(threads, max_threads)), dates_(files_.size())
{
    // The first workers start while later ones are still being made, and
    // may add more of their own: the list changes only under the lock.
    const std::lock_guard lock(mutex_);
    workers_.reserve(std::min<std::size_t>(max_threads_, files_.size()));
    for (unsigned i = 0; i < threads && i < files_.size(); ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No more threads to be had: the ones there are go on, or with
            // none take() reads each file itself.
            break;
        }
    }
}

DateReader::~DateReader()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

// Where reads cannot tell, dates that took longer than this each came from
// the disk, not the cache.
constexpr std::chrono::microseconds DISK_WAIT{500};

// Each worker claims a few files at a time and hands their dates over
// together, and the two sides wake each other only when the other waits:
// with a warm cache a date takes a few microseconds, no more than a wake-up.
void DateReader::work()
{
    std::vector<FileDateResult> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_workers_;
        work_ready_.wait(lock,
                         [&] { return stopping_ || next_ >= files_.size() || next_ < taken_ + ahead_; });
        --idle_workers_;
        if (stopping_ || next_ >= files_.size()) {
            return;
        }
        const std::size_t first = next_;
        const std::size_t count = std::min({BATCH, files_.size() - first, taken_ + ahead_ - first});
        next_ += count;
        lock.unlock();
        batch.clear();
        // Whether a read of this batch waited for the disk: told by the
        // reads themselves, or where the system cannot say, by a slow batch.
        const std::optional<std::uint64_t> disk_reads = disk_reads_on_this_thread();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = first; i < first + count; ++i) {
            try {
                batch.push_back(file_date(files_[i], source_, video_time_));
            } catch (const std::exception& e) {
                FileDateResult failed;
                failed.failure = e.what();
                batch.push_back(std::move(failed));
            }
        }
        const bool waited = disk_reads ? disk_reads_on_this_thread().value_or(*disk_reads) > *disk_reads
                                       : std::chrono::steady_clock::now() - start > DISK_WAIT * count;
        lock.lock();
        if (waited && !stopping_ && workers_.size() < max_threads_ && next_ < files_.size()) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // No more threads to be had: the ones there are go on.
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            dates_[first + i] = std::move(batch[i]);
        }
        if (waiting_for_ >= first && waiting_for_ < first + count) {
            date_ready_.notify_one();
        }
    }
}

FileDateResult DateReader::take(std::size_t index)
{
    if (index >= files_.size()) {
        return file_date(NativeString(), source_, video_time_);
    }
    std::unique_lock lock(mutex_);
    if (workers_.empty()) {
        lock.unlock();
        return file_date(files_[index], source_, video_time_);
    }
    taken_ = std::max(taken_, index + 1);
    // Wake idle workers once half the distance ahead is free again.
    if (idle_workers_ > 0 && next_ < files_.size() && next_ + ahead_ / 2 <= taken_ + ahead_) {
        work_ready_.notify_all();
    }
    if (index >= next_) {
        // The workers have not come this far: read it here.
        next_ = index + 1;
        lock.unlock();
        return file_date(files_[index], source_, video_time_);
    }
    waiting_for_ = index;
    date_ready_.wait(lock, [&] { return dates_[index].has_value(); });
    waiting_for_ = NOT_WAITING;
    FileDateResult date = std::move(*dates_[index]);
    dates_[index].reset();
    return date;
}

} // namespace quillow::sorting
