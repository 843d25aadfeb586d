// Photo libraries through quillow-cli, on files made here by the tools
// that photographers' files come from: exiftool writes EXIF and Apple's
// QuickTime key, ffmpeg the movies. Each case sorts a folder and compares
// every file left in it and in the destination.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"
#include "sorting/recording_window.h"

namespace quillow::cli {
namespace {

namespace fs = std::filesystem;
using sorting::testing::TempFolder;
using testing::Launch;
using testing::lines_of;
using testing::run_cli;

bool have_tool(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Shell helpers for the cases' scripts. A photo without EXIF, then dated
// with a clock and an optional offset; a movie whose header says UTC time
// $2; Apple's creation date key; an old modification time (mid-month, so
// that it is the same day in every zone of the cases).
const char* const HELPERS = R"(
photo() { convert -size 8x8 xc:gray "$1"; }
taken() { exiftool -q -overwrite_original -DateTimeOriginal="$2" ${3:+-OffsetTimeOriginal="$3"} "$1"; }
movie() { ffmpeg -loglevel error -f lavfi -i color=c=black:s=16x16:d=0.1 -metadata creation_time="$2" -f mov "$1"; }
apple() { exiftool -q -overwrite_original -Keys:CreationDate="$2" "$1"; }
old() { touch -d '2000-01-15 12:00:00 UTC' "$@"; }
)";

struct PhotoCase {
    const char* name;
    std::string script;             // run in the case's folder; makes in/ and out/
    std::vector<std::string> args;  // after "sort in out"
    const char* tz;                 // the sorting machine's zone
    std::set<std::string> expected; // every file below in/ and out/ afterwards
    // Where some files' dates came from, by file name (the JSON's date_source).
    std::map<std::string, std::string> sources{};
};

void PrintTo(const PhotoCase& c, std::ostream* out)
{
    *out << c.name;
}

std::set<std::string> files_below(const fs::path& root)
{
    std::set<std::string> files;
    for (const char* top : {"in", "out"}) {
        if (!fs::exists(root / top)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            if (entry.is_regular_file()) {
                files.insert(fs::relative(entry.path(), root).generic_string());
            }
        }
    }
    return files;
}

// Each file's target in a run's JSON lines, by source.
std::map<std::string, std::string> targets(const std::string& out)
{
    std::map<std::string, std::string> found;
    for (const std::string& line : lines_of(out)) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "file") {
            found[event["source"]] = event["target"];
        }
    }
    return found;
}

