#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "recording_window.h"
#include "sorting/capture_time.h"
#include "sorting/file_date.h"
#include "sorting/native_text.h"
#include "sorting/paths.h"
#include "sorting/placement.h"
#include "sorting/sorter.h"

namespace quillow::sorting {
namespace {

namespace fs = std::filesystem;
using testing::RecordingWindow;
using testing::TempFolder;
using testing::text_of;
using Bytes = std::vector<unsigned char>;

// The sample files of fixtures/ (made by fixtures/make-fixtures.sh),
// compiled in.
const std::map<std::string, Bytes>& fixtures()
{
    // Built on the first call and shared by all tests from then on.
    static const std::map<std::string, Bytes> all = {
#include "capture_fixtures.inc"
    };
    return all;
}

// Returns a copy, so a test may damage its bytes without touching the shared sample. An unknown
// name throws from at().
Bytes fixture(const std::string& name)
{
    return fixtures().at(name);
}

// Sets the time zone for the process. The same TZ form serves the C
// libraries of Linux and Windows: "QST-3" is three hours ahead of UTC.
class TimeZone {
public:
    // Only one zone holds for the whole process at a time, so nested objects must end in reverse
    // order, as scopes make them do.
    explicit TimeZone(const char* zone)
    {
        // The text belongs to the environment and may go away when TZ is set, hence the copy in
        // old_ before the call to set. had_ tells an unset TZ from an empty one, since the two are
        // restored differently.
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        set(zone);
    }
    ~TimeZone()
    {
        if (had_) {
            set(old_.c_str());
        } else {
#ifdef _WIN32
            _putenv_s("TZ", "");
            _tzset();
#else
            unsetenv("TZ");
            tzset();
#endif
        }
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    static void set(const char* zone)
    {
#ifdef _WIN32
        _putenv_s("TZ", zone);
        _tzset();
#else
        setenv("TZ", zone, 1);
        // The C library takes up the changed variable here; setting TZ alone need not reach later
        // conversions to local time.
        tzset();
#endif
    }
    bool had_ = false;
    std::string old_;
};

// Modification time of every sample: 2000-01-02 03:04:05 UTC.
constexpr long long MODIFIED = 946782245;
// MODIFIED as shown() prints it, which holds only while the zone is UTC.
const char* const MODIFIED_TEXT = "2000-01-02 03:04";

void set_modified(const fs::path& path, long long seconds)
{
    const auto when = std::chrono::sys_seconds(std::chrono::seconds(seconds));
    // File times have a clock of their own, whose epoch need not be 1970, so the Unix seconds are
    // converted rather than stored as they are.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// Writes into a folder that must exist already: for "in/photo.jpg" the caller makes "in" first.
fs::path write_sample(const TempFolder& folder, const std::string& name, const Bytes& bytes)
{
    const fs::path path = folder / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The file must be closed before its time is set, or the late write of buffered bytes would
    // replace that time with the present.
    out.close();
    set_modified(path, MODIFIED);
    return path;
}

// Turns a result into one text that tests can compare. Seconds are left out, and a result without
// a time shows its failure, so a mismatch explains itself in the test's output.
std::string shown(const FileDateResult& result)
{
    if (!result.time) {
        return "none: " + result.failure;
    }
    char text[64];
    const LocalTime& t = *result.time;
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return text;
}

// ---- Byte surgery on the samples ---------------------------------------

std::size_t find(const Bytes& bytes, std::string_view text, std::size_t from = 0)
{
    // The end is tested by adding, not by subtracting: with unsigned sizes, bytes.size() -
    // text.size() would wrap to a huge number for a sample shorter than the text.
    for (std::size_t i = from; i + text.size() <= bytes.size(); ++i) {
        if (std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
            return i;
        }
    }
    ADD_FAILURE() << "no " << text << " in the sample";
    return 0;
}

// Overwrites four bytes, highest first: 0x7FFFFFF0 is stored as 7F FF FF F0. The caller makes sure
// that four bytes exist at that place.
void put_be32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (24 - 8 * i));
    }
}

// The same with the lowest byte first: 0x7FFFFFF0 is stored as F0 FF FF 7F.
void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The EXIF structure inside a sample: where its TIFF header starts and in
// which byte order it is written.
struct Tiff {
    // A reference, so every put changes the caller's sample in place; the sample must outlive this
    // object.
    Bytes& bytes;
    std::size_t start;
    bool little;

    // Members are set in the order they are declared, so start is known when little is worked out
    // from it. The size test covers a sample without a header, where start is the size itself.
    explicit Tiff(Bytes& b) : bytes(b), start(first_header(b)), little(start < b.size() && b[start] == 'I') {}

    // Looks for the byte order mark followed by 42 in that same order, wherever the container has
    // put it: at byte 0 in a plain TIFF, further in for a JPEG or PNG.
    static std::size_t first_header(const Bytes& b)
    {
        for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
            if ((b[i] == 'M' && b[i + 1] == 'M' && b[i + 2] == 0 && b[i + 3] == 42) ||
                (b[i] == 'I' && b[i + 1] == 'I' && b[i + 2] == 42 && b[i + 3] == 0)) {
                return i;
            }
        }
        ADD_FAILURE() << "no TIFF header in the sample";
        return b.size();
    }

    // Reads size bytes at an offset counted from the TIFF header, taking the highest byte first in
    // either order. In a little-endian sample the bytes 69 87 are taken as 87, then 69, and give
    // 0x8769. An offset outside the sample throws from at().
    std::uint32_t get(std::size_t at, int size) const
    {
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            const std::uint32_t byte =
                bytes.at(start + at + static_cast<std::size_t>(little ? size - 1 - i : i));
            value = (value << 8) | byte;
        }
        return value;
    }

    void put16(std::size_t at, std::uint16_t value)
    {
        // The high byte goes second in a little-endian sample and first in a big-endian one.
        bytes.at(start + at + (little ? 1 : 0)) = static_cast<unsigned char>(value >> 8);
        bytes.at(start + at + (little ? 0 : 1)) = static_cast<unsigned char>(value);
    }

    void put32(std::size_t at, std::uint32_t value)
    {
        little ? put_le32(bytes, start + at, value) : put_be32(bytes, start + at, value);
    }

    // The header is two bytes of order, two of magic and then, at offset 4, the offset of the
    // first IFD.
    std::uint32_t ifd0() const { return get(4, 4); }

    // The offset (from the TIFF header) of the entry of tag in the IFD at ifd.
    std::size_t entry(std::uint32_t ifd, std::uint16_t tag) const
    {
        const std::uint32_t count = get(ifd, 2);
        for (std::uint32_t i = 0; i < count; ++i) {
            // An IFD is a two-byte count followed by entries of 12 bytes, so in an IFD at 8 the
            // second entry is at 8 + 2 + 12 = 22.
            const std::size_t at = ifd + 2 + i * 12;
            if (get(at, 2) == tag) {
                return at;
            }
        }
        ADD_FAILURE() << "no tag " << tag;
        return 0;
    }

    // An entry is tag (2 bytes), type (2), count (4) and value (4), so the value is 8 bytes in.
    // For tag 0x8769 it is the offset of the Exif IFD.
    std::uint32_t exif_ifd() const { return get(entry(ifd0(), 0x8769) + 8, 4); }
    // Where the offset of the next IFD is stored, right after the last entry: 8 + 2 + 12 = 22 for
    // an IFD at 8 with one entry.
    std::size_t next_of(std::uint32_t ifd) const { return ifd + 2 + get(ifd, 2) * 12; }
};

