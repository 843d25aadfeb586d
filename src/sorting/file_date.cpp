#include "sorting/file_date.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <system_error>
#include <utility>

#include "sorting/capture_time.h"
#include "sorting/file_system.h"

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

} // namespace

std::optional<DateSource> parse_date_source(std::string_view text)
{
    if (text == "created") {
        return DateSource::created;
    }
    if (text == "modified") {
        return DateSource::modified;
    }
    if (text == "taken") {
        return DateSource::taken;
    }
    return std::nullopt;
}

std::string_view date_origin_name(DateOrigin origin)
{
    switch (origin) {
    case DateOrigin::created: return "created";
    case DateOrigin::modified: return "modified";
    case DateOrigin::taken: return "taken";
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
