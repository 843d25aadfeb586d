// One history for both faces, and an undo that acts only on what its run
// did: forged journals, links planted after the run, a volume mounted
// again, runs killed at any moment, a full journal disk, the runs list.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "journal/journal.h"
#include "run_program.h"
#include "sorting/disk_image.h"
#include "sorting/recording_window.h"
#include "sorting/sorter.h"
#include "support/test_names.h"

namespace quillow::cli {
namespace {

namespace fs = std::filesystem;
using sorting::testing::DiskImage;
using sorting::testing::read_file;
using sorting::testing::RecordingWindow;
using sorting::testing::TempFolder;
using sorting::testing::text_of;
using sorting::testing::write_file;
using testing::Finished;
using testing::lines_of;
using testing::run_cli;

// Every entry below a folder but the state folder: bytes, mode and time.
using Snapshot = std::map<std::string, std::string>;

// Maps each path, relative to root, to one string of facts, so a single comparison of two maps
// shows a file gone, added, rewritten, or given another mode or time. A folder contributes its
// mode but not its time, since moving files in and out of it changes that time even when
// everything is back in place.
Snapshot snapshot(const fs::path& root)
{
    Snapshot files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // env() puts the program's state under root, and its journals grow with the runs, so they
        // would make two snapshots of root differ. Without disable_recursion_pending the iterator
        // would still go down into the folder after the continue.
        if (it->path().filename() == "state") {
            it.disable_recursion_pending();
            continue;
        }
        // lstat describes a link itself, not what it points to, and the iterator does not enter
        // linked folders either. A link planted by a test therefore shows up as one entry with its
        // target as its facts.
        struct stat st {};
        lstat(it->path().c_str(), &st);
        std::string facts = std::to_string(st.st_mode) + " ";
        if (S_ISREG(st.st_mode)) {
            // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns become
            // 2000000005 and a time restored only to the second is seen as different.
            facts += std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) + " " +
                     read_file(it->path());
        } else if (S_ISLNK(st.st_mode)) {
            facts += fs::read_symlink(it->path()).string();
        }
        files[fs::relative(it->path(), root).generic_string()] = facts;
    }
    return files;
}

// Blank lines are skipped because parse throws on empty text. It also throws on a line that is not
// JSON, which fails the test that asked for it.
std::vector<nlohmann::json> json_lines(const std::string& text)
{
    std::vector<nlohmann::json> values;
    for (const std::string& line : lines_of(text)) {
        if (line.find_first_not_of(' ') != std::string::npos) {
            values.push_back(nlohmann::json::parse(line));
        }
    }
    return values;
}

// Each test gets its own temporary root holding origin, destination and state folder, so the runs
// list and "undo --last" see just the runs that test made. The origin starts with two PDF files,
// one of them in a subfolder, and one text file.
class History : public ::testing::Test {
protected:
    History()
    {
        write_file(origin / "a.pdf", "alpha");
        write_file(origin / "b.txt", "bravo");
        write_file(origin / "sub" / "c.pdf", "charlie");
    }

    std::map<std::string, std::string> env() const { return {{"XDG_STATE_HOME", text_of(root / "state")}}; }

    Finished cli(std::vector<std::string> args) const
    {
        return run_cli({std::move(args), root.path(), env()});
    }

    // Sorts by file type, so a.pdf ends up as pdf/a.pdf below the destination. The extra options
    // go last; without "--copy" the files are moved, which is what empties origin/sub in the tests
    // below.
    Finished sort(const fs::path& from, const fs::path& to, std::vector<std::string> options = {}) const
    {
        std::vector<std::string> args = {"sort",      text_of(from), text_of(to), "--structure",
                                         "File Type", "--types",     "pdf, txt"};
        args.insert(args.end(), options.begin(), options.end());
        return cli(args);
    }

    // The list comes newest first: front() is the latest run and back() the oldest. Tests rely on
    // this order to pick a run.
    std::vector<nlohmann::json> runs() const { return json_lines(cli({"runs", "--json"}).out); }