using Damage = std::function<void(Bytes&)>;

Damage truncate_to(std::size_t size)
{
    // The smaller size is taken because resize would otherwise lengthen a short sample with zeros.
    return [size](Bytes& b) { b.resize(std::min(size, b.size())); };
}

// The Exif IFD pointer of IFD0 pointed past the end of the file.
void exif_pointer_past_end(Bytes& b)
{
    Tiff tiff(b);
    // Only the four value bytes change; the entry still looks like a proper pointer until it is
    // followed.
    tiff.put32(tiff.entry(tiff.ifd0(), 0x8769) + 8, 0x7FFFFFF0);
}

// The IFDs in a loop, with no date left: the date entry of the Exif IFD
// becomes a pointer back to IFD0, and each IFD's next IFD is the other.
void ifd_loop(Bytes& b)
{
    Tiff tiff(b);
    const std::uint32_t ifd0 = tiff.ifd0();
    const std::uint32_t exif = tiff.exif_ifd();
    // All offsets are looked up before the first write, since the next line removes the tag by
    // which this entry is found.
    const std::size_t date = tiff.entry(exif, 0x9003);
    // Tag and value change while the entry keeps its type and count. The result offers two ways
    // round: through the pointer entry and through the next-IFD links.
    tiff.put16(date, 0x8769);
    tiff.put32(date + 8, ifd0);
    tiff.put32(tiff.next_of(ifd0), exif);
    tiff.put32(tiff.next_of(exif), ifd0);
}

// The date text's offset pointed past the end.
void date_value_past_end(Bytes& b)
{
    Tiff tiff(b);
    // So close to the top of 32 bits that adding the length of a 20-byte date text passes it:
    // 0xFFFFFFF0 + 20 would come out as 4 in 32-bit arithmetic, which is inside the file.
    tiff.put32(tiff.entry(tiff.exif_ifd(), 0x9003) + 8, 0xFFFFFFF0);
}

Damage box_size(std::string_view type, std::uint32_t size)
{
    // A box starts with its size, then its type, so the size is the four bytes before the name.
    // The view in type is kept by the lambda and must outlive it, which string literals do.
    return [type, size](Bytes& b) { put_be32(b, find(b, type) - 4, size); };
}

// A JPEG segment length (of APP1) beyond the end of the file.
void segment_past_end(Bytes& b)
{
    // The segment is a two-byte marker, a two-byte length and then "Exif", so the marker is 4
    // bytes before the text. The length becomes 0xFFF0, or 65520.
    const std::size_t app1 = find(b, "Exif") - 4;
    b[app1 + 2] = 0xFF;
    b[app1 + 3] = 0xF0;
}

// A chunk length (PNG big-endian, WebP little-endian) beyond the end.
void png_chunk_past_end(Bytes& b)
{
    // PNG writes a chunk's length before its type.
    put_be32(b, find(b, "eXIf") - 4, 0x7FFFFFF0);
}
void webp_chunk_past_end(Bytes& b)
{
    // WebP writes the length after the type, and in little-endian order.
    put_le32(b, find(b, "EXIF") + 4, 0x7FFFFFF0);
}

// The movie header's creation time (version 0): seconds since 1904.
Damage movie_created(std::uint32_t seconds)
{
    // After the type come four bytes of version and flags, so the creation time is 8 bytes past
    // the start of "mvhd".
    return [seconds](Bytes& b) { put_be32(b, find(b, "mvhd") + 8, seconds); };
}

// The magic of a little-endian TIFF replaced by that of a raw format.
Damage raw_magic(unsigned char first, unsigned char second)
{
    return [first, second](Bytes& b) {
        // The two magic bytes are replaced only in a little-endian sample; for another the check
        // fails and the lambda returns with the bytes unchanged.
        ASSERT_EQ(b.at(0), 'I');
        b[2] = first;
        b[3] = second;
    };
}

// ---- Hand-built samples --------------------------------------------------

