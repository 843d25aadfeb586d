#include "sorting/capture_time.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

#include "sorting/file_system.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace quillow::sorting {

namespace {

using Byte = unsigned char;

// ---- Bounded reading ---------------------------------------------------

// What the readers of one file may still read, in bytes of the source and
// in entries looked at, shared by all windows of the file. The source is
// read in blocks: its first bytes once (every reader starts there), then
// from wherever a reader goes, a small block after a jump and a larger one
// each time the reader goes on past the end of the last, so that a list of
// small entries costs a few reads and a header far from the last one a
// small read of its own. A read that does not fit fails as a whole.
class Budget {
public:
    static constexpr std::size_t HEAD_BYTES = 4096;
    static constexpr std::size_t LARGEST_READ = 64 * 1024;

    explicit Budget(ByteSource& source) : source_(source) {}

    bool read(std::uint64_t offset, Byte* out, std::size_t count)
    {
        // Nothing to read (an empty box, say), and out may be no buffer at all.
        if (count == 0) {
            return true;
        }
        if (!head_read_) {
            head_read_ = true;
            fetch(head_, 0, HEAD_BYTES);
        }
        if (copy(head_, 0, offset, out, count) || copy(block_, block_at_, offset, out, count)) {
            return true;
        }
        // Going on from the bytes held, past a gap of a few bytes at most
        // (a chunk's checksum, say), or jumping elsewhere.
        const auto goes_on = [&](const std::vector<Byte>& held, std::uint64_t at) {
            return !held.empty() && offset >= at && offset - at <= held.size() + CAPTURE_SMALLEST_READ;
        };
        const bool onward = goes_on(block_, block_at_) || goes_on(head_, 0);
        next_read_ = onward ? std::min(next_read_ * 2, LARGEST_READ) : CAPTURE_SMALLEST_READ;
        if (count > CAPTURE_READ_BUDGET - bytes_) {
            return false;
        }
        block_at_ = offset;
        fetch(block_, offset, std::max(count, next_read_));
        return copy(block_, block_at_, offset, out, count);
    }

    // One more entry (a segment, a chunk, a box); false when there have
    // been too many.
    bool entry()
    {
        if (entries_ >= CAPTURE_ENTRY_BUDGET) {
            return false;
        }
        ++entries_;
        return true;
    }

    std::uint64_t size() const { return source_.size(); }

private:
    void fetch(std::vector<Byte>& into, std::uint64_t offset, std::size_t count)
    {
        const std::size_t allowed =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, CAPTURE_READ_BUDGET - bytes_));
        bytes_ += allowed;
        into.resize(allowed);
        into.resize(allowed == 0 ? 0 : source_.read_at(offset, into.data(), allowed));
    }

    static bool copy(const std::vector<Byte>& held, std::uint64_t at, std::uint64_t offset, Byte* out,
                     std::size_t count)
    {
        if (offset < at || offset - at > held.size() || count > held.size() - (offset - at)) {
            return false;
        }
        std::memcpy(out, held.data() + (offset - at), count);
        return true;
    }

    ByteSource& source_;
    std::uint64_t bytes_ = 0;
    int entries_ = 0;
    bool head_read_ = false;
    std::vector<Byte> head_;
    std::uint64_t block_at_ = 0;
    std::vector<Byte> block_;
    std::size_t next_read_ = HEAD_BYTES;
};

class Window {
public:
    Window(Budget& budget, std::uint64_t base, std::uint64_t size)
        : budget_(&budget), base_(base), size_(size)
    {
    }

    std::uint64_t size() const { return size_; }

    // One more entry of the file looked at; false when the budget has none left.
    bool entry() const { return budget_->entry(); }

    bool fits(std::uint64_t offset, std::uint64_t count) const
    {
        // Written without offset + count, which could wrap for huge values from a file. With size
        // 10, offset 8 and count 3, 3 <= 2 is false and the range is refused.
        return offset <= size_ && count <= size_ - offset;
    }

    bool read(std::uint64_t offset, Byte* out, std::size_t count) const
    {
        return fits(offset, count) && budget_->read(base_ + offset, out, count);
    }

    // The part [offset, offset + count) as a window of its own.
    std::optional<Window> sub(std::uint64_t offset, std::uint64_t count) const
    {
        if (!fits(offset, count)) {
            return std::nullopt;
        }
        // The part shares the parent's budget and lies inside the parent, so a nested structure
        // cannot reach beyond the one that holds it.
        return Window(*budget_, base_ + offset, count);
    }

private:
    Budget* budget_;
    std::uint64_t base_;
    std::uint64_t size_;
};