class PhotoLibrary : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(PhotoLibrary, sortsEveryFileWhereAPersonLooksForIt)
{
    const PhotoCase& c = GetParam();
    for (const char* tool : {"convert", "exiftool", "ffmpeg"}) {
        if (!have_tool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempFolder folder;
    {
        std::ofstream script(folder / "make.sh");
        script << "set -eu\ncd '" << folder.path().string() << "'\nmkdir -p in\n"
               << HELPERS << c.script << "\n";
    }
    ASSERT_EQ(std::system(("sh '" + (folder / "make.sh").string() + "'").c_str()), 0);

    // The preview names every file as the run then places it.
    std::vector<std::string> args = {"sort", "in", "out", "--json", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::Finished preview = run_cli({.args = args, .cwd = folder.path(), .env = {{"TZ", c.tz}}});
    ASSERT_EQ(preview.status, 0) << preview.err;
    args[4] = "--journal";
    args.insert(args.begin() + 5, "journal");
    const testing::Finished run = run_cli({.args = args, .cwd = folder.path(), .env = {{"TZ", c.tz}}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(files_below(folder.path()), c.expected);
    EXPECT_EQ(targets(preview.out), targets(run.out));

    std::map<std::string, std::string> sources;
    for (const std::string& line : lines_of(run.out)) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "file" && !event["date_source"].is_null()) {
            const std::string name = fs::path(event["source"].get<std::string>()).filename().string();
            if (c.sources.count(name) > 0) {
                sources[name] = event["date_source"];
            }
        }
    }
    EXPECT_EQ(sources, c.sources);
}

const std::vector<std::string> BY_DAY = {"--date", "taken", "--structure", "Year/Month/Day"};

INSTANTIATE_TEST_SUITE_P(
    Cases, PhotoLibrary,
    ::testing::Values(
        // The raw has the capture time, the JPEG none; only the sidecar's
        // name is taken at the target, and the whole group takes _1. A
        // document of the same stem is no photo and goes its own way.
        PhotoCase{"raw_jpeg_and_sidecar_into_an_occupied_destination",
                  "convert -size 8x8 xc:red in/raw.tif\n"
                  "taken in/raw.tif '2021:07:04 10:20:30'\n"
                  "mv in/raw.tif in/IMG_1234.CR2\n"
                  "photo in/IMG_1234.JPG\nold in/IMG_1234.JPG\n"
                  "echo '<x/>' > in/IMG_1234.xmp\n"
                  "echo x > in/IMG_1234.pdf\nold in/IMG_1234.pdf\n"
                  "mkdir -p out/2021/07 && echo taken > out/2021/07/IMG_1234.xmp\n",
                  {"--types", "jpg, cr2, pdf", "--date", "taken", "--month-numbers"},
                  "UTC0",
                  {"out/2021/07/IMG_1234.xmp", "out/2021/07/IMG_1234_1.CR2", "out/2021/07/IMG_1234_1.JPG",
                   "out/2021/07/IMG_1234_1.xmp", "out/2000/01/IMG_1234.pdf"},
                  {{"IMG_1234.JPG", "taken"}, {"IMG_1234.xmp", "taken"}}},
        // A sidecar whose file is there but not selected stays with it, even
        // when its own type is listed; one without a file is a file like any.
        PhotoCase{"sidecar_of_a_file_not_selected_stays",
                  "echo '<x/>' > in/DSC_1.xmp\necho x > in/DSC_2.NEF\necho '<x/>' > in/DSC_2.xmp\n"
                  "photo in/other.jpg\nold in/other.jpg in/DSC_1.xmp\n",
                  {"--types", "jpg, xmp", "--date", "taken"},
                  "UTC0",
                  {"in/DSC_2.NEF", "in/DSC_2.xmp", "out/2000/JAN/DSC_1.xmp", "out/2000/JAN/other.jpg"}},
        // A Live Photo at 00:30 local time, each half dated on its own: the
        // movie by Apple's key, not by its UTC header (the day before in
        // the sorting machine's zone).
        PhotoCase{
            "live_photo_taken_ahead_of_utc",
            "photo in/IMG_0042.JPG\ntaken in/IMG_0042.JPG '2021:07:04 00:30:00' +02:00\n"
            "movie in/IMG_0042.MOV 2021-07-03T22:30:00Z\n"
            "apple in/IMG_0042.MOV 2021-07-04T00:30:00+02:00\n",
            {"--types", "jpg, mov", "--date", "taken", "--structure", "Year/Month/Day", "--no-companions"},
            "UTC0",
            {"out/2021/JUL/04/IMG_0042.JPG", "out/2021/JUL/04/IMG_0042.MOV"},
            {{"IMG_0042.MOV", "taken"}}},
        PhotoCase{
            "live_photo_taken_behind_utc",
            "photo in/IMG_0043.JPG\ntaken in/IMG_0043.JPG '2021:07:04 00:30:00' -05:00\n"
            "movie in/IMG_0043.MOV 2021-07-04T05:30:00Z\n"
            "apple in/IMG_0043.MOV 2021-07-04T00:30:00-05:00\n",
            {"--types", "jpg, mov", "--date", "taken", "--structure", "Year/Month/Day", "--no-companions"},
            "QST+8",
            {"out/2021/JUL/04/IMG_0043.JPG", "out/2021/JUL/04/IMG_0043.MOV"}},
        // A header's UTC time is brought to the machine's zone, unless the
        // camera is said to write its own clock there.
        PhotoCase{"movie_header_as_utc",
                  "movie in/clip.mp4 2021-07-03T23:30:00Z\n",
                  {"--types", "mp4", "--date", "taken", "--pattern", "{year}/{month_number}/{day}"},
                  "QST-3",
                  {"out/2021/07/04/clip.mp4"}},
        PhotoCase{
            "movie_header_as_local_time",
            "movie in/clip.mp4 2021-07-03T23:30:00Z\n",
            {"--types", "mp4", "--date", "taken", "--video-time", "local", "--structure", "Year/Month/Day"},
            "QST-3",
            {"out/2021/JUL/03/clip.mp4"}},
        // 23:30 at -05:00 is the next day in Berlin; the camera showed the 14th.
        PhotoCase{"offset_photo_sorted_in_another_zone",
                  "photo in/IMG_5.JPG\ntaken in/IMG_5.JPG '2021:03:14 23:30:00' -05:00\n",
                  BY_DAY,
                  "CET-1",
                  {"out/2021/MAR/14/IMG_5.JPG"}},
        // Files without a capture time, dated by their names; a year before
        // 1990 or one to come is no date, and the modification time serves.
        PhotoCase{
            "dates_from_names",
            "for f in IMG_20190504_123045.jpg VID_20160209_101010.mp4 PXL_20230101_231112345.jpg "
            "IMG-20190504-WA0003.jpg Screenshot_2021-07-07-12-00-00.png '2018-11-12 13.14.15.jpg' "
            "IMG_19800101_000000.jpg IMG_20990101_000000.jpg; do echo x > \"in/$f\"; old \"in/$f\"; done\n",
            {"--types", "jpg, png, mp4", "--date", "taken", "--pattern", "{year}/{month_number}/{day}"},
            "QST-3",
            {"out/2019/05/04/IMG_20190504_123045.jpg", "out/2016/02/09/VID_20160209_101010.mp4",
             "out/2023/01/02/PXL_20230101_231112345.jpg", "out/2019/05/04/IMG-20190504-WA0003.jpg",
             "out/2021/07/07/Screenshot_2021-07-07-12-00-00.png", "out/2018/11/12/2018-11-12 13.14.15.jpg",
             "out/2000/01/15/IMG_19800101_000000.jpg", "out/2000/01/15/IMG_20990101_000000.jpg"},
            {{"IMG_20190504_123045.jpg", "name"},
             {"IMG_19800101_000000.jpg", "modified_fallback"},
             {"IMG_20990101_000000.jpg", "modified_fallback"}}}),
    [](const ::testing::TestParamInfo<PhotoCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace quillow::cli