void append(Bytes& bytes, std::string_view text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

void append_be32(Bytes& bytes, std::uint32_t value)
{
    bytes.resize(bytes.size() + 4);
    put_be32(bytes, bytes.size() - 4, value);
}

// Wraps a body in a box, whose size counts its own 8 bytes of size and type: the 14 bytes of the
// CMT1 body below give a box of size 22. The result can itself be the body of another box, which
// is how nesting is built.
Bytes box(std::string_view type, const Bytes& body)
{
    Bytes out;
    append_be32(out, static_cast<std::uint32_t>(body.size() + 8));
    append(out, type);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A big-endian TIFF whose first IFD is an Exif IFD with a date, as CR3
// keeps it in its CMT2 box.
Bytes exif_ifd_tiff(std::string_view date)
{
    Bytes t;
    // The lengths of these views are given because the literals hold zero bytes, at which a plain
    // C string would end. After these 10 bytes come an entry of 12 and a next-IFD offset of 4, so
    // the text starts at 26.
    append(t, std::string_view("MM\0*\0\0\0\x08\0\x01", 10));
    append(t, std::string_view("\x90\x03\0\x02\0\0\0\x14", 8)); // DateTimeOriginal, ASCII, 20
    append_be32(t, 26);                                         // its text after the IFD
    append_be32(t, 0);                                          // no next IFD
    // The date must have 19 characters, as "2018:12:31 22:00:00" does; with the zero after it that
    // makes the 20 the entry declares.
    append(t, date);
    t.push_back(0);
    return t;
}

// Builds the least that is needed for a date: a ftyp box, then a moov box holding a uuid box with
// the two CMT boxes. The date is in CMT2 alone.
Bytes cr3(std::string_view date)
{
    Bytes ftyp;
    append(ftyp, "crx ");
    append_be32(ftyp, 1);
    append(ftyp, "crx isom");
    // These 16 bytes stand at the head of the uuid box's body, and the nested boxes have to follow
    // them.
    Bytes uuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                  0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    // CMT1 holds IFD0, here without entries.
    const Bytes cmt1 = box("CMT1", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0});
    const Bytes cmt2 = box("CMT2", exif_ifd_tiff(date));
    uuid.insert(uuid.end(), cmt1.begin(), cmt1.end());
    uuid.insert(uuid.end(), cmt2.begin(), cmt2.end());
    Bytes out = box("ftyp", ftyp);
    const Bytes moov = box("moov", box("uuid", uuid));
    out.insert(out.end(), moov.begin(), moov.end());
    return out;
}

Bytes text_bytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// ---- The table -----------------------------------------------------------

struct Case {
    // Names the case in the trace of a failure.
    const char* what;
    Bytes bytes;
    const char* name; // the file's name
    // Applied to the bytes before they are written; empty for a sample used as it is.
    Damage damage;
    const char* expected; // local time, UTC
    DateOrigin origin;
};

const char* const TAKEN = "2021-07-04 10:20"; // 10:20:30 at +02:00, as the camera showed it
// The movie samples' creation time, which is kept in UTC and so reads the same in the UTC zone.
const char* const MOVIE = "2020-01-31 23:30";

// Builds a new table on each call, so the caller may damage the bytes in it. Rows with a
// misleading or absent extension show that the content decides the format, not the name. Where a
// length is too large but the EXIF itself is whole, the date is still expected; where the data is
// cut or a needed offset leads outside, the modification time is.
std::vector<Case> cases()
{
    const DateOrigin taken = DateOrigin::taken;
    // Also expected for movie times of no use: zero, and 86400, which counted from 1904 is 2
    // January 1904 and so lies before 1970. A moov size of 3 falls back as well, being less than
    // the 8 bytes of the box's own header.
    const DateOrigin fallback = DateOrigin::modified_fallback;
    return {
        // JPEG (APP1)
        {"jpeg with date and offset", fixture("taken.jpg"), "a.jpg", {}, TAKEN, taken},
        {"jpeg with CreateDate only, no offset",
         fixture("create-date.jpg"),
         "a.jpg",
         {},
         "2019-02-03 04:05",
         taken},
        {"jpeg with EXIF but no date", fixture("no-date.jpg"), "a.jpg", {}, MODIFIED_TEXT, fallback},
        {"jpeg named png", fixture("taken.jpg"), "a.png", {}, TAKEN, taken},
        {"jpeg without extension", fixture("taken.jpg"), "a", {}, TAKEN, taken},
        {"jpeg truncated in its EXIF", fixture("taken.jpg"), "a.jpg", truncate_to(60), MODIFIED_TEXT,
         fallback},
        {"jpeg Exif IFD past the end", fixture("taken.jpg"), "a.jpg", exif_pointer_past_end, MODIFIED_TEXT,
         fallback},
        {"jpeg date text past the end", fixture("taken.jpg"), "a.jpg", date_value_past_end, MODIFIED_TEXT,
         fallback},
        {"jpeg IFDs in a loop", fixture("taken.jpg"), "a.jpg", ifd_loop, MODIFIED_TEXT, fallback},
        {"jpeg APP1 longer than the file, the EXIF in it whole", fixture("taken.jpg"), "a.jpg",
         segment_past_end, TAKEN, taken},
        {"text named jpg", text_bytes("not a picture at all"), "a.jpg", {}, MODIFIED_TEXT, fallback},
        {"empty file", {}, "a.jpg", {}, MODIFIED_TEXT, fallback},
        // TIFF and the raw formats built on it
        {"tiff with date", fixture("taken.tif"), "a.tif", {}, TAKEN, taken},
        {"tiff without date", fixture("no-date.tif"), "a.tif", {}, MODIFIED_TEXT, fallback},
        {"tiff as ORF", fixture("taken.tif"), "a.orf", raw_magic('R', 'O'), TAKEN, taken},
        {"tiff as RW2", fixture("taken.tif"), "a.rw2", raw_magic('U', 0), TAKEN, taken},
        {"tiff truncated", fixture("taken.tif"), "a.tif", truncate_to(200), MODIFIED_TEXT, fallback},
        {"tiff IFDs in a loop", fixture("taken.tif"), "a.tif", ifd_loop, MODIFIED_TEXT, fallback},
        {"tiff Exif IFD past the end", fixture("taken.tif"), "a.nef", exif_pointer_past_end, MODIFIED_TEXT,
         fallback},
        // PNG (eXIf) and WebP (EXIF)
        {"png with date", fixture("taken.png"), "a.png", {}, TAKEN, taken},
        {"png without EXIF", fixture("no-date.png"), "a.png", {}, MODIFIED_TEXT, fallback},
        {"png eXIf longer than the file, the EXIF in it whole", fixture("taken.png"), "a.png",
         png_chunk_past_end, TAKEN, taken},
        {"png IFDs in a loop", fixture("taken.png"), "a.png", ifd_loop, MODIFIED_TEXT, fallback},
        {"webp with date", fixture("taken.webp"), "a.webp", {}, TAKEN, taken},
        {"webp without EXIF", fixture("no-date.webp"), "a.webp", {}, MODIFIED_TEXT, fallback},
        {"webp EXIF longer than the file, the EXIF in it whole", fixture("taken.webp"), "a.webp",
         webp_chunk_past_end, TAKEN, taken},
        // HEIF (the Exif item) and CR3 (CMT boxes)
        {"heic with date", fixture("taken.heic"), "a.heic", {}, TAKEN, taken},
        {"heic without EXIF", fixture("no-date.heic"), "a.heic", {}, MODIFIED_TEXT, fallback},
        {"heic meta box larger than the file", fixture("taken.heic"), "a.heic", box_size("meta", 0x7FFFFFF0),
         MODIFIED_TEXT, fallback},
        {"heic iloc box of size 0 (to the end)", fixture("taken.heic"), "a.heic", box_size("iloc", 0),
         MODIFIED_TEXT, fallback},
        {"heic truncated", fixture("taken.heic"), "a.heic", truncate_to(300), MODIFIED_TEXT, fallback},
        {"heic IFDs in a loop", fixture("taken.heic"), "a.heic", ifd_loop, MODIFIED_TEXT, fallback},
        {"cr3 with date", cr3("2018:12:31 22:00:00"), "a.cr3", {}, "2018-12-31 22:00", taken},
        {"cr3 with a blank date", cr3("                   "), "a.cr3", {}, MODIFIED_TEXT, fallback},
        // QuickTime and MP4: the movie header, in UTC
        {"mp4 with creation time", fixture("taken.mp4"), "a.mp4", {}, MOVIE, taken},
        {"mov with creation time", fixture("taken.mov"), "a.mov", {}, MOVIE, taken},
        {"3gp with creation time", fixture("taken.3gp"), "a.3gp", {}, MOVIE, taken},
        {"mp4 creation time zero", fixture("no-date.mp4"), "a.mp4", {}, MODIFIED_TEXT, fallback},
        {"mp4 creation time before 1970", fixture("taken.mp4"), "a.mp4", movie_created(86400), MODIFIED_TEXT,
         fallback},
        {"mp4 moov box of size 0 (to the end)", fixture("taken.mp4"), "a.mp4", box_size("moov", 0), MOVIE,
         taken},
        {"mp4 moov box larger than the file", fixture("taken.mp4"), "a.mp4", box_size("moov", 0x7FFFFFF0),
         MODIFIED_TEXT, fallback},
        {"mp4 box size below its header", fixture("taken.mp4"), "a.mp4", box_size("moov", 3), MODIFIED_TEXT,
         fallback},
        {"mp4 truncated", fixture("taken.mp4"), "a.mp4", truncate_to(700), MODIFIED_TEXT, fallback},
    };
}

TEST(CaptureTime, TakenDateOrModifiedFallbackByKindAndDamage)
{
    // The expected texts are in UTC; the object keeps that zone until the test ends.
    const TimeZone utc("UTC0");
    TempFolder folder;
    int index = 0;
    for (Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // An empty std::function tests as false, so an undamaged row is not called.
        if (c.damage) {
            c.damage(c.bytes);
        }
        // A folder for each case, because many rows share the name "a.jpg".
        const fs::path sub = folder / std::to_string(index++);
        fs::create_directory(sub);
        const fs::path path = sub / c.name;
        {
            // The inner scope closes the file before its modification time is set.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.bytes.data()),
                      static_cast<std::streamsize>(c.bytes.size()));
        }
        set_modified(path, MODIFIED);
        const FileDateResult result = file_date(path.native(), DateSource::taken);
        EXPECT_EQ(shown(result), c.expected);
        // Names are compared instead of the enum values so that a failure prints words.
        EXPECT_EQ(date_origin_name(result.origin), date_origin_name(c.origin));
        // The same bytes from memory give the same answer.
        EXPECT_EQ(read_capture_time(c.bytes.data(), c.bytes.size()).has_value(),
                  c.origin == DateOrigin::taken);
    }
}

