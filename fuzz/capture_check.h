// Shared by the capture time targets: the bytes as a file that counts what
// is read of it, and the rules every answer keeps.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "sorting/capture_time.h"

namespace capture_fuzz {

using quillow::sorting::ByteSource;
using quillow::sorting::CaptureTime;

class CountingSource final : public ByteSource {
public:
    CountingSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, unsigned char* out, std::size_t count) override
    {
        ++reads;
        bytes += count;
        if (offset >= size_) {
            return 0;
        }
        const std::size_t n = count < size_ - offset ? count : static_cast<std::size_t>(size_ - offset);
        std::memcpy(out, data_ + offset, n);
        return n;
    }
    std::uint64_t bytes = 0;
    std::uint64_t reads = 0;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A capture time is a real calendar time with a plausible offset, and no
// reader goes over its budget of bytes, nor makes more reads than that
// budget allows.
inline void check(const std::optional<CaptureTime>& time, const CountingSource& source)
{
    if (source.bytes > quillow::sorting::CAPTURE_READ_BUDGET ||
        source.reads > quillow::sorting::CAPTURE_READ_COUNT_BUDGET) {
        __builtin_trap();
    }
    if (!time) {
        return;
    }
    const auto& c = time->clock;
    if (c.year < 1 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour < 0 ||
        c.hour > 23 || c.minute < 0 || c.minute > 59 || c.second < 0 || c.second > 60) {
        __builtin_trap();
    }
    if (time->utc_offset_minutes &&
        (*time->utc_offset_minutes < -14 * 60 || *time->utc_offset_minutes > 14 * 60)) {
        __builtin_trap();
    }
}

inline void run(quillow::sorting::detail::Container container, const std::uint8_t* data, std::size_t size)
{
    CountingSource direct(data, size);
    check(quillow::sorting::detail::read_container(container, direct), direct);
}

// The whole reader, which picks the container by the first bytes.
inline void run_any(const std::uint8_t* data, std::size_t size)
{
    CountingSource any(data, size);
    check(quillow::sorting::read_capture_time(any), any);
}

} // namespace capture_fuzz