std::uint16_t be16(const Byte* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t be32(const Byte* p)
{
    // The bytes are widened before the shift: as a plain int, a first byte of 0x80 or more would
    // be shifted into the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t be64(const Byte* p)
{
    return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}
std::uint16_t le16(const Byte* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const Byte* p)
{
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The caller must have text.size() bytes at p. Texts with zero bytes need a string_view of
// explicit length, or they would end at the first zero.
bool same(const Byte* p, std::string_view text)
{
    return std::memcmp(p, text.data(), text.size()) == 0;
}

// ---- Clock texts -------------------------------------------------------

bool leap_year(int year)
{
    // 2000 is a leap year, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so it must be 1 to 12 already; valid_clock tests the month
    // first for this reason.
    return month == 2 && leap_year(year) ? 29 : DAYS[month - 1];
}

bool valid_clock(const CaptureClock& c)
{
    // Second 60 is let through for leap seconds; seconds_since_epoch then counts it as the first
    // second of the next minute.
    return c.year >= 1 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
           c.day <= days_in_month(c.year, c.month) && c.hour >= 0 && c.hour <= 23 && c.minute >= 0 &&
           c.minute <= 59 && c.second >= 0 && c.second <= 60;
}

// Digits at text[at, at + count), or -1.
int digits(std::string_view text, std::size_t at, std::size_t count)
{
    // A text that ends too early gives -1 like a wrong character does, so callers can ask for
    // fields without checking the length first.
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY:MM:DD HH:MM:SS"; a date without its time counts as midnight.
// Blank or zero dates ("0000:00:00 00:00:00", spaces) are none.
std::optional<CaptureClock> parse_exif_clock(std::string_view text)
{
    CaptureClock c;
    c.year = digits(text, 0, 4);
    c.month = digits(text, 5, 2);
    c.day = digits(text, 8, 2);
    // The day's digits end at index 9, so once they are found, text[4] and text[7] exist. The
    // separators need only match each other: "2023-05-01" passes, "2023:05-01" does not.
    if (c.year < 0 || c.month < 0 || c.day < 0 || text[4] != text[7]) {
        return std::nullopt;
    }
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    // The time is taken as a whole or not at all: "2023:05:01 12:30" has no seconds, so its hour
    // and minute are dropped too.
    if (hour >= 0 && minute >= 0 && second >= 0) {
        c.hour = hour;
        c.minute = minute;
        c.second = second;
    }
    // This is where zero dates fall out: their digits parse, but month 0 is out of range.
    if (!valid_clock(c)) {
        return std::nullopt;
    }
    return c;
}

// "+HH:MM" or "-HH:MM" in minutes.
std::optional<int> parse_exif_offset(std::string_view text)
{
    // The length is tested first so that the index accesses stay inside the text. Anything after
    // the sixth character is ignored.
    if (text.size() < 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') {
        return std::nullopt;
    }
    const int hours = digits(text, 1, 2);
    const int minutes = digits(text, 4, 2);
    if (hours < 0 || hours > 14 || minutes < 0 || minutes > 59) {
        return std::nullopt;
    }
    const int total = hours * 60 + minutes;
    // The sign applies to hours and minutes together: "-03:30" is 3 * 60 + 30 = 210, returned as
    // -210.
    return text[0] == '-' ? -total : total;
}

// Splits the seconds into whole days and a time of day, then turns the days into a date. Second 0
// gives days 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January 1970.
CaptureClock utc_clock(long long seconds)
{
    // Days to civil date (Howard Hinnant's algorithm).
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 leave a negative rest. For -1 this turns
    // day 0, rest -1 into day -1, rest 86399, the last second of 1969.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Moves day 0 to 1 March of year 0. With years starting in March, the leap day is the last day
    // of its year and does not shift the other months.
    days += 719468;
    // An era is 400 years or 146097 days, after which the calendar repeats. The subtraction makes
    // the division round down for negative days.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year within the era, 0 to 399.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they need one added to get
    // the calendar year.
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return CaptureClock{static_cast<int>(y),
                        static_cast<int>(m),
                        static_cast<int>(d),
                        static_cast<int>(rest / 3600),
                        static_cast<int>(rest / 60 % 60),
                        static_cast<int>(rest % 60)};
}

// ---- TIFF and EXIF -----------------------------------------------------

constexpr std::uint16_t TAG_EXIF_IFD = 0x8769;
constexpr std::uint16_t TAG_DATE_TIME_ORIGINAL = 0x9003;
constexpr std::uint16_t TAG_CREATE_DATE = 0x9004;
constexpr std::uint16_t TAG_OFFSET_TIME_ORIGINAL = 0x9011;
constexpr std::uint16_t TAG_OFFSET_TIME_DIGITIZED = 0x9012;
// Limits how many directories one TIFF block may make the reader visit, whatever its pointers say.
constexpr int MAX_IFDS = 8;
// Keeps the buffer for one directory at 1024 * 12 + 4 = 12292 bytes at most.
constexpr std::uint16_t MAX_IFD_ENTRIES = 1024;

// Collects finds across all visited directories, so a date and its offset can be filled in
// separately. An original date without an offset is still a result.
struct ExifDates {
    std::optional<CaptureClock> original;
    std::optional<CaptureClock> created;
    std::optional<int> original_offset;
    std::optional<int> created_offset;
};

// Searches one TIFF block for its dates. Offsets in the block count from the start of the window,
// so the window must begin exactly at the TIFF header.
class TiffReader {
    // Directories still to visit. exif is used up from the back, chain from the front with
    // next_chain as its position.
    struct Pending {
        std::vector<std::uint32_t> exif;
        std::vector<std::uint32_t> chain;
        std::size_t next_chain = 0;
    };

public:
    explicit TiffReader(const Window& tiff) : tiff_(tiff) {}

    std::optional<CaptureTime> read()
    {
        Byte header[8];
        if (!tiff_.read(0, header, sizeof header)) {
            return std::nullopt;
        }
        // The byte order must be settled before the first call of u16 or u32, since both depend on
        // little_.
        if (same(header, "II")) {
            little_ = true;
        } else if (!same(header, "MM")) {
            return std::nullopt;
        }
        // 42; ORF uses "RO" and "RS", RW2 0x55.
        const std::uint16_t magic = u16(header + 2);
        if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55) {
            return std::nullopt;
        }
        // Exif IFDs first, then the chain of main IFDs; each IFD once.
        Pending pending;
        pending.chain.push_back(u32(header + 4));
        std::vector<std::uint32_t> seen;
        ExifDates dates;
        // The test runs between directories, so the one that supplies the original date is read to
        // its end and its offset entry is picked up even when it comes after the date.
        while (seen.size() < MAX_IFDS && !dates.original) {
            std::uint32_t ifd = 0;
            if (!pending.exif.empty()) {
                ifd = pending.exif.back();
                pending.exif.pop_back();
            } else if (pending.next_chain < pending.chain.size()) {
                ifd = pending.chain[pending.next_chain++];
            } else {
                break;
            }
            // Offset 0 marks the end of a chain, and a repeated offset would make a loop. Neither
            // counts against MAX_IFDS; the loop still ends because only a directory that is
            // actually read can add new ones.
            if (ifd == 0 || std::find(seen.begin(), seen.end(), ifd) != seen.end()) {
                continue;
            }
            seen.push_back(ifd);
            read_ifd(ifd, dates, pending);
        }
        // The original date wins even if a created date turned up in an earlier directory.
        if (dates.original) {
            return CaptureTime{*dates.original, dates.original_offset};
        }
        if (dates.created) {
            return CaptureTime{*dates.created, dates.created_offset};
        }
        return std::nullopt;
    }

private:
    std::uint16_t u16(const Byte* p) const { return little_ ? le16(p) : be16(p); }
    std::uint32_t u32(const Byte* p) const { return little_ ? le32(p) : be32(p); }

    // The entry's text, when it is ASCII (or undefined) and fits.
    std::string text_of(const Byte* entry)
    {
        const std::uint16_t type = u16(entry + 2);
        const std::uint32_t count = u32(entry + 4);
        if ((type != 2 && type != 7) || count == 0) {
            return {};
        }
        // A clock text is 19 characters and a closing zero, so 32 bytes suffice and a longer value
        // is simply cut.
        std::array<Byte, 32> value{};
        const std::size_t size = std::min<std::size_t>(count, value.size());
        // A value of up to four bytes sits in the entry itself; for a longer one the same field
        // holds its offset in the block.
        if (count <= 4) {
            std::memcpy(value.data(), entry + 8, size);
        } else if (!tiff_.read(u32(entry + 8), value.data(), size)) {
            return {};
        }
        std::string text(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(size));
        // Drops the closing zero and whatever follows it. Without a zero, find returns npos and
        // the whole text is kept.
        return text.substr(0, text.find('\0'));
    }

    // Adds what one directory holds to dates and pending. If it cannot be read it returns quietly,
    // and finds from earlier directories remain.
    void read_ifd(std::uint32_t offset, ExifDates& dates, Pending& pending)
    {
        Byte count_bytes[2];
        if (!tiff_.read(offset, count_bytes, 2)) {
            return;
        }
        const std::uint16_t count = u16(count_bytes);
        if (count == 0 || count > MAX_IFD_ENTRIES) {
            return;
        }
        // Each entry takes 12 bytes, and the four after the last one hold the offset of the next
        // directory.
        std::vector<Byte> entries(std::size_t(count) * 12 + 4);
        const bool with_next = tiff_.read(offset + 2, entries.data(), entries.size());
        // When only the four bytes of the next offset are out of reach, the entries are still used
        // and the chain just ends here.
        if (!with_next && !tiff_.read(offset + 2, entries.data(), entries.size() - 4)) {
            return;
        }
        for (std::uint16_t i = 0; i < count; ++i) {
            const Byte* entry = entries.data() + std::size_t(i) * 12;
            switch (u16(entry)) {
            case TAG_EXIF_IFD: pending.exif.push_back(u32(entry + 8)); break;
            case TAG_DATE_TIME_ORIGINAL: dates.original = parse_exif_clock(text_of(entry)); break;
            case TAG_CREATE_DATE:
                // The search goes on while no original date is known, so later directories may
                // hold another created date; the first valid one is kept.
                if (!dates.created) {
                    dates.created = parse_exif_clock(text_of(entry));
                }
                break;
            case TAG_OFFSET_TIME_ORIGINAL: dates.original_offset = parse_exif_offset(text_of(entry)); break;
            case TAG_OFFSET_TIME_DIGITIZED: dates.created_offset = parse_exif_offset(text_of(entry)); break;
            default: break;
            }
        }
        if (with_next) {
            // The offset may be 0 at the end of the chain; read() skips it there.
            pending.chain.push_back(u32(entries.data() + std::size_t(count) * 12));
        }
    }

    Window tiff_;
    bool little_ = false;
};

std::optional<CaptureTime> read_tiff(const Window& tiff)
{
    return TiffReader(tiff).read();
}

// EXIF data that may begin with "Exif\0\0" before its TIFF header.
std::optional<CaptureTime> read_exif_block(const Window& block)
{
    Byte head[6];
    if (block.read(0, head, sizeof head) && same(head, std::string_view("Exif\0\0", 6))) {
        // The prefix has to be cut off, not just skipped: TIFF offsets count from the TIFF header,
        // and would all be six bytes out otherwise.
        if (const std::optional<Window> tiff = block.sub(6, block.size() - 6)) {
            return read_tiff(*tiff);
        }
        return std::nullopt;
    }
    return read_tiff(block);
}

// ---- JPEG --------------------------------------------------------------

std::optional<CaptureTime> read_jpeg(const Window& file)
{
    std::uint64_t at = 2;
    while (file.entry()) {
        Byte head[4];
        if (!file.read(at, head, sizeof head) || head[0] != 0xFF) {
            return std::nullopt;
        }
        if (head[1] == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const Byte marker = head[1];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) { // image data or end: no more headers
            return std::nullopt;
        }
        const std::uint16_t length = be16(head + 2);
        if (length < 2) {
            return std::nullopt;
        }
        if (marker == 0xE1 && length >= 8 + 6) {
            Byte id[6];
            if (file.read(at + 4, id, sizeof id) && same(id, std::string_view("Exif\0\0", 6))) {
                if (const std::optional<Window> tiff = file.sub(at + 10, length - 8)) {
                    if (std::optional<CaptureTime> time = read_tiff(*tiff)) {
                        return time;
                    }
                }
            }
        }
        at += 2 + std::uint64_t(length);
    }
    return std::nullopt;
}

// ---- PNG and WebP ------------------------------------------------------

std::optional<CaptureTime> read_png(const Window& file)
{
    std::uint64_t at = 8;
    while (file.entry()) {
        Byte head[8];
        if (!file.read(at, head, sizeof head)) {
            return std::nullopt;
        }
        const std::uint32_t length = be32(head);
        if (same(head + 4, "IEND")) {
            return std::nullopt;
        }
        if (same(head + 4, "eXIf")) {
            if (const std::optional<Window> data = file.sub(at + 8, length)) {
                return read_exif_block(*data);
            }
            return std::nullopt;
        }
        at += 12 + std::uint64_t(length);
    }
    return std::nullopt;
}

std::optional<CaptureTime> read_webp(const Window& file)
{
    std::uint64_t at = 12;
    while (file.entry()) {
        Byte head[8];
        if (!file.read(at, head, sizeof head)) {
            return std::nullopt;
        }
        const std::uint32_t length = le32(head + 4);
        if (same(head, "EXIF")) {
            if (const std::optional<Window> data = file.sub(at + 8, length)) {
                return read_exif_block(*data);
            }
            return std::nullopt;
        }
        at += 8 + std::uint64_t(length) + (length & 1);
    }
    return std::nullopt;
}

// ---- ISO base media (HEIF, AVIF, CR3, MP4, QuickTime) --------------------

constexpr long long SECONDS_1904_TO_1970 = 2082844800LL;

struct Box {
    std::array<Byte, 4> type{};
    Window body; // the contents after the header
};

// The boxes in a window, in order; stops at the first malformed header.
// A size of 0 runs to the end of the window.
class Boxes {
public:
    explicit Boxes(const Window& parent) : parent_(parent) {}

    std::optional<Box> next()
    {
        if (at_ >= parent_.size() || !parent_.entry()) {
            return std::nullopt;
        }
        Byte head[16];
        if (!parent_.read(at_, head, 8)) {
            return std::nullopt;
        }
        std::uint64_t size = be32(head);
        std::uint64_t header = 8;
        if (size == 1) {
            if (!parent_.read(at_ + 8, head + 8, 8)) {
                return std::nullopt;
            }
            size = be64(head + 8);
            header = 16;
        } else if (size == 0) {
            size = parent_.size() - at_;
        }
        if (size < header) {
            return std::nullopt;
        }
        const std::optional<Window> body = parent_.sub(at_ + header, size - header);
        if (!body) {
            return std::nullopt;
        }
        Box box{{}, *body};
        std::memcpy(box.type.data(), head + 4, 4);
        at_ += size;
        return box;
    }

private:
    Window parent_;
    std::uint64_t at_ = 0;
};

// Compares exactly four bytes, so type must have four characters.
bool is(const Box& box, std::string_view type)
{
    return std::memcmp(box.type.data(), type.data(), 4) == 0;
}

// Starts at the beginning of the parent on each call, so the order of the boxes does not matter,
// but every lookup spends budget on the headers it passes.
std::optional<Box> find_box(const Window& parent, std::string_view type)
{
    Boxes boxes(parent);
    while (std::optional<Box> box = boxes.next()) {
        if (is(*box, type)) {
            return box;
        }
    }
    return std::nullopt;
}

// Reads an unsigned number of 0, 4 or 8 bytes.
bool read_sized(const std::vector<Byte>& data, std::size_t& at, unsigned size, std::uint64_t& value)
{
    if (size != 0 && size != 4 && size != 8) {
        return false;
    }
    if (at + size > data.size()) {
        return false;
    }
    // Size 0 stands for a field that is left out: the value is 0 and at stays put. Other sizes,
    // such as 2, are refused above, so two-byte fields are read directly.
    value = size == 8 ? be64(data.data() + at) : size == 4 ? be32(data.data() + at) : 0;
    at += size;
    return true;
}

constexpr std::uint64_t MAX_TABLE_BYTES = 64 * 1024;

std::optional<std::vector<Byte>> contents(const Window& body)
{
    // The size comes from the file, so it is checked before that much memory is allocated.
    if (body.size() > MAX_TABLE_BYTES) {
        return std::nullopt;
    }
    std::vector<Byte> data(static_cast<std::size_t>(body.size()));
    if (!body.read(0, data.data(), data.size())) {
        return std::nullopt;
    }
    return data;
}

// The item id of the first item of type "Exif" in iinf.
std::optional<std::uint32_t> exif_item_id(const Window& iinf_body)
{
    Byte head[8];
    if (!iinf_body.read(0, head, 6)) {
        return std::nullopt;
    }
    // Four bytes of version and flags come first, then the entry count, with two bytes in version
    // 0 and four in later ones. The count is not used; the walk ends with the boxes.
    const std::uint64_t entries_at = head[0] == 0 ? 6 : 8;
    const std::optional<Window> entries =
        iinf_body.sub(entries_at, iinf_body.size() - std::min(entries_at, iinf_body.size()));
    if (!entries) {
        return std::nullopt;
    }
    Boxes boxes(*entries);
    while (std::optional<Box> infe = boxes.next()) {
        // Version 2: a 16-bit item id, version 3: 32 bits; then the
        // protection index and the item type.
        Byte info[14];
        // Entries before version 2 carry no item type, so they cannot be matched. The order
        // matters: info[0] is only valid after the read.
        if (!is(*infe, "infe") || !infe->body.read(0, info, 4) || info[0] < 2) {
            continue;
        }
        const bool wide = info[0] >= 3;
        // Id, protection index and type take 2 + 2 + 4 bytes, or 4 + 2 + 4 with a wide id.
        if (!infe->body.read(4, info + 4, wide ? 10 : 8)) {
            continue;
        }
        const std::uint32_t id = wide ? be32(info + 4) : be16(info + 4);
        if (same(info + (wide ? 10 : 8), "Exif")) {
            return id;
        }
    }
    return std::nullopt;
}

// Where an item's data lies. offset counts from the start of whatever method names; a length of 0
// means up to its end.
struct Extent {
    int method = 0; // 0: file offset, 1: inside idat
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The first extent of item in iloc.
std::optional<Extent> item_extent(const Window& iloc_body, std::uint32_t item)
{
    // Entries vary in length, so all those before the wanted one must be parsed. Loading the table
    // at once makes that a single read from the budget.
    const std::optional<std::vector<Byte>> table = contents(iloc_body);
    if (!table || table->size() < 8) {
        return std::nullopt;
    }
    const std::vector<Byte>& d = *table;
    const int version = d[0];
    if (version > 2) {
        return std::nullopt;
    }
    // Two field sizes are packed into each byte: 0x44 means four-byte offsets and four-byte
    // lengths.
    const unsigned offset_size = d[4] >> 4;
    const unsigned length_size = d[4] & 15;
    const unsigned base_size = d[5] >> 4;
    const unsigned index_size = version >= 1 ? d[5] & 15 : 0;
    std::size_t at = 6;
    std::uint64_t count = 0;
    // Only version 2 has a four-byte count. For the others size 0 reads nothing, and the two-byte
    // count is fetched below.
    if (!read_sized(d, at, version < 2 ? 0 : 4, count)) {
        return std::nullopt;
    }
    if (version < 2) {
        if (at + 2 > d.size()) {
            return std::nullopt;
        }
        count = be16(d.data() + at);
        at += 2;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t id = 0;
        if (version < 2) {
            if (at + 2 > d.size()) {
                return std::nullopt;
            }
            id = be16(d.data() + at);
            at += 2;
        } else if (!read_sized(d, at, 4, id)) {
            return std::nullopt;
        }
        Extent extent;
        if (version >= 1) {
            if (at + 2 > d.size()) {
                return std::nullopt;
            }
            extent.method = be16(d.data() + at) & 15;
            at += 2;
        }
        std::uint64_t base = 0;
        if (at + 2 > d.size()) {
            return std::nullopt;
        }
        at += 2; // data reference index
        if (!read_sized(d, at, base_size, base) || at + 2 > d.size()) {
            return std::nullopt;
        }
        const std::uint16_t extents = be16(d.data() + at);
        at += 2;
        for (std::uint16_t e = 0; e < extents; ++e) {
            std::uint64_t index = 0;
            std::uint64_t offset = 0;
            std::uint64_t length = 0;
            // The values of other items are read as well, because at must pass over them to reach
            // the next entry. The index itself is not used.
            if ((index_size != 0 && !read_sized(d, at, index_size, index)) ||
                !read_sized(d, at, offset_size, offset) || !read_sized(d, at, length_size, length)) {
                return std::nullopt;
            }
            if (id == item && e == 0) {
                // Both numbers come from the file and may be 64 bits wide, so the sum is checked
                // before it is formed.
                if (offset > UINT64_MAX - base) {
                    return std::nullopt;
                }
                extent.offset = base + offset;
                extent.length = length;
                return extent;
            }
        }
    }
    return std::nullopt;
}

// HEIF's Exif item: a 4-byte offset to the TIFF header, then the EXIF data.
std::optional<CaptureTime> read_exif_item(const Window& item)
{
    Byte head[4];
    if (!item.read(0, head, sizeof head)) {
        return std::nullopt;
    }
    // The offset counts from after its own four bytes. A value of 6 gives 10, just past an "Exif"
    // prefix with its two zeros.
    const std::uint64_t skip = 4 + std::uint64_t(be32(head));
    if (const std::optional<Window> tiff = item.sub(skip, item.size() - std::min(skip, item.size()))) {
        if (std::optional<CaptureTime> time = read_tiff(*tiff)) {
            return time;
        }
    }
    // Some writers count the offset differently: try the EXIF data as it comes.
    if (const std::optional<Window> rest =
            item.sub(4, item.size() - std::min<std::uint64_t>(4, item.size()))) {
        // This takes the data from byte 4, and read_exif_block removes the prefix if there is one.
        return read_exif_block(*rest);
    }
    return std::nullopt;
}

// iinf tells which item is the EXIF data, iloc where that item lies. If either is missing or does
// not know the item, there is no time.
std::optional<CaptureTime> read_heif_meta(const Window& file, const Window& meta_body)
{
    // Four bytes of version and flags come before the child boxes of meta.
    const std::optional<Window> children =
        meta_body.sub(4, meta_body.size() - std::min<std::uint64_t>(4, meta_body.size()));
    if (!children) {
        return std::nullopt;
    }
    const std::optional<Box> iinf = find_box(*children, "iinf");
    const std::optional<Box> iloc = find_box(*children, "iloc");
    if (!iinf || !iloc) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> id = exif_item_id(iinf->body);
    if (!id) {
        return std::nullopt;
    }
    const std::optional<Extent> extent = item_extent(iloc->body, *id);
    if (!extent) {
        return std::nullopt;
    }
    // Offsets count from the start of the file for method 0 and from the start of the idat
    // contents for method 1, so the extent is applied to the matching window.
    Window where = file;
    if (extent->method == 1) {
        const std::optional<Box> idat = find_box(*children, "idat");
        if (!idat) {
            return std::nullopt;
        }
        where = idat->body;
    } else if (extent->method != 0) {
        return std::nullopt;
    }
    const std::uint64_t length =
        extent->length != 0 ? extent->length : where.size() - std::min(extent->offset, where.size());
    if (const std::optional<Window> item = where.sub(extent->offset, length)) {
        return read_exif_item(*item);
    }
    return std::nullopt;
}

// CR3 keeps its EXIF in a Canon box of the movie: CMT2 holds the Exif IFD.
constexpr Byte CANON_UUID[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                 0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

std::optional<CaptureTime> read_canon_uuid(const Window& body)
{
    Byte uuid[16];
    if (!body.read(0, uuid, sizeof uuid) || std::memcmp(uuid, CANON_UUID, sizeof uuid) != 0) {
        return std::nullopt;
    }
    // Cannot wrap, since 16 bytes have just been read from the body.
    const std::optional<Window> children = body.sub(16, body.size() - 16);
    if (!children) {
        return std::nullopt;
    }
    // Each of these boxes holds a complete TIFF block. The dates in CMT2 stand directly in its
    // first directory, which works because read_ifd looks for date tags in every directory it
    // visits.
    for (const char* name : {"CMT2", "CMT1"}) {
        if (const std::optional<Box> cmt = find_box(*children, name)) {
            if (std::optional<CaptureTime> time = read_tiff(cmt->body)) {
                return time;
            }
        }
    }
    return std::nullopt;
}

std::optional<CaptureTime> read_movie_header(const Window& mvhd_body)
{
    Byte head[12];
    if (!mvhd_body.read(0, head, 4)) {
        return std::nullopt;
    }
    std::uint64_t created = 0;
    if (head[0] == 1) {
        if (!mvhd_body.read(4, head + 4, 8)) {
            return std::nullopt;
        }
        created = be64(head + 4);
    } else if (head[0] == 0) {
        if (!mvhd_body.read(4, head + 4, 4)) {
            return std::nullopt;
        }
        created = be32(head + 4);
    } else {
        return std::nullopt;
    }
    // Zero means unset; anything before 1970 is a camera without a clock.
    constexpr std::uint64_t YEAR_10000 = 253402300800ULL + SECONDS_1904_TO_1970;
    if (created <= std::uint64_t(SECONDS_1904_TO_1970) || created >= YEAR_10000) {
        return std::nullopt;
    }
    return CaptureTime{utc_clock(static_cast<long long>(created) - SECONDS_1904_TO_1970), 0, true};
}

// "YYYY-MM-DDTHH:MM:SS" with an optional offset: "Z", "+HH:MM" or "+HHMM".
std::optional<CaptureTime> parse_iso_clock(std::string_view text)
{
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    CaptureClock c{digits(text, 0, 4),  digits(text, 5, 2),  digits(text, 8, 2),
                   digits(text, 11, 2), digits(text, 14, 2), digits(text, 17, 2)};
    if (c.year < 0 || c.month < 0 || c.day < 0 || c.hour < 0 || c.minute < 0 || c.second < 0 ||
        !valid_clock(c)) {
        return std::nullopt;
    }
    CaptureTime time{c, std::nullopt};
    std::string_view rest = text.substr(19);
    if (!rest.empty() && rest[0] == '.') {
        const std::size_t end = rest.find_first_not_of("0123456789", 1);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (!rest.empty() && rest[0] == 'Z') {
        time.utc_offset_minutes = 0;
    } else if (rest.size() == 5 && (rest[0] == '+' || rest[0] == '-')) {
        const std::string with_colon = std::string(rest.substr(0, 3)) + ":" + std::string(rest.substr(3));
        time.utc_offset_minutes = parse_exif_offset(with_colon);
    } else if (!rest.empty()) {
        time.utc_offset_minutes = parse_exif_offset(rest);
    }
    return time;
}

constexpr std::string_view APPLE_CREATION_DATE = "com.apple.quicktime.creationdate";
constexpr std::uint32_t MAX_KEYS = 256;
constexpr std::uint64_t MAX_KEY_VALUE = 64;

// The creation date of the movie's metadata keys (moov/meta with keys and
// ilst): the local time where it was taken, with its offset.
std::optional<CaptureTime> read_movie_keys(const Window& meta_body)
{
    // QuickTime's meta holds boxes straight away, MP4's begins with a
    // version and flags.
    Window children = meta_body;
    Byte first[8];
    if (meta_body.read(0, first, sizeof first) && !same(first + 4, "hdlr")) {
        if (const std::optional<Window> after = meta_body.sub(4, meta_body.size() - 4)) {
            children = *after;
        }
    }
    const std::optional<Box> keys = find_box(children, "keys");
    const std::optional<Box> ilst = find_box(children, "ilst");
    if (!keys || !ilst) {
        return std::nullopt;
    }
    Byte head[8];
    if (!keys->body.read(0, head, sizeof head)) {
        return std::nullopt;
    }
    const std::uint32_t count = std::min(be32(head + 4), MAX_KEYS);
    std::uint32_t wanted = 0;
    std::uint64_t at = 8;
    for (std::uint32_t index = 1; index <= count && keys->body.entry(); ++index) {
        Byte entry[8];
        if (!keys->body.read(at, entry, sizeof entry)) {
            return std::nullopt;
        }
        const std::uint32_t size = be32(entry);
        if (size < 8) {
            return std::nullopt;
        }
        if (size - 8 == APPLE_CREATION_DATE.size()) {
            char name[APPLE_CREATION_DATE.size()];
            if (keys->body.read(at + 8, reinterpret_cast<Byte*>(name), sizeof name) &&
                std::string_view(name, sizeof name) == APPLE_CREATION_DATE) {
                wanted = index;
                break;
            }
        }
        at += size;
    }
    if (wanted == 0) {
        return std::nullopt;
    }
    Boxes items(ilst->body);
    while (std::optional<Box> item = items.next()) {
        if (be32(item->type.data()) != wanted) {
            continue;
        }
        const std::optional<Box> data = find_box(item->body, "data");
        // type (4 bytes, 1 for UTF-8), locale (4 bytes), then the text.
        if (!data || data->body.size() < 8 || data->body.size() - 8 > MAX_KEY_VALUE) {
            return std::nullopt;
        }
        char text[MAX_KEY_VALUE];
        const auto length = static_cast<std::size_t>(data->body.size() - 8);
        if (!data->body.read(8, reinterpret_cast<Byte*>(text), length)) {
            return std::nullopt;
        }
        return parse_iso_clock(std::string_view(text, length));
    }
    return std::nullopt;
}

std::optional<CaptureTime> read_movie(const Window& moov_body)
{
    std::optional<CaptureTime> movie;
    std::optional<CaptureTime> keyed;
    Boxes boxes(moov_body);
    while (std::optional<Box> box = boxes.next()) {
        if (is(*box, "uuid")) {
            if (std::optional<CaptureTime> time = read_canon_uuid(box->body)) {
                return time;
            }
        } else if (is(*box, "mvhd") && !movie) {
            movie = read_movie_header(box->body);
        } else if (is(*box, "meta") && !keyed) {
            keyed = read_movie_keys(box->body);
        }
    }
    // The creation date key is what the camera showed; the header is UTC.
    return keyed ? keyed : movie;
}

std::optional<CaptureTime> read_iso_media(const Window& file)
{
    std::optional<Window> meta;
    std::optional<Window> moov;
    Boxes boxes(file);
    // Only headers are read on the way, so a large block of media data before moov costs no more
    // than a small one.
    while (std::optional<Box> box = boxes.next()) {
        if (is(*box, "meta") && !meta) {
            meta = box->body;
        } else if (is(*box, "moov") && !moov) {
            moov = box->body;
        }
        if (meta && moov) {
            break;
        }
    }
    if (meta) {
        // A meta box without a usable EXIF item is no failure; the movie header is tried next.
        if (std::optional<CaptureTime> time = read_heif_meta(file, *meta)) {
            return time;
        }
    }
    if (moov) {
        return read_movie(*moov);
    }
    return std::nullopt;
}

// ---- Recognising the container -----------------------------------------

bool starts_iso_media(const Byte* head)
{
    // Files need not start with "ftyp": older QuickTime files may begin with one of the others.
    static constexpr std::string_view FIRST_BOXES[] = {"ftyp", "moov", "mdat", "wide",
                                                       "free", "skip", "pnot"};
    return std::any_of(std::begin(FIRST_BOXES), std::end(FIRST_BOXES),
                       [&](std::string_view type) { return same(head + 4, type); });
}

// The containers read from their start need not know the file's size: a
// length beyond the end makes a read come up short, which fails it. Only
// ISO base media asks for it (a box of size 0 runs to the end of the file).
constexpr std::uint64_t OPEN_ENDED = std::uint64_t(1) << 62;

std::optional<CaptureTime> read_any(Budget& budget)
{
    const Window file(budget, 0, OPEN_ENDED);
    Byte head[12];
    // The WebP signature reaches furthest, to byte 12. A shorter file is not looked at further.
    if (!file.read(0, head, sizeof head)) {
        return std::nullopt;
    }
    if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return read_jpeg(file);
    }
    // Two letters alone prove little; TiffReader checks the number after them.
    if (same(head, "II") || same(head, "MM")) {
        return read_tiff(file);
    }
    if (same(head, "\x89PNG\r\n\x1a\n")) {
        return read_png(file);
    }
    if (same(head, "RIFF") && same(head + 8, "WEBP")) {
        return read_webp(file);
    }
    if (starts_iso_media(head)) {
        return read_iso_media(Window(budget, 0, budget.size()));
    }
    return std::nullopt;
}

// Refers to the caller's bytes without copying them, so they must outlive it.
class MemorySource final : public ByteSource {
public:
    MemorySource(const Byte* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, Byte* out, std::size_t count) override
    {
        // Also keeps size_ - offset below from wrapping.
        if (offset >= size_) {
            return 0;
        }
        const std::size_t n = std::min<std::uint64_t>(count, size_ - offset);
        std::memcpy(out, data_ + offset, n);
        return n;
    }

private:
    const Byte* data_;
    std::size_t size_;
};

#if !defined(_WIN32) && defined(RWF_NOWAIT)
// Reads on this thread that had to wait for the disk, and whether the
// system tells (a read that would wait fails instead).
thread_local std::uint64_t disk_reads = 0;
// Turned off at the first sign that the system or file system lacks such reads, and not turned on
// again in this thread.
thread_local bool nowait_works = true;
#endif

// A file read with positioned reads, in the blocks the budget asks for.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const NativeString& path)
    {
#ifdef _WIN32
        handle_ = CreateFileW(long_path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        // Not blocking on a pipe that took the file's place.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) {
            // A few small reads here and there: read-ahead would only add.
            posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
        }
#endif
    }
    ~FileSource() override
    {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
#else
        if (fd_ >= 0) {
            ::close(fd_);
        }
#endif
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Asked of the system only when a reader needs it and the first read
    // did not already reach the end.
    std::uint64_t size() const override
    {
        if (!size_) {
            size_ = system_size();
        }
        return *size_;
    }
    std::uint64_t bytes_read() const
    {
        // Counts what came from the system; requests answered from head_ or block_data_ add
        // nothing.
        return bytes_read_;
    }

    std::size_t read_at(std::uint64_t offset, Byte* out, std::size_t count) override
    {
        const std::size_t got = raw_read(offset, out, count);
        // A first read that came up short has met the end: no need to ask
        // the system for the size.
        if (offset == 0 && got < count && !size_) {
            size_ = got;
        }
        return got;
    }

private:
    std::uint64_t system_size() const
    {
#ifdef _WIN32
        LARGE_INTEGER size;
        if (handle_ != INVALID_HANDLE_VALUE && GetFileSizeEx(handle_, &size)) {
            return static_cast<std::uint64_t>(size.QuadPart);
        }
#else
        struct stat st {};
        // Pipes and devices have no meaningful size and count as 0, which leaves ISO media without
        // a single box.
        if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
            return static_cast<std::uint64_t>(st.st_size);
        }
#endif
        return 0;
    }

    std::size_t raw_read(std::uint64_t offset, Byte* out, std::size_t count)
    {
        std::size_t done = 0;
#ifdef _WIN32
        const bool open = handle_ != INVALID_HANDLE_VALUE;
#else
        const bool open = fd_ >= 0;
#endif
        while (done < count && open) {
#ifdef _WIN32
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset + done);
            at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
            DWORD got = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1 << 30));
            if (!ReadFile(handle_, out + done, want, &got, &at) || got == 0) {
                break;
            }
#else
            const ssize_t got = read_once(out + done, count - done, offset + done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
#endif
            done += static_cast<std::size_t>(got);
        }
        bytes_read_ += done;
        return done;
    }

#ifndef _WIN32
    // One read; first without waiting for the disk where the system can,
    // so that a read the page cache cannot serve is counted.
    ssize_t read_once(Byte* out, std::size_t count, std::uint64_t offset)
    {
#ifdef RWF_NOWAIT
        if (nowait_works) {
            iovec part{out, count};
            const ssize_t got = preadv2(fd_, &part, 1, static_cast<off_t>(offset), RWF_NOWAIT);
            if (got >= 0) {
                return got;
            }
            if (errno == EAGAIN) {
                ++disk_reads;
            } else if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
                nowait_works = false;
            } else {
                return got;
            }
        }
#endif
        return ::pread(fd_, out, count, static_cast<off_t>(offset));
    }
#endif

#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    mutable std::optional<std::uint64_t> size_;
    std::uint64_t bytes_read_ = 0;
};

} // namespace