TEST(CaptureTime, ReadsOnlyTheHeadersOfALargeFile)
{
    // A movie whose media data comes first: only box headers are read on
    // the way to the movie header at the end.
    Bytes mp4 = fixture("taken.mp4");
    // The box starts at its size, four bytes before its name.
    const std::size_t moov = find(mp4, "moov") - 4;
    // Takes the low two of the four size bytes at the start of the file, which is enough for a
    // first box shorter than 65536 bytes.
    const std::size_t ftyp_size = (std::size_t(mp4[2]) << 8) | mp4[3];
    Bytes big(mp4.begin(), mp4.begin() + static_cast<std::ptrdiff_t>(ftyp_size));
    // 8 << 20 is 8388608 zero bytes, or 8 MiB; box() makes it a box of 8388616.
    const Bytes media(8 << 20, 0);
    const Bytes mdat = box("mdat", media);
    big.insert(big.end(), mdat.begin(), mdat.end());
    // Everything from the movie header on is put behind the media data, so a reader has to get
    // past all of that to find the date.
    big.insert(big.end(), mp4.begin() + static_cast<std::ptrdiff_t>(moov), mp4.end());
    TempFolder folder;
    const fs::path path = write_sample(folder, "big.mp4", big);
    std::uint64_t read = 0;
    const std::optional<CaptureTime> time = read_capture_time(path.native(), &read);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->clock.year, 2020);
    // The file is larger than 8 MiB, so staying below 16 KiB is possible only by skipping the
    // media data by its box size.
    EXPECT_LT(read, 16U * 1024);
}

// The times names tell, in a zone behind UTC: only a Pixel's name is UTC.
// A year before 1990, one past now, or a day that does not exist is none.
TEST(CaptureTime, NamesTellTheirTimeWithinPlausibleBounds)
{
    const TimeZone behind("QST+5");
    const long long now = seconds_since_epoch({2024, 6, 1, 12, 0, 0});
    struct Row {
        const char* name;
        const char* expected; // as shown(), or empty for none
    };
    for (const Row& row : {
             Row{"IMG_20190504_123045.jpg", "2019-05-04 12:30"},
             Row{"img_20190504_123045.JPG", "2019-05-04 12:30"},
             Row{"VID_20160209_101010.mp4", "2016-02-09 10:10"},
             Row{"PXL_20230101_021112345.jpg", "2022-12-31 21:11"},
             Row{"IMG-20190504-WA0003.jpg", "2019-05-04 00:00"},
             Row{"VID-20190504-WA0001.mp4", "2019-05-04 00:00"},
             Row{"Screenshot_2021-07-07-12-00-00.png", "2021-07-07 12:00"},
             Row{"Screenshot_20210707-120000.png", "2021-07-07 12:00"},
             Row{"signal-2021-07-07-120000.jpg", "2021-07-07 12:00"},
             Row{"20190504_123045.jpg", "2019-05-04 12:30"},
             Row{"2018-11-12 13.14.15.jpg", "2018-11-12 13:14"},
             Row{"IMG_19891231_235959.jpg", ""},
             Row{"IMG_20240603_000000.jpg", ""},
             Row{"IMG_20230229_120000.jpg", ""},
             Row{"IMG_20231301_120000.jpg", ""},
             Row{"IMG_1234.jpg", ""},
             Row{"IMG_2019050_123045.jpg", ""},
         }) {
        SCOPED_TRACE(row.name);
        const std::optional<LocalTime> time = date_from_name(row.name, now);
        FileDateResult result;
        result.time = time;
        EXPECT_EQ(time ? shown(result) : std::string(), row.expected);
    }
}

TEST(CaptureTime, MissingFileFallsBackAndReportsTheFailure)
{
    TempFolder folder;
    const FileDateResult result = file_date((folder / "gone.jpg").native(), DateSource::taken);
    EXPECT_FALSE(result.time);
    // The origin names the fallback even though that gave no time either; a caller has to look at
    // time, not at origin, to know whether there is a date.
    EXPECT_EQ(result.origin, DateOrigin::modified_fallback);
    EXPECT_FALSE(result.failure.empty());
}

// A movie made at 23:30 UTC on the last day of January lands in February
// where the zone is ahead of UTC, and stays in January where it is not; a
// photo keeps the clock the camera showed, with or without an offset.
TEST(CaptureTime, VideoCreationTimeLandsInTheLocalMonth)
{
    TempFolder folder;
    const fs::path movie = write_sample(folder, "clip.mp4", fixture("taken.mp4"));
    const fs::path photo = write_sample(folder, "photo.jpg", fixture("taken.jpg"));
    const fs::path plain = write_sample(folder, "plain.jpg", fixture("create-date.jpg"));
    struct Zone {
        const char* tz;
        const char* movie;
        const char* photo;
        const char* month;
    };
    for (const Zone& zone : {Zone{"QST-3", "2020-02-01 02:30", "2021-07-04 10:20", "FEB"},
                             Zone{"UTC0", "2020-01-31 23:30", "2021-07-04 10:20", "JAN"},
                             Zone{"QST+5", "2020-01-31 18:30", "2021-07-04 10:20", "JAN"}}) {
        SCOPED_TRACE(zone.tz);
        const TimeZone tz(zone.tz);
        EXPECT_EQ(shown(file_date(movie.native(), DateSource::taken)), zone.movie);
        EXPECT_EQ(shown(file_date(photo.native(), DateSource::taken)), zone.photo);
        EXPECT_EQ(shown(file_date(plain.native(), DateSource::taken)), "2019-02-03 04:05");

        RecordingWindow window;
        window.structure = Structure::year_month;
        window.operation_mode = "Copy";
        FilePlacement placement(window, DateSource::taken);
        placement.process_file(movie.native(), "dest", true);
        const std::string expected = join_path<char>(
            NATIVE_PATH_RULES, join_path<char>(NATIVE_PATH_RULES, "dest", "2020"), zone.month);
        ASSERT_EQ(window.lines.size(), 1U);
        EXPECT_NE(window.lines[0].find(expected), std::string::npos) << window.lines[0];
    }
}