    // Must stay declared before origin and dest, because members are initialised in order of
    // declaration and both paths are built from it.
    TempFolder root;
    fs::path origin = root / "origin";
    fs::path dest = root / "dest";
};

// A destination that is a link into the origin holds files sorted before:
// they are not the run's to copy, and undo never removes them.
TEST_F(History, copyIntoALinkIntoTheOriginLeavesWhatWasSortedBefore)
{
    // This file lies below the origin and, through the link made next, below the destination too,
    // already at the place where sorting by type would put it.
    write_file(origin / "sorted" / "pdf" / "old.pdf", "the only copy");
    fs::create_directory_symlink(origin / "sorted", root / "Sorted");
    ASSERT_EQ(sort(origin, root / "Sorted", {"--copy"}).status, 0);
    const Finished undone = cli({"undo", "--last"});
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_EQ(read_file(origin / "sorted" / "pdf" / "old.pdf"), "the only copy");
    // The copy made by the run is gone while old.pdf beside it stays, so undo went by the run's
    // journal and not by what it found in the folder.
    EXPECT_FALSE(fs::exists(origin / "sorted" / "pdf" / "a.pdf"));
    EXPECT_EQ(read_file(origin / "a.pdf"), "alpha");
}

// A hand-made journal, or a real one changed, is refused whole; with
// --accept-foreign every other check still refuses what the run never did.
struct Forged {
    std::string name;
    // Adds "--accept-foreign" to the undo, so that lack of proof alone no longer stops it and
    // another check has to.
    bool accept_foreign = false;
    // The journal's lines, given the test's root.
    std::vector<std::string> (*lines)(const fs::path& root) = nullptr;
};

// GoogleTest prints a failing case's parameter with this; without it, it would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const Forged& c)
{
    return out << c.name;
}

// The first line of a journal. It carries no "mac", so the journal cannot prove that the program
// wrote it. The plain and the real paths are the same, so a case is not refused for a mismatch
// between them.
std::string header(const fs::path& root, const std::string& origin, const std::string& destination,
                   int format = 2)
{
    nlohmann::json line = {{"quillow_journal", format},
                           {"kind", "sort"},
                           {"run", "forged"},
                           {"operation", "Move"},
                           {"origin_path", text_of(root / origin)},
                           {"destination_path", text_of(root / destination)},
                           {"origin_real", text_of(root / origin)},
                           {"destination_real", text_of(root / destination)}};
    return line.dump();
}

// Size, time, device and inode are read from the target as it is on disk, so the record matches
// the file exactly and a refusal has to come from the paths, the operation or the missing proof.
// The target must exist before this is called.
std::string file_line(const std::string& operation, const fs::path& source, const fs::path& target,
                      const std::string& extra = "")
{
    struct stat st {};
    lstat(target.c_str(), &st);
    nlohmann::json line = {{"event", "file"},
                           {"n", 1},
                           {"operation", operation},
                           {"source", text_of(source)},
                           {"target", text_of(target)},
                           {"size", st.st_size},
                           {"mtime_ns", st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec},
                           {"device", st.st_dev},
                           {"inode", st.st_ino}};
    std::string text = line.dump();
    if (!extra.empty()) {
        // Puts a ready-made member in front of the closing brace: {"n":1} with "x":2 becomes
        // {"n":1,"x":2}. The text must therefore be valid JSON for a member, without a leading
        // comma.
        text.insert(text.size() - 1, "," + extra);
    }
    return text;
}

class ForgedJournal : public History, public ::testing::WithParamInterface<Forged> {};