std::optional<std::uint64_t> disk_reads_on_this_thread()
{
#if !defined(_WIN32) && defined(RWF_NOWAIT)
    // The count runs on for the life of the thread, so the reads of one task are the difference
    // between two calls. Once the system has refused such reads there is no count to give.
    if (nowait_works) {
        return disk_reads;
    }
#endif
    return std::nullopt;
}

// The reverse of utc_clock, for a valid clock already in UTC. 1 March 2000 gives era 5 and doe 0,
// so 730485 - 719468 = 11017 days, or 951868800 seconds at midnight.
long long seconds_since_epoch(const CaptureClock& utc)
{
    // Civil date to days (Howard Hinnant's algorithm).
    const long long y = utc.year - (utc.month <= 2 ? 1 : 0);
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long mp = utc.month > 2 ? utc.month - 3 : utc.month + 9;
    // The fraction gives the days before the month, counted from March: April has mp 1, and (153 +
    // 2) / 5 = 31.
    const long long doy = (153 * mp + 2) / 5 + utc.day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097 + doe - 719468;
    return days * 86400 + utc.hour * 3600LL + utc.minute * 60LL + utc.second;
}

std::optional<CaptureTime> read_capture_time(ByteSource& source)
{
    // Catches everything, including failed allocations and whatever the source throws, so callers
    // need to handle only a missing time.
    try {
        Budget budget(source);
        return read_any(budget);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<CaptureTime> detail::read_container(Container container, ByteSource& source)
{
    try {
        Budget budget(source);
        // Uses the true size for every container, unlike read_any, and does not compare signatures
        // first: the caller's choice of container decides.
        const Window file(budget, 0, budget.size());
        switch (container) {
        case Container::jpeg: return read_jpeg(file);
        case Container::tiff: return read_tiff(file);
        case Container::png: return read_png(file);
        case Container::webp: return read_webp(file);
        case Container::iso_media: return read_iso_media(file);
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<CaptureTime> read_capture_time(const unsigned char* data, std::size_t size)
{
    MemorySource source(data, size);
    return read_capture_time(source);
}

std::optional<CaptureTime> read_capture_time(const NativeString& path, std::uint64_t* bytes_read)
{
    try {
        FileSource source(path);
        std::optional<CaptureTime> time = read_capture_time(source);
        // Filled in whether or not a time was found; a null pointer means the caller does not want
        // the number.
        if (bytes_read != nullptr) {
            *bytes_read = source.bytes_read();
        }
        return time;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace quillow::sorting