// Each source through a placement: the year folder and the origin reported.
TEST(CaptureTime, PlacementTakesTheDateFromTheChosenSource)
{
    const TimeZone utc("UTC0");
    TempFolder folder;
    const fs::path photo = write_sample(folder, "photo.jpg", fixture("taken.jpg"));
    const fs::path plain = write_sample(folder, "plain.jpg", fixture("no-date.jpg"));
    // The samples are given a modification time but no creation time, so the expected year is
    // asked of the file itself instead of being written down.
    const std::string this_year = std::to_string(file_date(photo.native(), DateSource::created).time->year);
    struct Row {
        DateSource source;
        const fs::path* file;
        std::string year;
        const char* origin;
    };
    // One photo gives three different years depending on the source. The last row asks for a
    // capture time that the file lacks, so it gets the year 2000 of MODIFIED and an origin that
    // says so.
    for (const Row& row : {Row{DateSource::created, &photo, this_year, "created"},
                           Row{DateSource::modified, &photo, "2000", "modified"},
                           Row{DateSource::taken, &photo, "2021", "taken"},
                           Row{DateSource::taken, &plain, "2000", "modified_fallback"}}) {
        SCOPED_TRACE(row.origin);
        RecordingWindow window;
        window.structure = Structure::custom;
        // With the year as the only level, the folder shows directly which date was used.
        window.form[FormField::custom_pattern] = "{year}";
        FilePlacement placement(window, row.source);
        placement.process_file(row.file->native(), "dest", true);
        // Also guards the next line, which reads the value without a further test.
        ASSERT_TRUE(placement.last_date());
        EXPECT_EQ(date_origin_name(placement.last_date()->origin), row.origin);
        ASSERT_EQ(window.lines.size(), 1U);
        EXPECT_NE(window.lines[0].find(join_path<char>(NATIVE_PATH_RULES, "dest", row.year)),
                  std::string::npos)
            << window.lines[0];
    }
    // A structure without date levels reads no date.
    RecordingWindow window;
    // This window is a new one, so the form and log of the rows above play no part.
    window.structure = Structure::file_type;
    FilePlacement placement(window, DateSource::taken);
    placement.process_file(photo.native(), "dest", true);
    EXPECT_FALSE(placement.last_date());
}

// A whole run by capture time: each file in the folder of its own date, and
// the origin of each date handed to the caller.
TEST(CaptureTime, RunSortsByCaptureTime)
{
    const TimeZone utc("UTC0");
    TempFolder folder;
    // write_sample does not make folders, so "in" has to exist before the files are written.
    fs::create_directory(folder / "in");
    write_sample(folder, "in/photo.jpg", fixture("taken.jpg"));
    write_sample(folder, "in/plain.jpg", fixture("no-date.jpg"));
    write_sample(folder, "in/clip.mp4", fixture("taken.mp4"));
    RecordingWindow window;
    window.form[FormField::origin] = text_of(folder / "in");
    window.form[FormField::destination] = text_of(folder / "out");
    window.form[FormField::file_types] = "jpg, mp4";
    window.structure = Structure::year_month;
    window.operation_mode = "Copy";
    struct DateOrigins final : RunObserver {
        std::map<std::string, std::string> origins;
        void placed(const PlacementEvent& event) override
        {
            // A failed ASSERT leaves only this callback, not the test; the file is then missing
            // from origins and the comparison at the end fails too.
            ASSERT_TRUE(event.date);
            // Keyed by the bare file name, which is enough because the three names differ.
            origins[fs::path(NativeString(event.source)).filename().string()] =
                date_origin_name(event.date->origin);
        }
    } observer;
    // The observer is passed by address and read right afterwards, so it has to live through the
    // whole run.
    sort_files(window, false, {.date_source = DateSource::taken, .observer = &observer});
    const std::map<std::string, std::string>& origins = observer.origins;
    EXPECT_TRUE(fs::exists(folder / "out" / "2021" / "JUL" / "photo.jpg"));
    // The photo without a date goes by its modification time, 2 January 2000, and still gets a
    // folder.
    EXPECT_TRUE(fs::exists(folder / "out" / "2000" / "JAN" / "plain.jpg"));
    EXPECT_TRUE(fs::exists(folder / "out" / "2020" / "JAN" / "clip.mp4"));
    const std::map<std::string, std::string> expected = {
        {"photo.jpg", "taken"}, {"plain.jpg", "modified_fallback"}, {"clip.mp4", "taken"}};
    // Comparing whole maps also catches a file that was reported in excess or not at all.
    EXPECT_EQ(origins, expected);
}

// Dates read ahead on several threads are those read one by one, in the
// files' order, whether the reader is emptied or left half-way.
TEST(CaptureTime, DatesReadAheadMatchThoseReadInTurn)
{
    const TimeZone utc("UTC0");
    TempFolder folder;
    std::vector<NativeString> files;
    const char* const samples[] = {"taken.jpg", "no-date.jpg", "taken.mp4", "taken.heic", "no-date.png"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = std::to_string(i) + "-" + samples[i % 5];
        files.push_back(write_sample(folder, name, fixture(samples[i % 5])).native());
    }
    files.push_back((folder / "gone.jpg").native());
    for (const std::size_t stop : {files.size(), std::size_t{7}}) {
        DateReader reader(files, DateSource::taken, 3, 4);
        for (std::size_t i = 0; i < stop; ++i) {
            SCOPED_TRACE(i);
            const FileDateResult ahead = reader.take(i);
            const FileDateResult in_turn = file_date(files[i], DateSource::taken);
            EXPECT_EQ(shown(ahead), shown(in_turn));
            EXPECT_EQ(ahead.origin, in_turn.origin);
        }
    }
}

// ---- Long files and endless ones ------------------------------------------

// Bytes as a file that counts what is asked of it. The bytes are a prefix,
// then a unit repeated up to size: a file as long as a test needs, kept in
// a few bytes of memory.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(Bytes all) : prefix_(std::move(all)), size_(prefix_.size()) {}
    CountingSource(Bytes prefix, Bytes unit, std::uint64_t size)
        : prefix_(std::move(prefix)), unit_(std::move(unit)), size_(size)
    {
    }
    std::uint64_t size() const override { return size_; }
    std::size_t read_at(std::uint64_t offset, unsigned char* out, std::size_t count) override
    {
        ++reads;
        bytes += count;
        std::size_t n = 0;
        for (; n < count && offset + n < size_; ++n) {
            const std::uint64_t at = offset + n;
            out[n] = at < prefix_.size() ? prefix_[at] : unit_[(at - prefix_.size()) % unit_.size()];
        }
        return n;
    }
    std::uint64_t reads = 0;
    std::uint64_t bytes = 0;

