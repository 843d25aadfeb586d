// Runs that are killed, sources that change while they are copied, and the
// free-name search: on real file systems, with a tmpfs as a second volume.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "recording_window.h"
#include "small_volume.h"
#include "sorting/file_system.h"
#include "sorting/sorter.h"

namespace quillow::sorting {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RecordingWindow;
using testing::SmallVolume;
using testing::TempFolder;
using testing::text_of;
using testing::write_file;

// Distinct content for each name, so that every copy can be traced back.
std::string content_for(const std::string& name, std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // For "a-large.pdf" (11 characters, 'a' is 97) the first byte is (0 + 143 + 97) % 26 = 6,
        // a 'g', and the next is 13, an 'n'. The pattern repeats after 26 bytes, and names with
        // the same length and first letter share it.
        content[i] =
            static_cast<char>('a' + (i * 7 + name.size() * 13 + static_cast<unsigned char>(name[0])) % 26);
    }
    // Writing the name over the front separates names whose patterns agree. The size stays as
    // asked provided it is at least the name's length; a smaller size would grow to that length.
    content.replace(0, name.size(), name);
    return content;
}

// Hooks are plain functions: what they do is set here.
struct HookPlan {
    detail::Moment moment = detail::Moment::copying;
    int occurrence = 0; // 1 for the first time the moment comes
    int seen = 0;
    enum class Act { kill, replace, rewrite, grow, pause } act = Act::kill;
    int times = 0; // how many copies to act on, from the occurrence on
    // The file that replace, rewrite and grow alter; kill does not read it.
    fs::path source;
    NativeString last_copy; // a change acts once per copy, at its first chunk
};
// One plan for the whole process. Assigning a fresh one also resets seen and last_copy, so no
// count carries over from an earlier test.
HookPlan plan;

void on_moment(detail::Moment moment, const NativeString& path)
{
    if (moment != plan.moment || ++plan.seen < plan.occurrence || plan.times == 0) {
        return;
    }
    if (plan.act != HookPlan::Act::kill && moment == detail::Moment::copying) {
        if (path == plan.last_copy) {
            return;
        }
        plan.last_copy = path;
    }
    --plan.times;
    switch (plan.act) {
    case HookPlan::Act::kill: raise(SIGKILL); break;
    case HookPlan::Act::replace: {
        // An editor saving over the file: a new file renamed over the old.
        const fs::path saved = plan.source.parent_path() / "saved.tmp";
        write_file(saved, "the new version " + std::to_string(plan.seen));
        fs::rename(saved, plan.source);
        break;
    }
    case HookPlan::Act::rewrite: {
        // Rewritten in place, same size.
        std::string content = read_file(plan.source);
        content[0] = static_cast<char>(content[0] == 'X' ? 'Y' : 'X');
        write_file(plan.source, content);
        break;
    }
    case HookPlan::Act::grow: {
        std::string content = read_file(plan.source);
        write_file(plan.source, content + "more");
        break;
    }
    case HookPlan::Act::pause:
        // Widens the moment for another process.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        break;
    }
}

// Keeps the hook installed for one block. The destructor also runs when a failed ASSERT leaves the
// test early, so neither the hook nor a forced place way reaches the next test.
class HookScope {
public:
    explicit HookScope(HookPlan p)
    {
        // The plan is set before the hook is installed, so that the first call already finds the
        // new one.
        plan = std::move(p);
        detail::set_moment_hook(&on_moment);
    }
    ~HookScope()
    {
        detail::set_moment_hook(nullptr);
        // The constructor does not choose a way; a test does that after making the scope, as
        // PlaceWays does, and relies on this line to undo it.
        detail::set_place_way(detail::PlaceWay::automatic);
    }
    // A copy's destructor would remove the hook while the first scope still needs it.
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
};

// Readable test names from the rows' own.
template <class Row> std::string row_name(const ::testing::TestParamInfo<Row>& row)
{
    // GoogleTest accepts letters, digits and underscores here and needs the names in a suite to be
    // unique, so the tables' name fields must keep to that.
    return row.param.name;
}

