// The safe moves and copies on real file systems: a small tmpfs serves as a
// second volume and as a full disk; an unprivileged child process meets
// folders it cannot list (root reads everything).
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recording_window.h"
#include "small_volume.h"
#include "sorting/file_system.h"
#include "sorting/selection.h"
#include "sorting/sorter.h"
#include "support/test_names.h"

namespace quillow::sorting {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RecordingWindow;
using testing::SmallVolume;
using testing::TempFolder;
using testing::text_of;
using testing::write_file;

// Runs the sorting and the single move functions on real folders, then reads the disk and the
// window's log to judge the outcome. Most tests write files into an origin, fill in the form of a
// RecordingWindow, call sort_files and check both ends. The fixture here holds that shared state
// and points the destination below tmp/volume, where a test mounts its own small volume before it
// writes there. Later tests call the detail functions directly, step in through a hook, or fork
// children that hold a file open, leave a dead process id behind or give up root.
class SecondVolume : public ::testing::Test {
protected:
    SecondVolume()
    {
        fs::create_directories(origin);
        window.form[FormField::origin] = text_of(origin);
        window.form[FormField::destination] = text_of(tmp / "volume" / "sorted");
    }
    // Must stay declared before origin, whose initialiser uses it: members are built in the order
    // of their declaration.
    TempFolder tmp;
    fs::path origin = tmp / "origin";
    RecordingWindow window;
};

TEST_F(SecondVolume, MoveCopiesCompletelyThenDeletesTheSource)
{
    // A local of the test body, so it is destroyed before the fixture's folder that holds its
    // mount point.
    SmallVolume volume(tmp / "volume", "8m");
    MOUNT_OR_SKIP(volume);
    const std::string content(2'000'000, 'q');
    write_file(origin / "big.pdf", content);
    // Mode 0604 is one that a new file would hardly get by itself (0666 under umask 022 gives
    // 0644), so finding it at the target shows that it was carried over.
    fs::permissions(origin / "big.pdf",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // The first entry is the access time, the second the modification time. They differ, so that a
    // swap of the two would show, and they are set after the write, which would change them.
    struct timespec times[2] = {{1'600'000'000, 5}, {1'500'000'000, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, (origin / "big.pdf").c_str(), times, 0), 0);
    // The link names its target relative to its own folder and ends in .pdf, so the filter for pdf
    // selects it along with the file.
    fs::create_symlink("big.pdf", origin / "link.pdf");
    window.form[FormField::file_types] = "pdf";
    sort_files(window, false);

    // Seven lines open the log of a run, so index 7 is the first line about a file or folder.
    EXPECT_TRUE(window.notices.empty()) << window.lines[7];
    const fs::path moved = tmp / "volume" / "sorted" / "pdf" / "big.pdf";
    struct stat st {};
    // Taken before read_file opens the moved file, because reading may advance the access time
    // checked below.
    ASSERT_EQ(stat(moved.c_str(), &st), 0);
    EXPECT_FALSE(fs::exists(origin / "big.pdf"));
    EXPECT_EQ(read_file(moved), content);
    EXPECT_EQ(st.st_mode & 0777, 0604U);
    EXPECT_EQ(st.st_atim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7);
    // A link moves as a link.
    EXPECT_TRUE(fs::is_symlink(tmp / "volume" / "sorted" / "pdf" / "link.pdf"));
    // symlink_status looks at the link itself. A plain exists would follow it to big.pdf, which
    // has left the origin, and so would report false even if the link had stayed behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(origin / "link.pdf")));
}

TEST_F(SecondVolume, CrossVolumeMoveNeverReplacesAndTakesTheNextName)
{
    SmallVolume volume(tmp / "volume", "1m");
    MOUNT_OR_SKIP(volume);
    write_file(origin / "a.pdf", "new");
    // Written after the mount; a file put there earlier would lie hidden beneath the volume.
    write_file(tmp / "volume" / "sorted" / "pdf" / "a.pdf", "old");
    window.form[FormField::file_types] = "pdf";
    sort_files(window, false);
    EXPECT_EQ(read_file(tmp / "volume" / "sorted" / "pdf" / "a.pdf"), "old");
    EXPECT_EQ(read_file(tmp / "volume" / "sorted" / "pdf" / "a_1.pdf"), "new");
}

// Another program keeps the source open for writing: a move across volumes
// would leave its later writes in a file without a name. The source stays,
// and the run says why; once the program lets go, the move goes ahead.
TEST_F(SecondVolume, SourceOpenForWritingElsewhereIsNotMovedAcrossVolumes)
{
    SmallVolume volume(tmp / "volume", "8m");
    MOUNT_OR_SKIP(volume);
    write_file(origin / "a.pdf", "being written");
    // Two pipes set the order: over ready the child reports that it has the file open, and on
    // release it waits, still holding the file, until the first run is over.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(ready[0]);
        // The child must give up its own copy of this end, or its read below would never see the
        // end of the pipe and the child would never exit.
        close(release[1]);
        // Opened without truncating, so the content checked after the refused move is still that
        // of the first write.
        const int fd = open((origin / "a.pdf").c_str(), O_WRONLY | O_APPEND);
        char byte = fd >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(release[0], &byte, 1); // until the parent closes its end
        // The child leaves here and does not return through the test, whose destructors would take
        // down the folder and the volume that the parent still uses.
        _exit(0);
    }
    // With this copy closed, a child that dies before it answers makes the read below return 0
    // instead of blocking.
    close(ready[1]);
    close(release[0]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    window.form[FormField::file_types] = "pdf";
    sort_files(window, false);
    // Closing the last write end ends the child's read. Waiting for the child then makes sure that
    // its descriptor is closed before the second run starts.
    close(release[1]);
    int status = 0;
    waitpid(writer, &status, 0);

    ASSERT_EQ(window.notices.size(), 1U);
    EXPECT_EQ(window.lines[7],
              "ERROR: An unexpected error occurred: 'a.pdf' was not moved: another program has "
              "it open for writing");
    EXPECT_EQ(read_file(origin / "a.pdf"), "being written");
    // is_empty throws for a missing path, so this also shows that the target folder was made, and
    // that no temporary was left in it.
    EXPECT_TRUE(fs::is_empty(tmp / "volume" / "sorted" / "pdf"));

    // A fresh window, since the first one still holds the notice and the lines of the refused run.
    RecordingWindow again;
    again.form = window.form;
    sort_files(again, false);
    EXPECT_TRUE(again.notices.empty()) << again.lines[7];
    EXPECT_EQ(read_file(tmp / "volume" / "sorted" / "pdf" / "a.pdf"), "being written");
}

// Takes the folder and the window from SecondVolume and the operation mode from the parameter, so
// that Move and Copy face the same full volume.
class FullDisk : public SecondVolume, public ::testing::WithParamInterface<const char*> {};

TEST_P(FullDisk, LeavesTheSourceWholeAndNoPartialCopy)
{
    SmallVolume volume(tmp / "volume", "1m");
    MOUNT_OR_SKIP(volume);
    // Almost three times the size of the volume, so the copy cannot fit even though nothing else
    // is on it.
    const std::string content(3'000'000, 'z');
    write_file(origin / "big.pdf", content);
    window.form[FormField::file_types] = "pdf";
    window.operation_mode = GetParam();
    sort_files(window, false);

    ASSERT_EQ(window.notices.size(), 1U);
    EXPECT_TRUE(window.lines[7].starts_with("ERROR: An unexpected error occurred: ")) << window.lines[7];
    EXPECT_NE(window.lines[7].find("No space left on device"), std::string::npos) << window.lines[7];
    // The failure does not cut the log short: the closing line still comes, and the file that
    // failed is not counted.
    EXPECT_EQ(window.lines.back(), "\nOperation complete! Processed 0 files.");
    EXPECT_EQ(read_file(origin / "big.pdf"), content);
    EXPECT_TRUE(fs::is_empty(tmp / "volume" / "sorted" / "pdf"));
}

INSTANTIATE_TEST_SUITE_P(Modes, FullDisk, ::testing::Values("Move", "Copy"),
                         quillow::test::named_by([](const char* mode) { return std::string(mode); }));

// The moves used where a rename without replacing is refused.
using FallbackMove = PlaceResult (*)(const NativeString&, const NativeString&);

class Fallbacks : public ::testing::TestWithParam<FallbackMove> {};

// Every way goes through the same sequence, and its order matters: the refusals come first and
// must leave a and b as they were, the one success then uses up a, and the last call needs a to be
// gone.
TEST_P(Fallbacks, MoveWithoutEverReplacing)
{
    TempFolder tmp;
    write_file(tmp / "a", "A");
    write_file(tmp / "b", "B");
    fs::create_directories(tmp / "dir");
    const FallbackMove move = GetParam();

    EXPECT_EQ(move(tmp / "a", tmp / "b"), PlaceResult::name_taken);
    EXPECT_EQ(move(tmp / "a", tmp / "dir"), PlaceResult::name_taken);
    EXPECT_EQ(read_file(tmp / "a"), "A");
    EXPECT_EQ(read_file(tmp / "b"), "B");
    // A missing target folder comes back as a result and not as an exception, unlike the missing
    // source below.
    EXPECT_EQ(move(tmp / "a", tmp / "gone" / "a"), PlaceResult::folder_missing);

    EXPECT_EQ(move(tmp / "a", tmp / "c"), PlaceResult::done);
    EXPECT_FALSE(fs::exists(tmp / "a"));
    EXPECT_EQ(read_file(tmp / "c"), "A");
    EXPECT_THROW(move(tmp / "a", tmp / "d"), SortError);
    // A way that claims the target name before it moves must not leave its claim behind when the
    // source turns out to be missing.
    EXPECT_FALSE(fs::exists(tmp / "d"));
}

std::string fallback_name(const ::testing::TestParamInfo<FallbackMove>& row)
{
    // Indexed by the position of the function in the Values list below, so both lists must keep
    // the same order and length.
    static const char* const NAMES[] = {"by_link", "over_placeholder", "over_empty_claim", "across_volumes",
                                        "move_file"};
    return NAMES[row.index];
}

INSTANTIATE_TEST_SUITE_P(Ways, Fallbacks,
                         ::testing::Values(&detail::move_by_link, &detail::move_over_placeholder,
                                           &detail::move_over_empty_claim, &detail::move_across_volumes,
                                           &move_file),
                         fallback_name);

// Another program writes into the empty claim, or puts a file of its own
// in its place, between the claim and the rename: its file stays, and the
// move takes the next name.
class ClaimTakenMeanwhile : public ::testing::TestWithParam<bool> {};

TEST_P(ClaimTakenMeanwhile, KeepsTheOtherProgramsFile)
{
    // Static, so that the hook can read it without a capture. Its initialiser runs once only,
    // hence the separate assignment for each row.
    static bool replace_claim = false;
    replace_claim = GetParam();
    TempFolder tmp;
    write_file(tmp / "origin" / "a.pdf", "ours");
    // Forces the way that claims a name with an empty file, so that the claimed moment comes up
    // whatever the file system would allow.
    detail::set_place_way(detail::PlaceWay::empty_claim);
    detail::set_moment_hook([](detail::Moment moment, const NativeString& path) {
        // Only the first name is disturbed. The claim on a_1.pdf is left alone, so the move can
        // end there.
        if (moment == detail::Moment::claimed && fs::path(path).filename() == "a.pdf") {
            if (replace_claim) {
                write_file(fs::path(path).parent_path() / "theirs.tmp", "theirs");
                // The rename puts a different file under the claimed name, while the other branch
                // changes the content of the claim itself. The move has to notice both.
                fs::rename(fs::path(path).parent_path() / "theirs.tmp", path);
            } else {
                write_file(path, "theirs");
            }
        }
    });
    RecordingWindow window;
    window.form[FormField::origin] = text_of(tmp / "origin");
    window.form[FormField::destination] = text_of(tmp / "sorted");
    window.form[FormField::file_types] = "pdf";
    sort_files(window, false);
    // Both settings outlast the test within this process, so they are put back before the checks.
    detail::set_moment_hook(nullptr);
    detail::set_place_way(detail::PlaceWay::automatic);
    EXPECT_TRUE(window.notices.empty());
    EXPECT_EQ(read_file(tmp / "sorted" / "pdf" / "a.pdf"), "theirs");
    EXPECT_EQ(read_file(tmp / "sorted" / "pdf" / "a_1.pdf"), "ours");
    EXPECT_FALSE(fs::exists(tmp / "origin" / "a.pdf"));
}

INSTANTIATE_TEST_SUITE_P(Ways, ClaimTakenMeanwhile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "replaced" : "written_to");
                         });