private:
    Bytes prefix_;
    Bytes unit_;
    std::uint64_t size_;
};

std::uint32_t crc32(const unsigned char* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    return ~crc;
}

void append_le32(Bytes& bytes, std::uint32_t value)
{
    bytes.resize(bytes.size() + 4);
    put_le32(bytes, bytes.size() - 4, value);
}

void append_bytes(Bytes& bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

Bytes png_chunk(std::string_view type, const Bytes& body)
{
    Bytes out;
    append_be32(out, static_cast<std::uint32_t>(body.size()));
    append(out, type);
    append_bytes(out, body);
    append_be32(out, crc32(out.data() + 4, out.size() - 4));
    return out;
}

Bytes riff_chunk(std::string_view type, const Bytes& body)
{
    Bytes out;
    append(out, type);
    append_le32(out, static_cast<std::uint32_t>(body.size()));
    append_bytes(out, body);
    if (body.size() % 2 != 0) {
        out.push_back(0);
    }
    return out;
}

// The EXIF block of a JPEG sample, from its TIFF header to the end of APP1.
Bytes exif_of(const Bytes& jpeg)
{
    const std::size_t exif = find(jpeg, std::string_view("Exif\0\0", 6));
    const std::size_t length = (std::size_t(jpeg[exif - 2]) << 8) | jpeg[exif - 1];
    return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(exif + 6),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(exif - 2 + length));
}

constexpr int HEIF_ITEMS = 116;  // a 24 MP phone photo: about 113, most of them tiles
constexpr int PNG_IDATS = 324;   // what the converter writes for a 14 MP photo
constexpr int WEBP_FRAMES = 400; // an animation's frames

// A HEIC whose Exif item follows many image items, as a tiled photo has.
Bytes heic_with_many_items()
{
    const Bytes exif = exif_of(fixture("taken.jpg"));
    Bytes ftyp;
    append(ftyp, "heic");
    append_be32(ftyp, 0);
    append(ftyp, "mif1heic");
    Bytes hdlr(8, 0);
    append(hdlr, "pict");
    hdlr.resize(hdlr.size() + 13, 0);
    Bytes pitm = {0, 0, 0, 0, 0, 1};
    Bytes iinf = {0, 0, 0, 0, 0, HEIF_ITEMS + 1};
    // Version 1: offsets and lengths of 4 bytes, no base offset.
    Bytes iloc = {1, 0, 0, 0, 0x44, 0x00, 0, HEIF_ITEMS + 1};
    for (int id = 1; id <= HEIF_ITEMS + 1; ++id) {
        Bytes infe = {2, 0, 0, 0, 0, static_cast<unsigned char>(id), 0, 0};
        append(infe, id <= HEIF_ITEMS ? "hvc1" : "Exif");
        infe.push_back(0);
        append_bytes(iinf, box("infe", infe));
    }
    const auto meta_with = [&](std::uint32_t mdat_at) {
        Bytes table = iloc;
        // Each image item holds a byte of the media data: only the Exif
        // item's place matters here.
        for (int id = 1; id <= HEIF_ITEMS + 1; ++id) {
            const Bytes entry = {0, static_cast<unsigned char>(id), 0, 0, 0, 0, 0, 1};
            append_bytes(table, entry);
            append_be32(table, mdat_at + 8);
            append_be32(table, id <= HEIF_ITEMS ? 1 : static_cast<std::uint32_t>(exif.size() + 10));
        }
        Bytes meta = {0, 0, 0, 0};
        append_bytes(meta, box("hdlr", hdlr));
        append_bytes(meta, box("pitm", pitm));
        append_bytes(meta, box("iinf", iinf));
        append_bytes(meta, box("iloc", table));
        return box("meta", meta);
    };
    Bytes out = box("ftyp", ftyp);
    const std::uint32_t mdat_at = static_cast<std::uint32_t>(out.size() + meta_with(0).size());
    append_bytes(out, meta_with(mdat_at));
    Bytes item = {0, 0, 0, 6};
    append(item, std::string_view("Exif\0\0", 6));
    append_bytes(item, exif);
    append_bytes(out, box("mdat", item));
    return out;
}