HookPlan make_plan(detail::Moment moment, int occurrence, HookPlan::Act act, int times, fs::path source = {})
{
    // seen and last_copy keep their defaults, so the count starts from zero.
    HookPlan p;
    p.moment = moment;
    p.occurrence = occurrence;
    p.act = act;
    p.times = times;
    p.source = std::move(source);
    return p;
}

// ---- a source that changes while it is copied ---------------------------

struct ChangeCase {
    const char* name;
    const char* mode;
    detail::Moment moment;
    HookPlan::Act act;
    int times;
    const char* failure; // nullptr: the run succeeds
};

class ChangingSource : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangingSource, NeverLosesTheCurrentVersion)
{
    const ChangeCase& c = GetParam();
    TempFolder tmp;
    SmallVolume volume(tmp / "volume", "64m");
    MOUNT_OR_SKIP(volume);
    const fs::path source = tmp / "origin" / "report.pdf";
    const std::string original = content_for("report.pdf", 9'000'000);
    write_file(source, original);
    const fs::path folder = tmp / "volume" / "sorted" / "pdf";

    RecordingWindow window;
    window.form[FormField::origin] = text_of(tmp / "origin");
    window.form[FormField::destination] = text_of(tmp / "volume" / "sorted");
    window.operation_mode = c.mode;
    {
        HookScope hook(make_plan(c.moment, 1, c.act, c.times, source));
        sort_files(window, false);
    }
    if (c.failure != nullptr) {
        const std::string current = read_file(source);
        ASSERT_EQ(window.notices.size(), 1U);
        EXPECT_EQ(window.lines[7],
                  std::string("ERROR: An unexpected error occurred: 'report.pdf' ") + c.failure);
        EXPECT_FALSE(current.empty());
        EXPECT_TRUE(fs::is_empty(folder)) << "no copy and no temporary is left";
        return;
    }
    ASSERT_TRUE(window.notices.empty()) << window.lines[7];
    const std::string placed = read_file(folder / "report.pdf");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    std::string changed_once = original;
    changed_once[0] = 'X';
    if (c.act == HookPlan::Act::replace) {
        changed_once = "the new version 1";
    }
    EXPECT_EQ(placed, changed_once);
    if (std::string(c.mode) == "Copy") {
        EXPECT_EQ(read_file(source), changed_once);
    } else {
        EXPECT_FALSE(fs::exists(source));
    }
}

// A move holds its source against writers (a lease): one that writes to it
// meanwhile is told apart from one that replaces it.
constexpr const char* CHANGED = "changed while it was being copied";
constexpr const char* WRITTEN = "was not moved: another program has it open for writing";

constexpr ChangeCase CHANGE_CASES[] = {
    {"MoveSourceReplacedOnce", "Move", detail::Moment::copying, HookPlan::Act::replace, 1, nullptr},
    {"MoveSourceRewrittenOnce", "Move", detail::Moment::copying, HookPlan::Act::rewrite, 1, nullptr},
    {"MoveSourceRewrittenAfterPlacing", "Move", detail::Moment::placed, HookPlan::Act::rewrite, 1, nullptr},
    // After the last check, just before the source's name goes.
    {"MoveSourceRewrittenAfterItsLastCheck", "Move", detail::Moment::checked, HookPlan::Act::rewrite, 1,
     nullptr},
    {"MoveSourceGrowingAfterEachLastCheck", "Move", detail::Moment::checked, HookPlan::Act::grow, 99,
     WRITTEN},
    {"MoveSourceRewrittenAgain", "Move", detail::Moment::copying, HookPlan::Act::rewrite, 99, WRITTEN},
    {"MoveSourceReplacedAgainAfterPlacing", "Move", detail::Moment::placed, HookPlan::Act::replace, 99,
     CHANGED},
    {"MoveSourceStillGrowing", "Move", detail::Moment::copying, HookPlan::Act::grow, 99, WRITTEN},
    {"CopySourceReplacedOnce", "Copy", detail::Moment::copying, HookPlan::Act::replace, 1, nullptr},
    {"CopySourceStillGrowing", "Copy", detail::Moment::copying, HookPlan::Act::grow, 99, CHANGED},
};