// A run into a folder removes the temporaries there of processes that no
// longer run (left by killed runs), and nothing else: not those of a
// running process, not a name it did not make, not a dry run.
TEST(StaleTemporaries, RemovedByTheNextRunIntoTheirFolder)
{
    TempFolder tmp;
    write_file(tmp / "origin" / "a.pdf", "A");
    const fs::path folder = tmp / "dest" / "pdf";
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    // An ended child keeps its process id until it is waited for. Only after this does the id
    // belong to no process.
    waitpid(gone, nullptr, 0);
    // This process stays alive while a child of it runs the sorting.
    const detail::TemporaryOwner alive = detail::this_process();
    // The rows below tell this process from another holder of its id by the start time alone, so a
    // real one is needed.
    ASSERT_NE(alive.started, 0U);
    const auto name = [](unsigned long long pid, unsigned long long started, int sequence) {
        return detail::temporary_name(pid, started, static_cast<unsigned long long>(sequence));
    };
    const auto dead = static_cast<unsigned long long>(gone);
    // Maps each file name to whether it must survive the real run.
    const std::map<std::string, bool> temporaries = {
        {name(dead, 12345, 1), false},                       // its process has ended
        {".quillow-" + std::to_string(dead) + "-2,", false}, // the same, in the earlier form
        {name(alive.process, alive.started + 1, 3), false},  // its id now belongs to another process
        {name(alive.process, alive.started, 4), true},       // its process runs
        {".quillow-" + std::to_string(alive.process) + "-5,", true},
        {".quillow-notes,", true}, // not a name of ours
    };
    for (const auto& [file, kept] : temporaries) {
        write_file(folder / file, "partial");
    }
    fs::create_directories(folder / name(dead, 12345, 6)); // a folder by such a name

    RecordingWindow window;
    window.form[FormField::origin] = text_of(tmp / "origin");
    window.form[FormField::destination] = text_of(tmp / "dest");
    window.operation_mode = "Copy";
    sort_files(window, true);
    // Seven entries are the six files of the map and the folder made above: the dry run has
    // removed none of them and has not added a.pdf.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 7) << "a dry run";

    const pid_t run = fork();
    ASSERT_GE(run, 0);
    // The run needs a process id other than that of the parent, whose temporaries must count as
    // somebody else's. Its window is lost with the child, so the exit status carries the verdict.
    if (run == 0) {
        sort_files(window, false);
        _exit(window.notices.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& [file, kept] : temporaries) {
        EXPECT_EQ(fs::exists(folder / file), kept) << file;
    }
    EXPECT_TRUE(fs::is_directory(folder / name(dead, 12345, 6)));
    EXPECT_EQ(read_file(folder / "a.pdf"), "A");
}

TEST(FileNames, NameThatIsNotUtf8IsMovedAndShownEscaped)
{
    TempFolder tmp;
    // The byte E9 would open a sequence of three bytes in UTF-8, but a full stop follows, so the
    // name is not valid. On disk it keeps the byte; the log shows four plain characters in its
    // place.
    const std::string name = "caf\xE9.pdf";
    write_file(tmp / "origin" / name, "bytes");
    RecordingWindow window;
    window.form[FormField::origin] = text_of(tmp / "origin");
    window.form[FormField::destination] = text_of(tmp / "dest");
    sort_files(window, false);
    EXPECT_EQ(read_file(tmp / "dest" / "pdf" / name), "bytes");
    EXPECT_EQ(window.lines[7], "Moved: caf\\xE9.pdf -> " + text_of(tmp / "dest" / "pdf") + "/caf\\xE9.pdf");
}

TEST(FileNames, DanglingLinkAtTheTargetCountsAsTaken)
{
    TempFolder tmp;
    write_file(tmp / "origin" / "a.pdf", "A");
    fs::create_directories(tmp / "dest" / "pdf");
    // A check that follows links would find nothing here and take the name for free, and a plain
    // rename would then replace the link.
    fs::create_symlink(tmp / "nowhere", tmp / "dest" / "pdf" / "a.pdf");
    RecordingWindow window;
    window.form[FormField::origin] = text_of(tmp / "origin");
    window.form[FormField::destination] = text_of(tmp / "dest");
    sort_files(window, false);
    EXPECT_TRUE(fs::is_symlink(tmp / "dest" / "pdf" / "a.pdf"));
    EXPECT_EQ(read_file(tmp / "dest" / "pdf" / "a_1.pdf"), "A");
}

TEST(FileNames, LinkThatPointsNowhereIsMovedWithAWarning)
{
    TempFolder tmp;
    fs::create_directories(tmp / "origin");
    fs::create_symlink(tmp / "nowhere", tmp / "origin" / "broken.pdf");
    fs::create_directories(tmp / "elsewhere");
    // A link to a folder, named like a file: even with subfolders on, it is neither moved nor
    // reported.
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "origin" / "folder.pdf");
    RecordingWindow window;
    window.form[FormField::origin] = text_of(tmp / "origin");
    window.form[FormField::destination] = text_of(tmp / "dest");
    window.structure = Structure::year_month;
    window.subfolders = true;
    sort_files(window, false);
    // Seven opening lines, the warning, the move and the closing line make ten; folder.pdf adds
    // none.
    ASSERT_EQ(window.lines.size(), 10U);
    EXPECT_TRUE(window.lines[7].starts_with("Warning: Could not get date for broken.pdf: "));
    // Without a date there is no year and month to sort by, so the link lands directly in the
    // destination.
    EXPECT_EQ(window.lines[8], "Moved: broken.pdf -> " + text_of(tmp / "dest" / "broken.pdf"));
    EXPECT_TRUE(fs::is_symlink(tmp / "dest" / "broken.pdf"));
    EXPECT_TRUE(fs::is_symlink(tmp / "origin" / "folder.pdf"));
}

