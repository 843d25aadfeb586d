#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sorting/native_text.h"

// The moment a photo or a video was taken, read from the few header bytes of
// the file that hold it: EXIF in JPEG, TIFF and the raw formats built on
// TIFF, PNG, WebP, HEIF/AVIF and CR3; the movie header of QuickTime and MP4.
// The container is recognised by its first bytes, whatever the file's name.
// Every offset and length in the file is checked before use, and a reader
// never reads more than a fixed budget of bytes.
namespace quillow::sorting {

// A clock time as the file records it.
struct CaptureClock {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

struct CaptureTime {
    CaptureClock clock;
    // The clock's offset from UTC in minutes, where the file says it (EXIF
    // OffsetTime tags, a movie's creation date key; 0 for a movie header).
    std::optional<int> utc_offset_minutes;
    // The clock is UTC, not the time the camera showed: a movie header's
    // creation time, where most cameras write UTC (and some local time).
    bool universal = false;
};

// Random access to the bytes of one file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to count bytes at offset into out; returns how many it read.
    virtual std::size_t read_at(std::uint64_t offset, unsigned char* out, std::size_t count) = 0;
};

// The most a reader reads of one file: bytes in all, and entries looked at
// on the way (JPEG segments, PNG and WebP chunks, boxes and HEIF items). The
// file is read in blocks, so that a list of many small entries takes a few
// reads; each read asks for at least CAPTURE_SMALLEST_READ bytes (or what is
// left of the budget), so a file takes at most CAPTURE_READ_COUNT_BUDGET reads.
inline constexpr std::uint64_t CAPTURE_READ_BUDGET = 1 << 20;
inline constexpr int CAPTURE_ENTRY_BUDGET = 4096;
inline constexpr std::size_t CAPTURE_SMALLEST_READ = 128;
inline constexpr std::uint64_t CAPTURE_READ_COUNT_BUDGET = CAPTURE_READ_BUDGET / CAPTURE_SMALLEST_READ + 1;

// The capture time in the bytes of source; empty when it has none, when its
// container is not one of the above, or when the bytes are malformed.
// Never throws.
std::optional<CaptureTime> read_capture_time(ByteSource& source);

// The same for bytes in memory.
std::optional<CaptureTime> read_capture_time(const unsigned char* data, std::size_t size);

// The same for a file; bytes_read, when given, receives how many bytes were
// read from it.
std::optional<CaptureTime> read_capture_time(const NativeString& path, std::uint64_t* bytes_read = nullptr);

// How many of the file reads on the calling thread so far had to wait for
// the disk; empty where the system cannot tell.
std::optional<std::uint64_t> disk_reads_on_this_thread();

namespace detail {
// One container's reader on bytes in memory, whatever they start with (for
// the fuzz targets).
enum class Container { jpeg, tiff, png, webp, iso_media };
std::optional<CaptureTime> read_container(Container container, ByteSource& source);
} // namespace detail

// Seconds since 1970 of a UTC clock time (proleptic Gregorian calendar).
long long seconds_since_epoch(const CaptureClock& utc);

} // namespace quillow::sorting
