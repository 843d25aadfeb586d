// Whole runs on the file systems people sort: exFAT through FUSE (no rename
// without replacing, no links of either kind), NTFS through ntfs-3g, XFS
// and btrfs (a copy within them shares blocks) and tmpfs; each made on a
// loop device inside the test, skipped with the reason where the kernel or
// FUSE refuses it.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "disk_image.h"
#include "recording_window.h"
#include "sorting/file_system.h"
#include "sorting/run_observer.h"
#include "sorting/sorter.h"

namespace quillow::sorting {
namespace {

namespace fs = std::filesystem;
using testing::DiskImage;
using testing::read_file;
using testing::RecordingWindow;
using testing::TempFolder;
using testing::text_of;
using testing::write_file;

using Kind = DiskImage::Kind;

// One volume of each kind for the whole suite: making and mounting them is
// the slow part.
class Volumes : public ::testing::Environment {
public:
    static DiskImage& of(Kind kind)
    {
        auto& volume = volumes()[kind];
        if (!volume) {
            volume = std::make_unique<DiskImage>(kind, *place() / std::to_string(static_cast<int>(kind)));
        }
        return *volume;
    }
    void TearDown() override
    {
        volumes().clear();
        place().reset();
    }

private:
    static std::map<Kind, std::unique_ptr<DiskImage>>& volumes()
    {
        static std::map<Kind, std::unique_ptr<DiskImage>> all;
        return all;
    }
    static std::unique_ptr<TempFolder>& place()
    {
        static std::unique_ptr<TempFolder> folder = std::make_unique<TempFolder>();
        return folder;
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Volumes);

enum class Case { copy, move_within, move_across, clash, move_clash, in_place };

struct Row {
    Kind kind;
    Case what;
};

// Whether every extent of the file shares its blocks with another file.
bool shares_blocks(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    constexpr unsigned COUNT = 32;
    std::vector<std::uint64_t> storage((sizeof(fiemap) + COUNT * sizeof(fiemap_extent)) / 8 + 1, 0);
    auto* map = reinterpret_cast<fiemap*>(storage.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = COUNT;
    const bool mapped = ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents > 0;
    close(fd);
    if (!mapped) {
        return false;
    }
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) == 0) {
            return false;
        }
    }
    return true;
}

// Everything below folder, as relative paths.
std::vector<std::string> tree(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class OnEachFileSystem : public ::testing::TestWithParam<Row> {};

TEST_P(OnEachFileSystem, PlacesEveryFileWithoutReplacingOrLosingAnything)
{
    const Row row = GetParam();
    DiskImage& volume = Volumes::of(row.kind);
    if (!volume.mounted()) {
        GTEST_SKIP() << volume.why_not();
    }
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path here = volume.path() / std::to_string(std::hash<std::string>{}(name));
    fs::remove_all(here);
    TempFolder elsewhere; // another volume
    const fs::path origin = row.what == Case::move_across ? elsewhere / "origin" : here / "origin";
    const fs::path dest = row.what == Case::in_place ? origin : here / "sorted";
    // Large enough for several extents.
    std::string content(600'000, 'x');
    for (std::size_t i = 0; i < content.size(); i += 4096) {
        content[i] = static_cast<char>('a' + i / 4096 % 26);
    }
    write_file(origin / "a.pdf", content);
    const bool clash = row.what == Case::clash || row.what == Case::move_clash;
    if (clash) {
        write_file(dest / "pdf" / "a.pdf", "there before");
    }

    RecordingWindow window;
    window.form[FormField::origin] = text_of(origin);
    window.form[FormField::destination] = text_of(dest);
    if (row.what == Case::in_place) {
        window.structure = Structure::custom;
        window.form[FormField::custom_pattern] = "/";
    }
    const bool copy = row.what == Case::copy || row.what == Case::clash;
    window.operation_mode = copy ? "Copy" : "Move";
    sort_files(window, false);
    ASSERT_TRUE(window.notices.empty()) << window.lines[7];

    const fs::path placed = row.what == Case::in_place ? origin / "a.pdf"
                            : clash                    ? dest / "pdf" / "a_1.pdf"
                                                       : dest / "pdf" / "a.pdf";
    EXPECT_EQ(window.lines[7], (copy ? "Copied: a.pdf -> " : "Moved: a.pdf -> ") + text_of(placed));
    EXPECT_EQ(read_file(placed), content);
    EXPECT_EQ(fs::exists(origin / "a.pdf"), copy || row.what == Case::in_place);
    if (copy) {
        EXPECT_EQ(read_file(origin / "a.pdf"), content);
    }
    // Nothing else: no temporary, no claim, no name_1 for a file in place.
    if (row.what == Case::in_place) {
        EXPECT_EQ(tree(origin), std::vector<std::string>{"a.pdf"});
    } else if (clash) {
        EXPECT_EQ(read_file(dest / "pdf" / "a.pdf"), "there before");
        EXPECT_EQ(tree(dest), (std::vector<std::string>{"pdf", "pdf/a.pdf", "pdf/a_1.pdf"}));
    } else {
        EXPECT_EQ(tree(dest), (std::vector<std::string>{"pdf", "pdf/a.pdf"}));
    }
    // A copy within XFS or btrfs shares the source's blocks.
    if (row.what == Case::copy && (row.kind == Kind::xfs || row.kind == Kind::btrfs)) {
        EXPECT_TRUE(shares_blocks(placed)) << "the copy has blocks of its own";
    }
}

// The targets a run over here/origin into here/sorted logs, sorted; a dry
// run plans its names.
std::vector<std::string> logged_targets(const fs::path& here, bool dry_run, bool subfolders = false)
{
    RecordingWindow window;
    window.subfolders = subfolders;
    window.form[FormField::origin] = text_of(here / "origin");
    window.form[FormField::destination] = text_of(here / "sorted");
    sort_files(window, dry_run, RunOptions{.plan_names = dry_run});
    EXPECT_TRUE(window.notices.empty());
    std::vector<std::string> targets;
    for (const std::string& line : window.lines) {
        if (const std::size_t arrow = line.find(" -> "); arrow != std::string::npos) {
            std::string target = line.substr(arrow + 4);
            if (target.ends_with(" [clash]")) {
                target.resize(target.size() - 8);
            }
            targets.push_back(target);
        }
    }
    std::sort(targets.begin(), targets.end());
    return targets;
}

// A dry run that plans names looks into each target folder once; on exFAT,
// which ignores case, a name in use under another spelling is still taken,
// and the plan names what the real run then does.
TEST(PlannedDryRun, TakesTheNamesTheRealRunTakesOnAVolumeThatIgnoresCase)
{
    DiskImage& volume = Volumes::of(Kind::exfat_fuse);
    if (!volume.mounted()) {
        GTEST_SKIP() << volume.why_not();
    }
    const fs::path here = volume.path() / "planned";
    fs::remove_all(here);
    for (const char* name : {"a.pdf", "\xc3\xa9t\xc3\xa9.pdf", "free.pdf"}) {
        write_file(here / "origin" / name, name);
    }
    write_file(here / "sorted" / "pdf" / "A.PDF", "there before");
    write_file(here / "sorted" / "pdf" / "\xc3\x89T\xc3\x89.PDF", "there before");

    const std::vector<std::string> planned = logged_targets(here, true);
    EXPECT_EQ(planned, logged_targets(here, false));
    const fs::path pdf = here / "sorted" / "pdf";
    EXPECT_EQ(planned, (std::vector<std::string>{text_of(pdf / "a_1.pdf"), text_of(pdf / "free.pdf"),
                                                 text_of(pdf / "\xc3\xa9t\xc3\xa9_1.pdf")}));
}

// Incoming names that differ only in case, into a destination not made
// yet: where the volume ignores case the second of them, and a candidate
// spelt another way, are taken; where it does not, each keeps its name.
// The plan asks the volume, through the folders above, and names what the
// real run does.
class PlannedNames : public ::testing::TestWithParam<Kind> {};

TEST_P(PlannedNames, TellNamesApartByCaseOnlyWhereTheVolumeDoes)
{
    DiskImage& volume = Volumes::of(GetParam());
    if (!volume.mounted()) {
        GTEST_SKIP() << volume.why_not();
    }
    const fs::path here = volume.path() / "cases";
    fs::remove_all(here);
    write_file(here / "origin" / "Mixed_1.PDF", "top");
    write_file(here / "origin" / "x" / "Mixed.pdf", "x");
    write_file(here / "origin" / "y" / "mixed.pdf", "y");

    const std::vector<std::string> planned = logged_targets(here, true, true);
    EXPECT_EQ(planned, logged_targets(here, false, true));
    // x and y come in the order the volume lists them.
    std::vector<std::string> names;
    for (const std::string& target : planned) {
        names.push_back(fs::path(target).filename().string());
        if (GetParam() == Kind::exfat_fuse) {
            std::transform(names.back().begin(), names.back().end(), names.back().begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, GetParam() == Kind::exfat_fuse
                         ? (std::vector<std::string>{"mixed.pdf", "mixed_1.pdf", "mixed_2.pdf"})
                         : (std::vector<std::string>{"Mixed.pdf", "Mixed_1.PDF", "mixed.pdf"}));
}

std::string volume_name(const ::testing::TestParamInfo<Kind>& kind)
{
    return kind.param == Kind::tmpfs ? "tmpfs" : "exfat_fuse";
}

INSTANTIATE_TEST_SUITE_P(Volumes, PlannedNames, ::testing::Values(Kind::tmpfs, Kind::exfat_fuse),
                         volume_name);

std::string row_name(const ::testing::TestParamInfo<Row>& info)
{
    static const char* const KINDS[] = {"tmpfs", "exfat_fuse", "ntfs_3g", "xfs", "btrfs"};
    static const char* const CASES[] = {"Copy",
                                        "MoveWithinTheVolume",
                                        "MoveAcrossVolumes",
                                        "CopyToATakenName",
                                        "MoveToATakenName",
                                        "FileAlreadyInPlace"};
    return std::string(KINDS[static_cast<int>(info.param.kind)]) + "_" +
           CASES[static_cast<int>(info.param.what)];
}

std::vector<Row> all_rows()
{
    std::vector<Row> rows;
    for (const Kind kind : {Kind::tmpfs, Kind::exfat_fuse, Kind::ntfs_3g, Kind::xfs, Kind::btrfs}) {
        for (const Case what : {Case::copy, Case::move_within, Case::move_across, Case::clash,
                                Case::move_clash, Case::in_place}) {
            rows.push_back({kind, what});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Kinds, OnEachFileSystem, ::testing::ValuesIn(all_rows()), row_name);

} // namespace
} // namespace quillow::sorting