INSTANTIATE_TEST_SUITE_P(Changes, ChangingSource, ::testing::ValuesIn(CHANGE_CASES), row_name<ChangeCase>);

// ---- a writer that keeps appending during moves --------------------------

// A 4 KiB record that names its number.
std::string record(int number)
{
    std::string text = "record " + std::to_string(number) + " ";
    text.resize(4095, '.');
    return text + "\n";
}

// Another program that opens the file, appends a record and closes it, again
// and again at random short intervals (the file made anew where it has
// gone), until told to stop; then it tells how many records it wrote.
class AppendingWriter {
public:
    explicit AppendingWriter(const fs::path& path)
    {
        if (pipe(stop_) != 0 || pipe(count_) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ != 0) {
            close(stop_[0]);
            close(count_[1]);
            // Under way: its first record is written.
            int first = 0;
            if (read(count_[0], &first, sizeof first) != sizeof first) {
                stop();
            }
            return;
        }
        close(stop_[1]);
        close(count_[0]);
        unsigned seed = static_cast<unsigned>(getpid());
        int written = 0;
        bool told = false;
        for (pollfd stop{stop_[0], POLLIN, 0}; poll(&stop, 1, 0) == 0;) {
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                const std::string text = record(written);
                written += write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 1 : 0;
                close(fd);
            }
            if (written == 1 && !told) {
                told = write(count_[1], &written, sizeof written) == sizeof written;
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<unsigned>(rand_r(&seed)) % 1000U));
        }
        (void)!write(count_[1], &written, sizeof written);
        _exit(0);
    }
    AppendingWriter(const AppendingWriter&) = delete;
    AppendingWriter& operator=(const AppendingWriter&) = delete;
    ~AppendingWriter() { stop(); }
    bool started() const { return pid_ > 0; }

    // Stops the writer; the number of records it wrote.
    int stop()
    {
        if (pid_ <= 0) {
            return -1;
        }
        close(stop_[1]);
        int written = -1;
        if (read(count_[0], &written, sizeof written) != sizeof written) {
            written = -1;
        }
        close(count_[0]);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return written;
    }

private:
    int stop_[2] = {-1, -1};
    int count_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Every record lands at the target or stays at the source, whether a run
// moves the file, copies it again or gives up: no byte goes into a file
// without a name. Run many times, as the moments that matter are short.
TEST(AppendedDuringAMove, NoRecordIsLostAcrossVolumes)
{
    TempFolder tmp;
    SmallVolume here(tmp / "here", "64m");
    SmallVolume there(tmp / "there", "64m");
    MOUNT_OR_SKIP(here);
    MOUNT_OR_SKIP(there);
    const std::string original = content_for("log.txt", 200'000);
    int moved = 0;
    for (int round = 0; round < 60; ++round) {
        const fs::path origin = tmp / "here" / std::to_string(round);
        const fs::path dest = tmp / "there" / std::to_string(round);
        write_file(origin / "log.txt", original);
        RecordingWindow window;
        window.form[FormField::origin] = text_of(origin);
        window.form[FormField::destination] = text_of(dest);
        window.structure = Structure::custom;
        window.form[FormField::custom_pattern] = "/";
        window.form[FormField::file_types] = "txt";
        // Every other round widens the moment between the last check of
        // the source and the removal of its name.
        HookScope hook(
            make_plan(detail::Moment::checked, 1, HookPlan::Act::pause, round % 2 == 0 ? 1000 : 0));
        AppendingWriter writer(origin / "log.txt");
        ASSERT_TRUE(writer.started());
        std::this_thread::sleep_for(std::chrono::microseconds(round * 20));
        sort_files(window, false);
        const int written = writer.stop();
        ASSERT_GE(written, 0);
        moved += window.notices.empty() ? 1 : 0;

        std::string everything;
        for (const fs::path& folder : {origin, dest}) {
            if (!fs::exists(folder)) {
                continue;
            }
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                EXPECT_FALSE(is_temporary_name(entry.path().filename().native())) << entry.path();
                everything += read_file(entry.path());
            }
        }
        EXPECT_NE(everything.find(original), std::string::npos) << "round " << round;
        for (int number = 0; number < written; ++number) {
            ASSERT_NE(everything.find(record(number)), std::string::npos)
                << "round " << round << " lost record " << number << " of " << written;
        }
        fs::remove_all(origin);
        fs::remove_all(dest);
    }
    EXPECT_GT(moved, 0) << "no run got as far as the removal of the source";
}