// A PNG with its eXIf after the image data, as converters write it.
Bytes png_with_exif_after_idats()
{
    const Bytes sample = fixture("taken.png");
    Bytes out(sample.begin(), sample.begin() + 8);
    Bytes exif;
    for (std::size_t at = 8; at + 12 <= sample.size();) {
        const std::uint32_t length = (std::uint32_t(sample[at]) << 24) |
                                     (std::uint32_t(sample[at + 1]) << 16) |
                                     (std::uint32_t(sample[at + 2]) << 8) | sample[at + 3];
        const std::string_view type(reinterpret_cast<const char*>(sample.data() + at + 4), 4);
        const Bytes body(sample.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         sample.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        if (type == "eXIf") {
            exif = body;
        } else if (type == "IDAT") {
            append_bytes(out, png_chunk("IDAT", body));
            for (int i = 1; i < PNG_IDATS; ++i) {
                append_bytes(out, png_chunk("IDAT", Bytes(32768, static_cast<unsigned char>(i))));
            }
            append_bytes(out, png_chunk("eXIf", exif));
        } else if (type != "IEND") {
            append_bytes(out, png_chunk(type, body));
        }
        at += 12 + length;
    }
    append_bytes(out, png_chunk("IEND", {}));
    return out;
}

// A WebP with many chunks before its EXIF.
Bytes webp_with_many_chunks()
{
    const Bytes sample = fixture("taken.webp");
    Bytes chunks;
    for (std::size_t at = 12; at + 8 <= sample.size();) {
        const std::uint32_t length = sample[at + 4] | (std::uint32_t(sample[at + 5]) << 8) |
                                     (std::uint32_t(sample[at + 6]) << 16) |
                                     (std::uint32_t(sample[at + 7]) << 24);
        const std::size_t end = at + 8 + length + (length & 1);
        if (std::string_view(reinterpret_cast<const char*>(sample.data() + at), 4) == "EXIF") {
            // Chunks of a kind readers pass over, each a frame's worth.
            for (int i = 0; i < WEBP_FRAMES; ++i) {
                append_bytes(chunks, riff_chunk("QPAD", Bytes(static_cast<std::size_t>(100 + i % 7),
                                                              static_cast<unsigned char>(i))));
            }
        }
        chunks.insert(chunks.end(), sample.begin() + static_cast<std::ptrdiff_t>(at),
                      sample.begin() + static_cast<std::ptrdiff_t>(std::min(end, sample.size())));
        at = end;
    }
    Bytes out;
    append(out, "RIFF");
    append_le32(out, static_cast<std::uint32_t>(chunks.size() + 4));
    append(out, "WEBP");
    append_bytes(out, chunks);
    return out;
}

std::string clock_text(const CaptureTime& time)
{
    char text[32];
    const CaptureClock& c = time.clock;
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    std::string shown = text;
    if (time.utc_offset_minutes) {
        const int minutes = *time.utc_offset_minutes;
        std::snprintf(text, sizeof text, " %c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                      std::abs(minutes) % 60);
        shown += text;
    }
    return shown;
}

#ifndef _WIN32
bool have_tool(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell script in folder; true when it succeeded.
bool run_script(const fs::path& folder, const std::string& script)
{
    {
        std::ofstream out(folder / "make.sh");
        out << "set -eu\ncd '" << folder.string() << "'\n" << script << "\n";
    }
    return std::system(("sh '" + (folder / "make.sh").string() + "' >/dev/null").c_str()) == 0;
}

// The capture time exiftool reads, as clock_text() writes it.
std::optional<std::string> exiftool_time(const fs::path& file)
{
    if (!have_tool("exiftool")) {
        return std::nullopt;
    }
    const fs::path out = file.parent_path() / "exiftool.txt";
    const std::string command =
        "exiftool -s3 -DateTimeOriginal -OffsetTimeOriginal '" + file.string() + "' > '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) {
        return std::nullopt;
    }
    std::ifstream in(out);
    std::string clock;
    std::string offset;
    std::getline(in, clock);
    std::getline(in, offset);
    return offset.empty() ? clock : clock + " " + offset;
}
#endif

struct LongSample {
    const char* name;               // the case's name and the file's
    std::vector<std::string> tools; // what the script needs
    std::string script;             // makes the file in the current folder
    Bytes (*build)();               // the same shape, where the tools are missing
    std::uint64_t most_reads;       // reads of the file, in blocks
};

std::string case_name(const char* name)
{
    std::string text = name;
    std::replace_if(
        text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return text;
}

void PrintTo(const LongSample& sample, std::ostream* out)
{
    *out << sample.name;
}

class LongFiles : public ::testing::TestWithParam<LongSample> {};

const std::string TOOL_DATE = "-DateTimeOriginal='2022:03:14 15:09:26' -OffsetTimeOriginal='+01:00'";

// Files with many entries before their EXIF, as phones and converters write
// them: made by their tools where these are installed, else built here in
// the same shape; each dated as exiftool dates it (where it is installed),
// and read in blocks rather than a read for each entry.
TEST_P(LongFiles, areDatedAsExiftoolDatesThem)
{
    const LongSample& sample = GetParam();
    const TimeZone utc("UTC0");
    TempFolder folder;
    const std::string name = std::string("a.") + sample.name;
    const fs::path path = folder / name;
    std::string expected = "2021:07:04 10:20:30 +02:00"; // the samples' date
#ifndef _WIN32
    if (std::all_of(sample.tools.begin(), sample.tools.end(), have_tool)) {
        ASSERT_TRUE(run_script(folder.path(), sample.script));
        expected = "2022:03:14 15:09:26 +01:00";
    } else {
        write_sample(folder, name, sample.build());
    }
    if (const std::optional<std::string> read = exiftool_time(path)) {
        EXPECT_EQ(*read, expected) << "exiftool";
        expected = *read;
    }
#else
    write_sample(folder, name, sample.build());
#endif
    const std::optional<CaptureTime> time = read_capture_time(path.native());
    ASSERT_TRUE(time);
    EXPECT_EQ(clock_text(*time), expected);
    EXPECT_EQ(file_date(path.native(), DateSource::taken).origin, DateOrigin::taken);

    std::ifstream in(path, std::ios::binary);
    CountingSource source(Bytes(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(read_capture_time(source));
    EXPECT_LE(source.reads, sample.most_reads);
}

INSTANTIATE_TEST_SUITE_P(
    CaptureTime, LongFiles,
    ::testing::Values(
        // A phone's tiled photo has about 113 items; here 116 images, the
        // last with the EXIF.
        LongSample{"heic",
                   {"convert", "exiftool", "heif-enc"},
                   "convert -size 64x64 xc:'#3070c0' -strip tile.jpg\n"
                   "convert -size 64x64 xc:'#c07030' -strip last.jpg\n"
                   "exiftool -q -overwrite_original " +
                       TOOL_DATE +
                       " last.jpg\n"
                       "set --; i=1; while [ $i -lt " +
                       std::to_string(HEIF_ITEMS) +
                       " ]; do set -- \"$@\" tile.jpg; i=$((i + 1)); done\n"
                       "heif-enc -q 30 -o a.heic \"$@\" last.jpg",
                   heic_with_many_items,
                   16},
        // A 14 MP photo converted: its eXIf after some 324 IDAT chunks.
        LongSample{"png",
                   {"convert", "exiftool"},
                   "convert -size 4592x3056 xc:gray50 -attenuate 0.6 +noise Gaussian -quality 92 photo.jpg\n"
                   "exiftool -q -overwrite_original " +
                       TOOL_DATE +
                       " photo.jpg\n"
                       "convert photo.jpg a.png",
                   png_with_exif_after_idats,
                   PNG_IDATS + 32},
        // An animation of 400 frames, its EXIF after them.
        LongSample{"webp",
                   {"convert", "exiftool", "img2webp"},
                   "convert -size 16x" + std::to_string(WEBP_FRAMES) +
                       " xc:gray +noise Random -crop 16x1 +repage frame-%03d.png\n"
                       "img2webp -lossless -d 40 frame-*.png -o a.webp\n"
                       "exiftool -q -overwrite_original " +
                       TOOL_DATE + " a.webp",
                   webp_with_many_chunks,
                   32}),
    [](const ::testing::TestParamInfo<LongSample>& row) { return case_name(row.param.name); });

struct Endless {
    const char* name;
    Bytes prefix;
    Bytes unit; // repeated to the end of a file of a TiB
    std::uint64_t most_reads;
};

void PrintTo(const Endless& file, std::ostream* out)
{
    *out << file.name;
}

class EndlessFiles : public ::testing::TestWithParam<Endless> {};

// Files that go on and on, their EXIF never found: each reader walks
// thousands of entries, then stops within the bound of bytes and reads;
// many small entries are read in blocks.
TEST_P(EndlessFiles, stopWithinTheBudget)
{
    const Endless& c = GetParam();
    CountingSource source(c.prefix, c.unit, std::uint64_t(1) << 40);
    EXPECT_FALSE(read_capture_time(source));
    EXPECT_LE(source.bytes, CAPTURE_READ_BUDGET);
    EXPECT_LE(source.reads, c.most_reads);
    EXPECT_GE(source.bytes, 1000 * std::min<std::uint64_t>(c.unit.size(), CAPTURE_SMALLEST_READ));
}

Bytes riff_prefix()
{
    Bytes b;
    append(b, "RIFF");
    append_le32(b, 0xFFFFFFF0);
    append(b, "WEBP");
    return b;
}

Bytes iso_ftyp()
{
    Bytes body;
    append(body, "isom");
    append_be32(body, 0);
    return box("ftyp", body);
}

// ftyp, then a meta box of almost a TiB: an empty iloc, then an iinf whose
// items go on to its end.
Bytes endless_items_prefix()
{
    Bytes b = iso_ftyp();
    append_be32(b, 1);
    append(b, "meta");
    append_be32(b, 0xFF);
    append_be32(b, 0);
    append_be32(b, 0);
    append_bytes(b, box("iloc", Bytes{0, 0, 0, 0, 0x44, 0, 0, 0}));
    append_be32(b, 1);
    append(b, "iinf");
    append_be32(b, 0xFE);
    append_be32(b, 0);
    append_bytes(b, Bytes{0, 0, 0, 0, 0xFF, 0xFF});
    return b;
}

Bytes infe_unit()
{
    Bytes infe = {2, 0, 0, 0, 0, 1, 0, 0};
    append(infe, "hvc1");
    infe.push_back(0);
    return box("infe", infe);
}

// A chunk or box whose header says size bytes in all, its body zeros.
Bytes sized(Bytes head, std::size_t size)
{
    head.resize(size, 0);
    return head;
}

Bytes png_chunk_of_a_mib()
{
    Bytes chunk = png_chunk("IDAT", {});
    put_be32(chunk, 0, (1 << 20) - 12);
    return sized(chunk, 1 << 20);
}

Bytes webp_chunk_of_a_mib()
{
    Bytes chunk = riff_chunk("JUNK", {});
    put_le32(chunk, 4, (1 << 20) - 8);
    return sized(chunk, 1 << 20);
}

Bytes box_of_a_mib()
{
    Bytes head = box("free", {});
    put_be32(head, 0, 1 << 20);
    return sized(head, 1 << 20);
}

INSTANTIATE_TEST_SUITE_P(
    CaptureTime, EndlessFiles,
    ::testing::Values(
        Endless{"png of empty chunks", text_bytes("\x89PNG\r\n\x1a\n"), png_chunk("tEXt", {}), 64},
        Endless{"png of 1 MiB chunks", text_bytes("\x89PNG\r\n\x1a\n"), png_chunk_of_a_mib(),
                CAPTURE_READ_COUNT_BUDGET},
        Endless{"webp of small chunks", riff_prefix(), riff_chunk("JUNK", Bytes(6, 0)), 64},
        Endless{"webp of 1 MiB chunks", riff_prefix(), webp_chunk_of_a_mib(), CAPTURE_READ_COUNT_BUDGET},
        Endless{"jpeg of small segments", Bytes{0xFF, 0xD8}, Bytes{0xFF, 0xE2, 0x00, 0x06, 0, 0, 0, 0}, 64},
        Endless{"jpeg of fill bytes", Bytes{0xFF, 0xD8}, Bytes{0xFF}, 64},
        Endless{"iso media of 1 MiB boxes", iso_ftyp(), box_of_a_mib(), CAPTURE_READ_COUNT_BUDGET},
        Endless{"heic of items without end", endless_items_prefix(), infe_unit(), 64}),
    [](const ::testing::TestParamInfo<Endless>& row) { return case_name(row.param.name); });

#ifndef _WIN32
// Whether the first page of the file is in the page cache.
bool cached(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void* map = fd < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    unsigned char resident = 1;
    if (map != MAP_FAILED) {
        mincore(map, 4096, &resident);
        munmap(map, 4096);
    }
    if (fd >= 0) {
        close(fd);
    }
    return (resident & 1) != 0;
}

// A read that the page cache cannot serve counts as one that waited for
// the disk, which is when the reader of dates ahead adds a thread; a read
// from the cache does not.
TEST(CaptureTime, ReadsThatWaitForTheDiskAreCounted)
{
    TempFolder folder;
    const fs::path photo = write_sample(folder, "a.jpg", fixture("taken.jpg"));
    const auto reads_from_disk = [&] {
        const std::uint64_t before = disk_reads_on_this_thread().value_or(0);
        EXPECT_TRUE(read_capture_time(photo.native()));
        return disk_reads_on_this_thread().value_or(0) - before;
    };
    reads_from_disk();
    if (!disk_reads_on_this_thread()) {
        GTEST_SKIP() << "the system cannot tell a read from the disk here";
    }
    EXPECT_EQ(reads_from_disk(), 0U);

    const int fd = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    if (cached(photo)) {
        GTEST_SKIP() << "the page cache keeps the file here (a file system in memory)";
    }
    EXPECT_GE(reads_from_disk(), 1U);
    EXPECT_EQ(reads_from_disk(), 0U);
}

// Drops the file's pages from the page cache.
void evict(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

// Reads that wait for the disk make the reader add workers while the first
// ones it made are still starting; every date still comes whole and in
// order. Run under ThreadSanitizer in the sanitizer leg.
TEST(CaptureTime, DatesReadAheadWhilePartOfTheTreeComesFromTheDisk)
{
    const TimeZone utc("UTC0");
    TempFolder folder;
    std::vector<NativeString> files;
    std::vector<fs::path> paths;
    const char* const samples[] = {"taken.jpg",  "taken.heic", "no-date.png", "taken.mp4",
                                   "taken.webp", "taken.tif",  "no-date.jpg", "taken.png"};
    for (int i = 0; i < 256; ++i) {
        const fs::path sub = folder / std::to_string(i % 16);
        fs::create_directories(sub);
        paths.push_back(write_sample(
            folder, fs::path(std::to_string(i % 16)) / (std::to_string(i) + "-" + samples[i % 8]),
            fixture(samples[i % 8])));
        files.push_back(paths.back().native());
    }
    std::vector<std::string> expected;
    for (const NativeString& file : files) {
        expected.push_back(shown(file_date(file, DateSource::taken)));
    }
    evict(paths[0]);
    if (cached(paths[0])) {
        GTEST_SKIP() << "the page cache keeps the files here (a file system in memory)";
    }
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        // One file in eight, and the first few, so that the first reads wait.
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (i < 4 || i % 8 == static_cast<std::size_t>(round) % 8) {
                evict(paths[i]);
            }
        }
        DateReader reader(files, DateSource::taken, 16, 64, 64);
        const std::size_t stop = round % 3 == 2 ? files.size() / 2 : files.size();
        for (std::size_t i = 0; i < stop; ++i) {
            const FileDateResult date = reader.take(i);
            ASSERT_EQ(shown(date), expected[i]) << i;
        }
    }
}
#endif

TEST(CaptureTime, DateSourceNames)
{
    EXPECT_EQ(parse_date_source("created"), DateSource::created);
    EXPECT_EQ(parse_date_source("modified"), DateSource::modified);
    EXPECT_EQ(parse_date_source("taken"), DateSource::taken);
    // Names are matched with their case, and an empty text is no source either; both give no value
    // instead of a default.
    EXPECT_FALSE(parse_date_source("Taken"));
    EXPECT_FALSE(parse_date_source(""));
}

} // namespace
} // namespace quillow::sorting