// Runs body in a child that has dropped root for nobody; the child's exit
// status is the number of failed expectations.
int as_nobody(const std::function<int()>& body)
{
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        // The group has to go first, because after setuid the process no longer has the right to
        // change it.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
            _exit(100);
        }
        // An exit status keeps only eight bits, so body must return a small count, below the 100
        // and 101 that stand for a failed change of user and a child that did not exit normally.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// A folder that cannot be listed is passed over with all below it, and
// the log says so once, in the run's order: before the files, as the
// window shows it.
TEST(Unlistable, FoldersThatCannotBeListedAreWarnedOfOnceAndPassedOver)
{
    if (getpwnam("nobody") == nullptr) {
        GTEST_SKIP() << "no unprivileged user 'nobody' to run as";
    }
    TempFolder tmp;
    // Lets nobody pass through the temporary folder, so that the only refusals are those set up
    // below.
    fs::permissions(tmp.path(), fs::perms::all);
    write_file(tmp / "origin" / "a.pdf");
    write_file(tmp / "origin" / "locked" / "b.pdf");
    write_file(tmp / "origin" / "locked" / "inner" / "c.pdf");
    // Locked only after its files are written. Neither b.pdf nor inner may then appear in the log,
    // not even as a second warning.
    fs::permissions(tmp / "origin" / "locked", fs::perms::none);
    write_file(tmp / "closed" / "d.pdf");
    fs::permissions(tmp / "closed", fs::perms::none);
    const auto warning = [](const fs::path& folder) {
        return "Warning: Could not read folder " + text_of(folder) + ": " + describe_error(EACCES) + ".";
    };

    // The child works on its own copy of memory, so failed expectations there would not reach this
    // process; each check adds to a count that is returned instead.
    const int failures = as_nobody([&] {
        int failed = 0;
        RecordingWindow window;
        window.subfolders = true;
        window.structure = Structure::file_type;
        window.form[FormField::origin] = text_of(tmp / "origin");
        window.form[FormField::destination] = text_of(tmp / "dest");
        sort_files(window, true);
        const std::vector<std::string> expected = {warning(tmp / "origin" / "locked"),
                                                   "[DRY RUN] Would move: a.pdf -> " +
                                                       text_of(tmp / "dest" / "pdf" / "a.pdf"),
                                                   "\nDry run complete! Processed 1 files."};
        failed += std::vector<std::string>(window.lines.begin() + 7, window.lines.end()) == expected ? 0 : 1;

        // The origin itself is no exception with subfolders: warned of,
        // and nothing selected...
        window.lines.clear();
        window.form[FormField::origin] = text_of(tmp / "closed");
        // Called directly and not through a run, so the log holds the warning alone, without the
        // seven opening lines.
        failed += get_file_list(window).empty() ? 0 : 1;
        failed += window.lines == std::vector<std::string>{warning(tmp / "closed")} ? 0 : 1;
        // ...and is a failure of the run without.
        window.subfolders = false;
        sort_files(window, true);
        failed += window.notices.size() == 1 ? 0 : 1;
        return failed;
    });
    // Also catches -1, 100 and 101, where the checks did not run to their end.
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace quillow::sorting