// ---- a run killed at chosen moments -------------------------------------

struct KillCase {
    const char* name;
    const char* mode;
    // Forces one way of putting a finished copy under its name, so that the fallbacks are also
    // tested where the automatic choice would not take them.
    detail::PlaceWay way;
    detail::Moment moment;
    int occurrence; // of the moment; 0 for a kill from outside after delay_ms
    // Read only when occurrence is 0; the child then runs without a hook.
    int delay_ms;
};

class KilledRun : public ::testing::TestWithParam<KillCase> {};

// The files of the run: two large ones copied in several chunks, then small ones.
std::map<std::string, std::string> make_sources(const fs::path& origin)
{
    std::map<std::string, std::string> sources;
    // Fills the map and the disk from the same content, so the map can serve as the expected state
    // after the kill.
    const auto add = [&](const std::string& name, std::size_t size) {
        sources[name] = content_for(name, size);
        write_file(origin / name, sources[name]);
    };
    add("a-large.pdf", 13'000'000);
    add("b-large.pdf", 11'000'000);
    // Eight files from c to j, of 1099 to 1106 bytes. With the large ones that is about 24 MB,
    // which fits the 64m volume.
    for (char c = 'c'; c <= 'j'; ++c) {
        add(std::string(1, c) + "-small.pdf", 1000 + static_cast<std::size_t>(c));
    }
    return sources;
}

TEST_P(KilledRun, LeavesOnlyCompleteFilesUnderRealNames)
{
    const KillCase& k = GetParam();
    TempFolder tmp;
    SmallVolume volume(tmp / "volume", "64m");
    MOUNT_OR_SKIP(volume);
    const fs::path origin = tmp / "origin";
    const std::map<std::string, std::string> sources = make_sources(origin);
    const fs::path dest = tmp / "volume" / "sorted";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        detail::set_place_way(k.way);
        if (k.occurrence > 0) {
            plan = make_plan(k.moment, k.occurrence, HookPlan::Act::kill, 1);
            detail::set_moment_hook(&on_moment);
        }
        RecordingWindow window;
        window.form[FormField::origin] = text_of(origin);
        window.form[FormField::destination] = text_of(dest);
        window.operation_mode = k.mode;
        sort_files(window, false);
        _exit(window.notices.empty() ? 0 : 1);
    }
    if (k.occurrence == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(k.delay_ms));
        kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (k.occurrence > 0) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the chosen moment never came";
    } else if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the run failed before it was killed";
    }

    // Under every real name stands a whole copy of its source (a link under
    // the real name leads to one); at most one temporary. The claim by an
    // empty file, killed before the rename, leaves that empty file.
    int temporaries = 0;
    int empty_claims = 0;
    std::map<std::string, int> placed;
    if (fs::exists(dest)) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dest)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory()) {
                continue;
            }
            if (is_temporary_name(name)) {
                ++temporaries;
                continue;
            }
            if (k.way == detail::PlaceWay::empty_claim && fs::file_size(entry.path()) == 0) {
                ++empty_claims;
                continue;
            }
            ASSERT_EQ(sources.count(name), 1U) << "unexpected file " << entry.path();
            EXPECT_EQ(read_file(entry.path()), sources.at(name)) << entry.path() << " is not whole";
            ++placed[name];
        }
    }
    EXPECT_LE(temporaries, 1);
    EXPECT_EQ(empty_claims,
              k.way == detail::PlaceWay::empty_claim && k.moment == detail::Moment::claimed ? 1 : 0);
    // Every source is in place, whole, or whole at its target.
    for (const auto& [name, content] : sources) {
        if (fs::exists(origin / name)) {
            EXPECT_EQ(read_file(origin / name), content) << name << " was changed";
        } else {
            EXPECT_EQ(std::string(k.mode), "Move");
            EXPECT_EQ(placed[name], 1) << name << " is neither in place nor at its target";
        }
    }
}