TEST_P(ForgedJournal, isRefusedAndNothingMovesOrGoes)
{
    write_file(root / "victim" / "keep.pdf", "not the run's");
    fs::create_directories(root / "victim" / "empty");
    const Forged& forged = GetParam();
    // Called after the victim files are written, because file_line reads their facts from disk. An
    // empty list is the sign to forge from a real journal instead.
    std::vector<std::string> lines = forged.lines(root.path());
    if (lines.empty()) {
        // A real run's journal, one target changed afterwards.
        ASSERT_EQ(sort(origin, dest).status, 0);
        const fs::path journal = fs::path(runs().front().at("journal").get<std::string>());
        std::string text = read_file(journal);
        const std::string from = text_of(dest / "pdf" / "a.pdf");
        // Changes the first mention of the target and leaves all other bytes alone. Should the
        // journal not name the path at all, find gives npos and replace throws, so the case cannot
        // pass on an unchanged journal.
        text.replace(text.find(from), from.size(), text_of(root / "victim" / "keep.pdf"));
        // With the real journal gone, the changed text in forged.jsonl is the one record of this
        // run left.
        fs::remove(journal);
        std::ofstream(root / "forged.jsonl") << text;
    } else {
        std::ofstream out(root / "forged.jsonl");
        for (const std::string& line : lines) {
            out << line << "\n";
        }
    }
    // Taken after the forged journal is written, and in the first case after the real sort, so
    // whatever differs afterwards was done by the undo.
    const Snapshot before = snapshot(root.path());
    std::vector<std::string> args = {"undo", text_of(root / "forged.jsonl")};
    if (forged.accept_foreign) {
        args.push_back("--accept-foreign");
    }
    const Finished undone = cli(args);
    EXPECT_EQ(undone.status, 1) << undone.out << undone.err;
    EXPECT_EQ(snapshot(root.path()), before) << undone.out << undone.err;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ForgedJournal,
    ::testing::Values(
        Forged{"changedAfterTheRun", false, [](const fs::path&) { return std::vector<std::string>{}; }},
        Forged{"withoutProof", false,
               [](const fs::path& root) {
                   // The one hand-made journal tried without "--accept-foreign": it has nothing to
                   // prove its origin with and must be refused for that.
                   return std::vector<std::string>{
                       header(root, "victim", "victim"),
                       file_line("copy", root / "victim" / "keep.pdf", root / "victim" / "keep.pdf")};
               }},
        Forged{"ofTheFirstFormat", true,
               [](const fs::path& root) {
                   // The header says format 1, and the source lies in a folder outside the stated
                   // origin, where undoing the move would carry keep.pdf.
                   return std::vector<std::string>{
                       header(root, "victim", "victim", 1),
                       file_line("move", root / "elsewhere" / "keep.pdf", root / "victim" / "keep.pdf")};
               }},
        Forged{"copyOntoItself", true,
               [](const fs::path& root) {
                   // Undoing a copy means removing the target. Here source and target are the same
                   // path, so that would remove the only file there is.
                   return std::vector<std::string>{
                       header(root, "victim", "victim"),
                       file_line("copy", root / "victim" / "keep.pdf", root / "victim" / "keep.pdf")};
               }},
        Forged{"targetOutsideTheDestination", true,
               [](const fs::path& root) {
                   // The source is inside the origin, but the target lies in victim while the
                   // header names dest as the destination.
                   return std::vector<std::string>{
                       header(root, "origin", "dest"),
                       file_line("move", root / "origin" / "keep.pdf", root / "victim" / "keep.pdf")};
               }},
        Forged{"sourceOfTheJournalsChoosing", true,
               [](const fs::path& root) {
                   // The reverse of the case before: the target is inside the destination, but the
                   // move back would end in a folder outside the origin.
                   return std::vector<std::string>{
                       header(root, "origin", "victim"),
                       file_line("move", root / "elsewhere" / "keep.pdf", root / "victim" / "keep.pdf")};
               }},
        Forged{"hexOverridesTheReadablePath", true,
               [](const fs::path& root) {
                   // The readable source lies inside the origin and would pass a check on its own;
                   // the hex form spells a path in elsewhere. The check has to be made on the path
                   // that undo would really use.
                   std::string hex;
                   for (const char c : text_of(root / "elsewhere" / "keep.pdf")) {
                       static const char* const DIGITS = "0123456789abcdef";
                       // Plain char may be signed, and a byte from 0x80 up would then be negative
                       // and index before the digits. As an example, '/' is 0x2f and gives "2f".
                       const auto byte = static_cast<unsigned char>(c);
                       hex += DIGITS[byte >> 4];
                       hex += DIGITS[byte & 15];
                   }
                   return std::vector<std::string>{header(root, "origin", "victim"),
                                                   file_line("move", root / "origin" / "keep.pdf",
                                                             root / "victim" / "keep.pdf",
                                                             "\"source_hex\":\"" + hex + "\"")};
               }},
        Forged{
            "emptyFolderOutsideTheDestination", true,
            [](const fs::path& root) {
                // The folder is empty, so nothing in it would stop a plain removal. The snapshot
                // lists folders too, so its loss would show.
                return std::vector<std::string>{
                    header(root, "origin", "dest"),
                    nlohmann::json{{"event", "folder"}, {"path", text_of(root / "victim" / "empty")}}.dump(),
                    file_line("move", root / "origin" / "keep.pdf", root / "victim" / "keep.pdf")};
            }}),
    quillow::test::named_by([](const Forged& c) { return c.name; }));

