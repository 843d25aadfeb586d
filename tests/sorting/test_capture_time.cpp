#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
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
    static const std::map<std::string, Bytes> all = {
#include "capture_fixtures.inc"
    };
    return all;
}

Bytes fixture(const std::string& name)
{
    return fixtures().at(name);
}

// Sets the time zone for the process. The same TZ form serves the C
// libraries of Linux and Windows: "QST-3" is three hours ahead of UTC.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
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
        tzset();
#endif
    }
    bool had_ = false;
    std::string old_;
};

// Modification time of every sample: 2000-01-02 03:04:05 UTC.
constexpr long long MODIFIED = 946782245;
const char* const MODIFIED_TEXT = "2000-01-02 03:04";

void set_modified(const fs::path& path, long long seconds)
{
    const auto when = std::chrono::sys_seconds(std::chrono::seconds(seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

fs::path write_sample(const TempFolder& folder, const std::string& name, const Bytes& bytes)
{
    const fs::path path = folder / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    set_modified(path, MODIFIED);
    return path;
}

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
    for (std::size_t i = from; i + text.size() <= bytes.size(); ++i) {
        if (std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) {
            return i;
        }
    }
    ADD_FAILURE() << "no " << text << " in the sample";
    return 0;
}

void put_be32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (24 - 8 * i));
    }
}

void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The EXIF structure inside a sample: where its TIFF header starts and in
// which byte order it is written.
struct Tiff {
    Bytes& bytes;
    std::size_t start;
    bool little;

    explicit Tiff(Bytes& b) : bytes(b), start(first_header(b)), little(start < b.size() && b[start] == 'I') {}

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
        bytes.at(start + at + (little ? 1 : 0)) = static_cast<unsigned char>(value >> 8);
        bytes.at(start + at + (little ? 0 : 1)) = static_cast<unsigned char>(value);
    }

    void put32(std::size_t at, std::uint32_t value)
    {
        little ? put_le32(bytes, start + at, value) : put_be32(bytes, start + at, value);
    }

    std::uint32_t ifd0() const { return get(4, 4); }

    // The offset (from the TIFF header) of the entry of tag in the IFD at ifd.
    std::size_t entry(std::uint32_t ifd, std::uint16_t tag) const
    {
        const std::uint32_t count = get(ifd, 2);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = ifd + 2 + i * 12;
            if (get(at, 2) == tag) {
                return at;
            }
        }
        ADD_FAILURE() << "no tag " << tag;
        return 0;
    }

    std::uint32_t exif_ifd() const { return get(entry(ifd0(), 0x8769) + 8, 4); }
    std::size_t next_of(std::uint32_t ifd) const { return ifd + 2 + get(ifd, 2) * 12; }
};

using Damage = std::function<void(Bytes&)>;

Damage truncate_to(std::size_t size)
{
    return [size](Bytes& b) { b.resize(std::min(size, b.size())); };
}

// The Exif IFD pointer of IFD0 pointed past the end of the file.
void exif_pointer_past_end(Bytes& b)
{
    Tiff tiff(b);
    tiff.put32(tiff.entry(tiff.ifd0(), 0x8769) + 8, 0x7FFFFFF0);
}

// The IFDs in a loop, with no date left: the date entry of the Exif IFD
// becomes a pointer back to IFD0, and each IFD's next IFD is the other.
void ifd_loop(Bytes& b)
{
    Tiff tiff(b);
    const std::uint32_t ifd0 = tiff.ifd0();
    const std::uint32_t exif = tiff.exif_ifd();
    const std::size_t date = tiff.entry(exif, 0x9003);
    tiff.put16(date, 0x8769);
    tiff.put32(date + 8, ifd0);
    tiff.put32(tiff.next_of(ifd0), exif);
    tiff.put32(tiff.next_of(exif), ifd0);
}

// The date text's offset pointed past the end.
void date_value_past_end(Bytes& b)
{
    Tiff tiff(b);
    tiff.put32(tiff.entry(tiff.exif_ifd(), 0x9003) + 8, 0xFFFFFFF0);
}

Damage box_size(std::string_view type, std::uint32_t size)
{
    return [type, size](Bytes& b) { put_be32(b, find(b, type) - 4, size); };
}

// A JPEG segment length (of APP1) beyond the end of the file.
void segment_past_end(Bytes& b)
{
    const std::size_t app1 = find(b, "Exif") - 4;
    b[app1 + 2] = 0xFF;
    b[app1 + 3] = 0xF0;
}

// A chunk length (PNG big-endian, WebP little-endian) beyond the end.
void png_chunk_past_end(Bytes& b)
{
    put_be32(b, find(b, "eXIf") - 4, 0x7FFFFFF0);
}
void webp_chunk_past_end(Bytes& b)
{
    put_le32(b, find(b, "EXIF") + 4, 0x7FFFFFF0);
}

// The movie header's creation time (version 0): seconds since 1904.
Damage movie_created(std::uint32_t seconds)
{
    return [seconds](Bytes& b) { put_be32(b, find(b, "mvhd") + 8, seconds); };
}