constexpr KillCase KILL_CASES[] = {
    {"CopyMidFirstFile", "Copy", detail::PlaceWay::automatic, detail::Moment::copying, 1, 0},
    {"CopyMidSecondFile", "Copy", detail::PlaceWay::automatic, detail::Moment::copying, 5, 0},
    {"CopyBeforePlacing", "Copy", detail::PlaceWay::automatic, detail::Moment::copied, 3, 0},
    {"CopyByLinkBeforePlacing", "Copy", detail::PlaceWay::link, detail::Moment::copied, 2, 0},
    {"CopyByClaimBetweenClaimAndRename", "Copy", detail::PlaceWay::claim, detail::Moment::claimed, 2, 0},
    {"MoveMidFirstFile", "Move", detail::PlaceWay::automatic, detail::Moment::copying, 2, 0},
    {"MoveBeforePlacing", "Move", detail::PlaceWay::automatic, detail::Moment::copied, 4, 0},
    {"MoveBeforeDeletingTheSource", "Move", detail::PlaceWay::automatic, detail::Moment::placed, 3, 0},
    {"MoveByClaimBetweenClaimAndRename", "Move", detail::PlaceWay::claim, detail::Moment::claimed, 2, 0},
    {"CopyByEmptyClaimBetweenClaimAndRename", "Copy", detail::PlaceWay::empty_claim, detail::Moment::claimed,
     2, 0},
    // (A move across volumes claims three names: its try at a rename, the
    // copy's and, last, the source's set aside; the fourth is the second file's.)
    {"MoveByEmptyClaimBetweenClaimAndRename", "Move", detail::PlaceWay::empty_claim, detail::Moment::claimed,
     4, 0},
    {"MoveAfterTheLastCheckOfTheSource", "Move", detail::PlaceWay::automatic, detail::Moment::checked, 2, 0},
    {"CopyAfter20ms", "Copy", detail::PlaceWay::automatic, detail::Moment::copying, 0, 20},
    {"CopyAfter60ms", "Copy", detail::PlaceWay::automatic, detail::Moment::copying, 0, 60},
    {"MoveAfter20ms", "Move", detail::PlaceWay::automatic, detail::Moment::copying, 0, 20},
    {"MoveAfter60ms", "Move", detail::PlaceWay::automatic, detail::Moment::copying, 0, 60},
};

INSTANTIATE_TEST_SUITE_P(Moments, KilledRun, ::testing::ValuesIn(KILL_CASES), row_name<KillCase>);

// ---- the fallback ways, whole runs --------------------------------------

class PlaceWays : public ::testing::TestWithParam<std::pair<const char*, detail::PlaceWay>> {};