// An emptied origin folder replaced by a link after the run: undo does not
// go through it.
TEST_F(History, aLinkPlantedAfterTheRunIsNotFollowed)
{
    ASSERT_EQ(sort(origin, dest).status, 0);
    // fs::remove takes only an empty folder and throws otherwise, so this also relies on the run
    // having moved c.pdf out of sub.
    fs::remove(origin / "sub");
    fs::create_directories(root / "other");
    fs::create_directory_symlink(root / "other", origin / "sub");
    const Finished undone = cli({"undo", "--last"});
    // Status 1 although a.pdf does go home: the file whose way back leads through the link is held
    // back alone, stays in the destination, and makes the undo incomplete.
    EXPECT_EQ(undone.status, 1);
    EXPECT_NE(undone.out.find("symbolic link"), std::string::npos) << undone.out;
    EXPECT_TRUE(fs::is_empty(root / "other"));
    EXPECT_EQ(read_file(dest / "pdf" / "c.pdf"), "charlie");
    EXPECT_EQ(read_file(origin / "a.pdf"), "alpha");
}

// exFAT through FUSE numbers its files afresh at each mount: the files are
// known by their size, time, name and content, and the output says so.
TEST_F(History, undoAfterTheVolumeIsMountedAgain)
{
    DiskImage stick(DiskImage::Kind::exfat_fuse, root / "stick");
    if (!stick.mounted()) {
        GTEST_SKIP() << stick.why_not();
    }
    const fs::path there = stick.path();
    for (int i = 0; i < 20; ++i) {
        // The sizes all differ, as do the contents: file 9 has 70009 letters and one digit, 70010
        // bytes, and file 10 has 70010 letters and two digits, 70012 bytes. No two files can be
        // taken for each other by size or content.
        write_file(there / "origin" / ("f" + std::to_string(i) + ".pdf"),
                   std::string(static_cast<std::size_t>(70000 + i), 'x') + std::to_string(i));
    }
    const Snapshot before = snapshot(there / "origin");
    ASSERT_EQ(sort(there / "origin", there / "dest").status, 0);
    ASSERT_TRUE(stick.remount());
    const Finished undone = cli({"undo", "--last", "--json"});
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    std::size_t by_content = 0;
    for (const nlohmann::json& line : json_lines(undone.out)) {
        // value() gives the default for lines without these keys, such as a summary, so just the
        // file events that were matched by fingerprint are counted.
        by_content +=
            line.value("event", "") == "file" && line.value("identity", "") == "fingerprint" ? 1U : 0U;
    }
    EXPECT_EQ(by_content, 20U) << undone.out;
    EXPECT_EQ(snapshot(there / "origin"), before);
}

// A second run of the same source finds an identical copy from the first
// under its first name and places its own beside it; cut short between its
// intent and its record, its undo takes back only what it placed.
struct CutAfterIntent {
    std::string name;
    // The option given to the second run, "--copy" or "--move"; the first run is a copy in every
    // case, so that the origin is still full for the second.
    std::string operation;
    bool put_back;     // the source back home: cut short before it was placed
    bool without_time; // an intent as an earlier version wrote it
};

class OlderIdenticalCopy : public History, public ::testing::WithParamInterface<CutAfterIntent> {};