// The magic of a little-endian TIFF replaced by that of a raw format.
Damage raw_magic(unsigned char first, unsigned char second)
{
    return [first, second](Bytes& b) {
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
    append(t, std::string_view("MM\0*\0\0\0\x08\0\x01", 10));
    append(t, std::string_view("\x90\x03\0\x02\0\0\0\x14", 8)); // DateTimeOriginal, ASCII, 20
    append_be32(t, 26);                                         // its text after the IFD
    append_be32(t, 0);                                          // no next IFD
    append(t, date);
    t.push_back(0);
    return t;
}

Bytes cr3(std::string_view date)
{
    Bytes ftyp;
    append(ftyp, "crx ");
    append_be32(ftyp, 1);
    append(ftyp, "crx isom");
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
    const char* what;
    Bytes bytes;
    const char* name; // the file's name
    Damage damage;
    const char* expected; // local time, UTC
    DateOrigin origin;
};

const char* const TAKEN = "2021-07-04 08:20"; // 10:20:30 at +02:00
const char* const MOVIE = "2020-01-31 23:30";

std::vector<Case> cases()
{
    const DateOrigin taken = DateOrigin::taken;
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
    const TimeZone utc("UTC0");
    TempFolder folder;
    int index = 0;
    for (Case& c : cases()) {
        SCOPED_TRACE(c.what);
        if (c.damage) {
            c.damage(c.bytes);
        }
        const fs::path sub = folder / std::to_string(index++);
        fs::create_directory(sub);
        const fs::path path = sub / c.name;
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.bytes.data()),
                      static_cast<std::streamsize>(c.bytes.size()));
        }
        set_modified(path, MODIFIED);
        const FileDateResult result = file_date(path.native(), DateSource::taken);
        EXPECT_EQ(shown(result), c.expected);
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
    const std::size_t moov = find(mp4, "moov") - 4;
    const std::size_t ftyp_size = (std::size_t(mp4[2]) << 8) | mp4[3];
    Bytes big(mp4.begin(), mp4.begin() + static_cast<std::ptrdiff_t>(ftyp_size));
    const Bytes media(8 << 20, 0);
    const Bytes mdat = box("mdat", media);
    big.insert(big.end(), mdat.begin(), mdat.end());
    big.insert(big.end(), mp4.begin() + static_cast<std::ptrdiff_t>(moov), mp4.end());
    TempFolder folder;
    const fs::path path = write_sample(folder, "big.mp4", big);
    std::uint64_t read = 0;
    const std::optional<CaptureTime> time = read_capture_time(path.native(), &read);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->clock.year, 2020);
    EXPECT_LT(read, 16U * 1024);
}

TEST(CaptureTime, MissingFileFallsBackAndReportsTheFailure)
{
    TempFolder folder;
    const FileDateResult result = file_date((folder / "gone.jpg").native(), DateSource::taken);
    EXPECT_FALSE(result.time);
    EXPECT_EQ(result.origin, DateOrigin::modified_fallback);
    EXPECT_FALSE(result.failure.empty());
}

// A movie made at 23:30 UTC on the last day of January lands in February
// where the zone is ahead of UTC, and stays in January where it is not; a
// photo with an offset is shown in the local zone the same way, one without
// keeps its own clock.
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
    for (const Zone& zone : {Zone{"QST-3", "2020-02-01 02:30", "2021-07-04 11:20", "FEB"},
                             Zone{"UTC0", "2020-01-31 23:30", "2021-07-04 08:20", "JAN"},
                             Zone{"QST+5", "2020-01-31 18:30", "2021-07-04 03:20", "JAN"}}) {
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
    const std::string this_year = std::to_string(file_date(photo.native(), DateSource::created).time->year);
    struct Row {
        DateSource source;
        const fs::path* file;
        std::string year;
        const char* origin;
    };
    for (const Row& row : {Row{DateSource::created, &photo, this_year, "created"},
                           Row{DateSource::modified, &photo, "2000", "modified"},
                           Row{DateSource::taken, &photo, "2021", "taken"},
                           Row{DateSource::taken, &plain, "2000", "modified_fallback"}}) {
        SCOPED_TRACE(row.origin);
        RecordingWindow window;
        window.structure = Structure::custom;
        window.form[FormField::custom_pattern] = "{year}";
        FilePlacement placement(window, row.source);
        placement.process_file(row.file->native(), "dest", true);
        ASSERT_TRUE(placement.last_date());
        EXPECT_EQ(date_origin_name(placement.last_date()->origin), row.origin);
        ASSERT_EQ(window.lines.size(), 1U);
        EXPECT_NE(window.lines[0].find(join_path<char>(NATIVE_PATH_RULES, "dest", row.year)),
                  std::string::npos)
            << window.lines[0];
    }
    // A structure without date levels reads no date.
    RecordingWindow window;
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
            ASSERT_TRUE(event.date);
            origins[fs::path(NativeString(event.source)).filename().string()] =
                date_origin_name(event.date->origin);
        }
    } observer;
    sort_files(window, false, {.date_source = DateSource::taken, .observer = &observer});
    const std::map<std::string, std::string>& origins = observer.origins;
    EXPECT_TRUE(fs::exists(folder / "out" / "2021" / "JUL" / "photo.jpg"));
    EXPECT_TRUE(fs::exists(folder / "out" / "2000" / "JAN" / "plain.jpg"));
    EXPECT_TRUE(fs::exists(folder / "out" / "2020" / "JAN" / "clip.mp4"));
    const std::map<std::string, std::string> expected = {
        {"photo.jpg", "taken"}, {"plain.jpg", "modified_fallback"}, {"clip.mp4", "taken"}};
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
    EXPECT_FALSE(parse_date_source("Taken"));
    EXPECT_FALSE(parse_date_source(""));
}

} // namespace
} // namespace quillow::sorting