TEST_P(PlaceWays, CopyAndMoveWithoutReplacingOrLeavingTemporaries)
{
    TempFolder tmp;
    // With times 0 this plan never acts; the scope is here for its destructor, which sets the
    // place way back to automatic.
    HookScope hook(make_plan(detail::Moment::copying, 0, HookPlan::Act::kill, 0));
    detail::set_place_way(GetParam().second);
    write_file(tmp / "origin" / "one" / "a.pdf", "first");
    write_file(tmp / "origin" / "two" / "a.pdf", "second");
    write_file(tmp / "dest" / "pdf" / "a.pdf", "there before");
    for (const char* mode : {"Copy", "Move"}) {
        RecordingWindow window;
        window.subfolders = true;
        window.form[FormField::origin] = text_of(tmp / "origin");
        window.form[FormField::destination] = text_of(tmp / "dest");
        window.operation_mode = mode;
        sort_files(window, false);
        ASSERT_TRUE(window.notices.empty()) << window.lines[7];
    }
    const fs::path pdf = tmp / "dest" / "pdf";
    EXPECT_EQ(read_file(pdf / "a.pdf"), "there before");
    EXPECT_EQ(read_file(pdf / "a_1.pdf"), "first");  // copied
    EXPECT_EQ(read_file(pdf / "a_2.pdf"), "second"); // copied
    EXPECT_EQ(read_file(pdf / "a_3.pdf"), "first");  // moved
    EXPECT_EQ(read_file(pdf / "a_4.pdf"), "second"); // moved
    // The results must be files of their own. A link would still read correctly above, so the
    // content checks alone would miss it.
    EXPECT_FALSE(fs::is_symlink(pdf / "a_1.pdf"));
    EXPECT_FALSE(fs::is_symlink(pdf / "a_3.pdf"));
    EXPECT_EQ(std::distance(fs::directory_iterator(pdf), fs::directory_iterator()), 5);
    EXPECT_FALSE(fs::exists(tmp / "origin" / "one" / "a.pdf"));
}

INSTANTIATE_TEST_SUITE_P(Ways, PlaceWays,
                         ::testing::Values(std::pair{"Automatic", detail::PlaceWay::automatic},
                                           std::pair{"HardLink", detail::PlaceWay::link},
                                           std::pair{"ClaimByLink", detail::PlaceWay::claim},
                                           std::pair{"ClaimByEmptyFile", detail::PlaceWay::empty_claim}),
                         [](const auto& row) { return std::string(row.param.first); });

// ---- the free-name search ----------------------------------------------

TEST(FreeNames, SameNamedFilesContinueAfterAnEarlierRunsSeries)
{
    TempFolder tmp;
    for (int i = 0; i < 3; ++i) {
        write_file(tmp / "origin" / ("d" + std::to_string(i)) / "scan.pdf", "new " + std::to_string(i));
    }
    write_file(tmp / "dest" / "scan.pdf", "old");
    // The destination holds scan.pdf and scan_1 to scan_40, so the first free number is 41.
    for (int i = 1; i <= 40; ++i) {
        write_file(tmp / "dest" / ("scan_" + std::to_string(i) + ".pdf"), "old");
    }
    RecordingWindow window;
    window.subfolders = true;
    window.form[FormField::origin] = text_of(tmp / "origin");
    window.form[FormField::destination] = text_of(tmp / "dest");
    window.structure = Structure::custom;
    window.form[FormField::custom_pattern] = "/";
    // A file taken out of the folder during the run frees a lower name; the
    // run may pass it by, but never replaces anything.
    window.on_log = [&](const std::string& line) {
        // The first "Moved: " line opens a gap at scan_2 while files are still to come. For later
        // lines fs::remove finds nothing and returns false without an error.
        if (line.starts_with("Moved: ")) {
            fs::remove(tmp / "dest" / "scan_2.pdf");
        }
    };
    sort_files(window, false);
    ASSERT_TRUE(window.notices.empty()) << window.lines[7];
    for (int i = 0; i < 3; ++i) {
        const std::string name = "scan_" + std::to_string(41 + i) + ".pdf";
        EXPECT_EQ(window.lines[7 + static_cast<std::size_t>(i)],
                  "Moved: scan.pdf -> " + text_of(tmp / "dest" / name));
        // The order in which d0, d1 and d2 are walked is not fixed, so only the common start of
        // their contents is compared.
        EXPECT_TRUE(read_file(tmp / "dest" / name).starts_with("new "));
    }
    EXPECT_FALSE(fs::exists(tmp / "dest" / "scan_2.pdf"));
    EXPECT_EQ(read_file(tmp / "dest" / "scan.pdf"), "old");
}

} // namespace
} // namespace quillow::sorting