TEST_P(OlderIdenticalCopy, isLeftAloneByTheUndoOfARunCutShort)
{
    const CutAfterIntent& cut = GetParam();
    const fs::path older = dest / "pdf" / "a.pdf";
    const fs::path placed = dest / "pdf" / "a_1.pdf";
    ASSERT_EQ(sort(origin, dest, {"--copy"}).status, 0);
    // The inode number noted here shows later whether the older copy is still the same file and
    // not one removed and written again with equal bytes.
    struct stat was {};
    ASSERT_EQ(lstat(older.c_str(), &was), 0);
    // Change times come from a clock of a few milliseconds' steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sort(origin, dest, {cut.operation}).status, 0);
    ASSERT_EQ(read_file(placed), "alpha");

    // The journal as a kill right after the intent of a.pdf leaves it.
    const fs::path journal = runs().front().at("journal").get<std::string>();
    std::vector<std::string> kept;
    for (const std::string& line : lines_of(read_file(journal))) {
        if (line.find_first_not_of(' ') == std::string::npos) {
            continue;
        }
        nlohmann::json value = nlohmann::json::parse(line);
        const bool intent =
            value.value("event", "") == "placing" && value.value("source", "") == text_of(origin / "a.pdf");
        // With its time taken out, the line would no longer agree with its "mac", so that goes
        // too. The journal then lacks full proof, which is why this case is undone with
        // "--accept-foreign" below.
        if (intent && cut.without_time) {
            value.erase("written_ns");
            value.erase("mac");
            kept.push_back(value.dump());
        } else {
            // Kept as the program wrote it, because dump() sorts the keys and could give other
            // bytes than those on disk.
            kept.push_back(line);
        }
        // Drops the record that a.pdf was placed and everything after it. The journal no longer
        // speaks of files handled later, so the checks below look at a.pdf alone.
        if (intent) {
            break;
        }
    }
    std::string text;
    for (const std::string& line : kept) {
        text += line + "\n";
    }
    {
        std::ofstream out(journal, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Makes the disk match a kill between the intent and the move: a_1.pdf is not there and the
    // source is at home, so undo has nothing to take back for it.
    if (cut.put_back) {
        fs::rename(placed, origin / "a.pdf");
    }

    std::vector<std::string> undo = {"undo", text_of(journal)};
    if (cut.without_time) {
        undo.push_back("--accept-foreign");
    }
    const Finished undone = cli(undo);
    // An intent without a time leaves the undo unable to decide about a_1.pdf, so it leaves the
    // file and reports status 1. The other three cases are settled completely and end with 0.
    EXPECT_EQ(undone.status, cut.without_time ? 1 : 0) << undone.out << undone.err;
    struct stat now {};
    ASSERT_EQ(lstat(older.c_str(), &now), 0) << undone.out << undone.err;
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(read_file(older), "alpha");
    EXPECT_EQ(read_file(origin / "a.pdf"), "alpha");
    // What the run placed is taken back, but not on an intent that cannot
    // tell it from a file from before.
    EXPECT_EQ(fs::exists(placed), cut.without_time) << undone.out << undone.err;
}

// Putting the source back is paired with a move, since a copy leaves its source in place anyway.
INSTANTIATE_TEST_SUITE_P(Runs, OlderIdenticalCopy,
                         ::testing::Values(CutAfterIntent{"copyCutAfterPlacing", "--copy", false, false},
                                           CutAfterIntent{"moveCutAfterPlacing", "--move", false, false},
                                           CutAfterIntent{"moveCutBeforePlacing", "--move", true, false},
                                           CutAfterIntent{"copyOfAnEarlierVersion", "--copy", false, true}),
                         quillow::test::named_by([](const CutAfterIntent& c) { return c.name; }));

// Killed at any moment, a run leaves a journal from which undo brings the
// origin back byte for byte and leaves no file in the destination.
TEST_F(History, aRunKilledAtAnyMomentIsTakenBackWhole)
{
    // Spreads 1500 files over seven folders with names that differ across all of them. File 507
    // becomes d3/f7-1.txt with 507 * 37 % 5000 = 3759 letters. The round number at the end of each
    // file keeps one round's contents from passing for another's.
    const auto make_origin = [&](int round) {
        fs::remove_all(origin);
        fs::remove_all(dest);
        for (int i = 0; i < 1500; ++i) {
            write_file(origin / ("d" + std::to_string(i % 7)) /
                           ("f" + std::to_string(i % 500) + "-" + std::to_string(i / 500) + ".txt"),
                       std::string(static_cast<std::size_t>(i * 37 % 5000), 'k') + std::to_string(round));
        }
    };
    const auto sort_args = [&](bool copy) {
        return std::vector<std::string>{"sort",    text_of(origin), text_of(dest),
                                        "--types", "txt",           copy ? "--copy" : "--move"};
    };
    // How long a whole run takes here: the kills fall anywhere in it.
    make_origin(0);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(cli(sort_args(false)).status, 0);
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // Checks that an uninterrupted run can be undone before the killed ones are judged.
    ASSERT_EQ(cli({"undo", "--last"}).status, 0);
    // The fixed seed gives the same sequence of numbers each time, but the delays still depend on
    // the run time measured above.
    std::mt19937 random(20270101);
    std::size_t cut_short = 0;
    for (int round = 1; round <= 16; ++round) {
        make_origin(round);
        const Snapshot before = snapshot(origin);
        // Rounds 3, 7, 11 and 15 copy; the other twelve move.
        const bool copy = round % 4 == 3;
        const pid_t pid = testing::start_cli({sort_args(copy), root.path(), env()});
        ASSERT_GT(pid, 0);
        // The remainder by count + 1 gives a wait from zero up to the whole measured time: for
        // 200000 microseconds, 0 to 200000.
        std::this_thread::sleep_for(
            std::chrono::microseconds(random() % static_cast<unsigned>(whole.count() + 1)));
        // The run may have ended by itself already. Its process number stays taken until waitpid
        // collects it, so the signal cannot hit another process.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const Finished undone = cli({"undo", "--last"});
        // WIFSIGNALED is true when the signal ended the process and false when it finished first,
        // so this counts the rounds that were really cut.
        cut_short += WIFSIGNALED(status) ? 1U : 0U;
        EXPECT_NE(undone.status, 1) << "round " << round << "\n" << undone.out << undone.err;
        EXPECT_EQ(snapshot(origin), before) << "round " << round << "\n" << undone.out << undone.err;
        // Counts regular files only; folders that remain in the destination are not held against
        // the undo.
        std::size_t left = 0;
        if (fs::exists(dest)) {
            for (const auto& entry : fs::recursive_directory_iterator(dest)) {
                left += entry.is_regular_file() ? 1U : 0U;
            }
        }
        EXPECT_EQ(left, 0U) << "round " << round;
    }
    // At least nine of the sixteen rounds must have been cut, or the test would mostly have looked
    // at finished runs.
    EXPECT_GT(cut_short, 8U);
}

// A run that placed nothing is passed over by --last; a run undone is
// said to be so, and nothing moves.
TEST_F(History, lastPassesOverAnEmptyRunAndASecondUndoSaysSo)
{
    const Snapshot before = snapshot(origin);
    ASSERT_EQ(sort(origin, dest).status, 0);
    fs::create_directories(root / "empty");
    // This run is the newest but has nothing to place, so "--last" has to reach past it to the
    // sort before.
    ASSERT_EQ(sort(root / "empty", dest).status, 0);
    // The oldest entry is the first sort, the one with files; its name is needed to ask for the
    // second undo directly.
    const std::string run = runs().back().at("run");

    const Finished undone = cli({"undo", "--last"});
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_EQ(snapshot(origin), before);

    const Snapshot after = snapshot(root.path());
    const Finished again = cli({"undo", run});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(lines_of(again.out).back(), "Run " + run + " is already undone: nothing was moved.");
    const Finished last_again = cli({"undo", "--last"});
    EXPECT_EQ(last_again.status, 0);
    // rfind from position 0 can match only at the start, so this tests that the last line begins
    // with these words.
    EXPECT_EQ(lines_of(last_again.out).back().rfind("Nothing to undo", 0), 0U) << last_again.out;
    EXPECT_EQ(snapshot(root.path()), after);
}

// An undo is a run of its own: undoing it places the files again.
TEST_F(History, anUndoCanBeUndone)
{
    ASSERT_EQ(sort(origin, dest).status, 0);
    const Snapshot sorted = snapshot(dest);
    ASSERT_EQ(cli({"undo", "--last"}).status, 0);
    const std::string undo_run = runs().front().at("run");
    ASSERT_EQ(runs().front().at("kind"), "undo");
    const std::string sort_run = runs().back().at("run");
    // The undo is named by its own run, and taking it back moves the files from the origin to the
    // destination once more.
    const Finished redone = cli({"undo", undo_run});
    EXPECT_EQ(redone.status, 0) << redone.out << redone.err;
    // The run is no longer undone: its files are back where it put them.
    EXPECT_EQ(runs().back().at("state"), "");
    for (const auto& [name, facts] : sorted) {
        if (facts.rfind(std::to_string(S_IFREG), 0) == 0 || name.find('.') != std::string::npos) {
            EXPECT_TRUE(fs::exists(dest / name)) << name;
        }
    }
}

// The window's runs and the command line's share one folder and one list.
TEST_F(History, runsListsTheWindowsRunsAndTheCommandLines)
{
    // The journal classes run inside the test process here and take their folder from its
    // environment, while cli() hands the same folder to its child process through env(). Both must
    // agree for the runs to share one list.
    setenv("XDG_STATE_HOME", text_of(root / "state").c_str(), 1);
    {
        write_file(root / "window-origin" / "w.pdf", "from the window");
        RecordingWindow window;
        window.form[sorting::FormField::origin] = text_of(root / "window-origin");
        window.form[sorting::FormField::destination] = text_of(dest);
        window.form[sorting::FormField::file_types] = "pdf";
        journal::JournalWriter writer("sort", std::nullopt);
        // The header is filled in and written before the recorder starts, so it stands ahead of
        // the file events that sort_files reports through the observer.
        journal::JsonLine line = writer.header(journal::FACE_WINDOW);
        line.text("operation", "Move")
            .text("origin", text_of(root / "window-origin"))
            .text("destination", text_of(dest));
        journal::add_places(line, journal::places_of(text_of(root / "window-origin"), text_of(dest), "/"));
        writer.write(line);
        journal::RunRecorder recorder(writer, "/");
        sorting::sort_files(window, false, {.observer = &recorder});
        // Closes the run's journal with one file placed, matching the single w.pdf; the list below
        // reports the same number.
        recorder.end(false, 1, "");
    }
    // Unset again so that tests later in this process do not write into a folder that goes away
    // with this one.
    unsetenv("XDG_STATE_HOME");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sort(origin, dest).status, 0);
    const std::vector<nlohmann::json> listed = runs();
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0].at("face"), "command_line");
    EXPECT_EQ(listed[0].at("placed"), 3);
    EXPECT_EQ(listed[1].at("face"), "window");
    EXPECT_EQ(listed[1].at("placed"), 1);
    // A journal written from the window carries the same proof as one from the command line, so
    // the undo below needs no "--accept-foreign".
    EXPECT_TRUE(listed[1].at("proven").get<bool>());

    ASSERT_EQ(cli({"undo", listed[1].at("run")}).status, 0);
    EXPECT_EQ(read_file(root / "window-origin" / "w.pdf"), "from the window");
    const Finished text = cli({"runs"});
    const std::vector<std::string> rows = lines_of(text.out);
    // The undo is a run as well and comes first, being the newest; the sort from the command line
    // and the one from the window follow as rows 1 and 2.
    ASSERT_EQ(rows.size(), 3U) << text.out;
    EXPECT_NE(rows[1].find("command line  Move"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("window  Move"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("1 files  undone"), std::string::npos) << rows[2];
}

} // namespace
} // namespace quillow::cli
