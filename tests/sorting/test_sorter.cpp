/*
 * Runs the file sorter against real files in a temporary folder and checks what it logs, reports
 * and leaves on disk. A test writes files below an origin, fills in the form of a recording window
 * and starts a run; the window gathers log lines, progress values, notices and form reads for
 * comparison. The fixture's helpers all work on that one window, so a test that runs twice clears
 * the log in between, and expected paths are built after the destination is set. Directory
 * listings come in no fixed order, so tests sort the log, ask for the selection first or accept
 * either order. The names of temporaries and the checks of a filled-in form are tested without a
 * run.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>

#include "recording_window.h"
#include "sorting/file_system.h"
#include "sorting/native_text.h"
#include "sorting/paths.h"
#include "sorting/run_observer.h"
#include "sorting/selection.h"
#include "sorting/sorter.h"
#include "support/test_names.h"

namespace quillow::sorting {
namespace {

namespace fs = std::filesystem;
using testing::FormRead;
using testing::read_file;
using testing::RecordingWindow;
using testing::TempFolder;
using testing::text_of;
using testing::write_file;

// Start line, origin, destination, file types, structure, subfolders and the dashes. This holds
// for the default date source; with another one a "Date from" line stands at index 5, so
// file_lines() would cut in the wrong place there.
constexpr std::size_t HEADER_LINES = 7;

// Tests that set no mode, structure or file types lean on the recording window's defaults: PDF
// files are moved into a folder named after their type, and subfolders are left out.
class SortRun : public ::testing::Test {
protected:
    SortRun()
    {
        // The origin is made here but the destination is not, so a test can tell whether a run
        // created it.
        fs::create_directories(origin);
        window.form[FormField::origin] = text_of(origin);
        window.form[FormField::destination] = text_of(dest);
    }

    // Runs with default options; tests that need planned names, companions, skipping or a stop
    // flag call sort_files themselves.
    void run(bool dry_run = false) { sort_files(window, dry_run); }

    // The lines after the header, without the closing line.
    std::vector<std::string> file_lines() const
    {
        // The closing line follows the header, so a full log has at least 8 lines. A shorter one
        // would make the range below run backwards. With exactly 8 lines both ends are at index 7
        // and the result is empty.
        if (window.lines.size() < HEADER_LINES + 1) {
            return {};
        }
        return {window.lines.begin() + HEADER_LINES, window.lines.end() - 1};
    }

    // For runs over several files whose order depends on the directory listing. The sort is by
    // character code, so capitals come before small letters and "Moved: B.PDF" stands ahead of
    // "Moved: a.pdf".
    std::vector<std::string> sorted_file_lines() const
    {
        std::vector<std::string> lines = file_lines();
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // A path below the destination as the log shows it: the destination
    // text joined with the levels by the platform's rules.
    std::string shown(std::initializer_list<std::string> parts) const
    {
        // Reads the destination as the form holds it now, so a test that changes the field must do
        // so before building its expected lines.
        std::string path = window.form.at(FormField::destination);
        for (const std::string& part : parts) {
            path = join_path<char>(NATIVE_PATH_RULES, path, part);
        }
        return path;
    }

    // The selection in its order, as file names below the origin.
    std::vector<std::string> selection()
    {
        // A second window keeps whatever the listing logs or reads out of the window under test.
        // The form and the subfolder switch are copied over, so the listing sees the same input as
        // a run would.
        RecordingWindow probe;
        probe.form = window.form;
        probe.subfolders = window.subfolders;
        std::vector<std::string> names;
        for (const NativeString& path : get_file_list(probe)) {
            // Names are relative to the fixture's origin, not to the origin field of the form, and
            // use forward slashes on each platform, for example "sub/inner.pdf".
            names.push_back(text_of(fs::relative(fs::path(path), origin).generic_string()));
        }
        return names;
    }

    // Must stay above origin and dest: members are initialised in the order of declaration, and
    // both paths are built from this folder.
    TempFolder tmp;
    fs::path origin = tmp / "origin";
    fs::path dest = tmp / "dest";
    RecordingWindow window;
};

struct HeaderCase {
    bool dry_run;
    std::string mode;
    Structure structure;
    bool subfolders;
    std::vector<std::string> expected; // with {origin} and {dest} stand-ins
};

class Header : public SortRun, public ::testing::WithParamInterface<HeaderCase> {};

// The origin is empty, so the whole log is fixed and can be compared line by line. The file types
// are given untidily on purpose: the header must repeat the text as typed. The pattern is set in
// each case, yet it may appear only when the structure is custom.
TEST_P(Header, SevenLinesThenNothingFoundAndTheClosingLine)
{
    const HeaderCase& c = GetParam();
    window.operation_mode = c.mode;
    window.structure = c.structure;
    window.form[FormField::custom_pattern] = "{year}/{type}";
    window.form[FormField::file_types] = " , PDF,";
    window.subfolders = c.subfolders;
    run(c.dry_run);

    std::vector<std::string> expected = c.expected;
    for (std::string& line : expected) {
        if (line == "Origin: {origin}") {
            line = "Origin: " + text_of(origin);
        } else if (line == "Destination: {dest}") {
            line = "Destination: " + text_of(dest);
        }
    }
    EXPECT_EQ(window.lines, expected);
    EXPECT_TRUE(window.progress.empty());
    EXPECT_TRUE(window.notices.empty());
    // The buttons are given back exactly once, also when there was nothing to do; and even a real
    // run must not create the destination when no file needs it.
    EXPECT_EQ(window.buttons_enabled, 1);
    EXPECT_FALSE(fs::exists(dest));
}

// The dry run's first line does not name the mode, while a real run puts the mode's text in as it
// stands, which the unknown mode "Sideways" shows. The two kinds of run also close with different
// words.
INSTANTIATE_TEST_SUITE_P(
    Runs, Header,
    ::testing::Values(
        HeaderCase{true,
                   "Move",
                   Structure::year_month,
                   true,
                   {"--- Starting Dry Run ---", "Origin: {origin}", "Destination: {dest}",
                    "File types:  , PDF,", "Structure: Year/Month", "Include subfolders: Yes",
                    "--------------------", "No matching files found to process.",
                    "\nDry run complete! Processed 0 files."}},
        HeaderCase{false,
                   "Copy",
                   Structure::custom,
                   false,
                   {"--- Starting Copy Operation ---", "Origin: {origin}", "Destination: {dest}",
                    "File types:  , PDF,", "Structure: {year}/{type}", "Include subfolders: No",
                    "--------------------", "No matching files found to process.",
                    "\nOperation complete! Processed 0 files."}},
        HeaderCase{false,
                   "Sideways",
                   Structure::file_type,
                   false,
                   {"--- Starting Sideways Operation ---", "Origin: {origin}", "Destination: {dest}",
                    "File types:  , PDF,", "Structure: File Type", "Include subfolders: No",
                    "--------------------", "No matching files found to process.",
                    "\nOperation complete! Processed 0 files."}}),
    quillow::test::named_by([](const HeaderCase& c) {
        return std::string(c.dry_run ? "dry run " : "real run ") + c.mode + " " +
               std::string(traits_of(c.structure).label) + (c.subfolders ? " with subfolders" : "");
    }));

// Type matching ignores case: "pdf" takes both a.pdf and B.PDF. Both land in one folder named
// "pdf", but the file name keeps its own spelling. The text file does not match, and d.pdf lies in
// a subfolder, which is not visited by default.
TEST_F(SortRun, MovesMatchingFilesIntoTypeFolders)
{
    write_file(origin / "a.pdf", "A");
    write_file(origin / "B.PDF", "B");
    write_file(origin / "c.txt", "C");
    write_file(origin / "sub" / "d.pdf", "D");
    window.form[FormField::file_types] = "pdf";
    run();

    EXPECT_EQ(sorted_file_lines(), (std::vector<std::string>{"Moved: B.PDF -> " + shown({"pdf", "B.PDF"}),
                                                             "Moved: a.pdf -> " + shown({"pdf", "a.pdf"})}));
    EXPECT_EQ(window.lines.back(), "\nOperation complete! Processed 2 files.");
    // One value per file, as the share done so far: 1 of 2, then 2 of 2.
    EXPECT_EQ(window.progress, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(read_file(dest / "pdf" / "a.pdf"), "A");
    EXPECT_EQ(read_file(dest / "pdf" / "B.PDF"), "B");
    EXPECT_FALSE(fs::exists(origin / "a.pdf"));
    EXPECT_TRUE(fs::exists(origin / "c.txt"));
    EXPECT_TRUE(fs::exists(origin / "sub" / "d.pdf"));
}

TEST_F(SortRun, CopyKeepsTheSourceAndCarriesTimesAndPermissions)
{
    write_file(origin / "a.pdf", std::string(300000, 'x'));
    // Set 400 days back so that the time at which the copy is written could not pass for the
    // source's time.
    const auto mtime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(origin / "a.pdf", mtime);
    // The source is left without write permission, which makes the copied permissions differ from
    // those a new file would normally get.
    fs::permissions(origin / "a.pdf", fs::perms::owner_read | fs::perms::group_read);
    window.operation_mode = "Copy";
    run();

    ASSERT_EQ(file_lines(), (std::vector<std::string>{"Copied: a.pdf -> " + shown({"pdf", "a.pdf"})}));
    const fs::path copy = dest / "pdf" / "a.pdf";
    EXPECT_EQ(read_file(copy), std::string(300000, 'x'));
    EXPECT_EQ(read_file(origin / "a.pdf"), std::string(300000, 'x'));
    // The cast to whole seconds drops the fraction, so a difference below one second in either
    // direction counts as equal. File systems may store times more coarsely than the clock gives
    // them.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(copy) - mtime).count(), 0);
#ifndef _WIN32
    // Checked off Windows only, since the owner and group bits have no direct counterpart in what
    // the standard library can report there.
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::group_read);
#endif
}

// Without planned names a dry run does not look for clashes: it reports pdf/a.pdf although that
// name is taken. The second half points at a destination that does not exist and checks that it is
// still missing afterwards.
TEST_F(SortRun, DryRunReportsAndTouchesNothing)
{
    write_file(origin / "a.pdf");
    write_file(dest / "pdf" / "a.pdf", "taken");
    run(true);
    EXPECT_EQ(file_lines(),
              (std::vector<std::string>{"[DRY RUN] Would move: a.pdf -> " + shown({"pdf", "a.pdf"})}));
    EXPECT_EQ(window.lines.back(), "\nDry run complete! Processed 1 files.");

    // file_lines() counts from the start of the log, so the first run's lines must go before the
    // second run writes its own.
    window.lines.clear();
    window.operation_mode = "Copy";
    window.form[FormField::destination] = text_of(tmp / "nowhere");
    run(true);
    EXPECT_EQ(file_lines(),
              (std::vector<std::string>{"[DRY RUN] Would copy: a.pdf -> " + shown({"pdf", "a.pdf"})}));
    EXPECT_TRUE(fs::exists(origin / "a.pdf"));
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
    EXPECT_EQ(read_file(dest / "pdf" / "a.pdf"), "taken");
}

// Free names are tried in order: report.pdf and report_1.pdf are taken, so the new file becomes
// report_2.pdf.
TEST_F(SortRun, ClashesTakeTheNextFreeNameAndReplaceNothing)
{
    write_file(origin / "report.pdf", "new");
    write_file(origin / "x.pdf", "x");
    write_file(dest / "pdf" / "report.pdf", "old");
    write_file(dest / "pdf" / "report_1.pdf", "old 1");
    // A folder with the file's name takes that name just as a file would, so x.pdf has to become
    // x_1.pdf and the folder stays a folder.
    fs::create_directories(dest / "pdf" / "x.pdf");
    run();

    EXPECT_EQ(sorted_file_lines(),
              (std::vector<std::string>{"Moved: report.pdf -> " + shown({"pdf", "report_2.pdf"}),
                                        "Moved: x.pdf -> " + shown({"pdf", "x_1.pdf"})}));
    EXPECT_EQ(read_file(dest / "pdf" / "report.pdf"), "old");
    EXPECT_EQ(read_file(dest / "pdf" / "report_1.pdf"), "old 1");
    EXPECT_EQ(read_file(dest / "pdf" / "report_2.pdf"), "new");
    EXPECT_TRUE(fs::is_directory(dest / "pdf" / "x.pdf"));
}

TEST_F(SortRun, SameNameFromTwoSubfoldersInOneRun)
{
    // Each file holds the letter of its folder, so the content found at a target tells which
    // source was placed there.
    write_file(origin / "a" / "r.pdf", "a");
    write_file(origin / "b" / "r.pdf", "b");
    window.subfolders = true;
    window.operation_mode = "Copy";
    run(true);
    // Nothing is placed in a dry run, and without planned names the second file does not know of
    // the first; both lines therefore name r.pdf.
    EXPECT_EQ(file_lines(),
              (std::vector<std::string>(2, "[DRY RUN] Would copy: r.pdf -> " + shown({"pdf", "r.pdf"}))));

    window.lines.clear();
    run();
    EXPECT_EQ(file_lines(), (std::vector<std::string>{"Copied: r.pdf -> " + shown({"pdf", "r.pdf"}),
                                                      "Copied: r.pdf -> " + shown({"pdf", "r_1.pdf"})}));
    // Asking for the selection after the run works because copying left the sources in place. If
    // it begins with "b/r.pdf", the first letter says that r.pdf must hold "b" and r_1.pdf must
    // hold "a".
    const std::vector<std::string> order = selection();
    ASSERT_EQ(order.size(), 2U);
    EXPECT_EQ(read_file(dest / "pdf" / "r.pdf"), order[0].substr(0, 1));
    EXPECT_EQ(read_file(dest / "pdf" / "r_1.pdf"), order[1].substr(0, 1));
}

// A dry run that plans names names what the real run takes, here where the
// names differ only in case: on a volume that tells case apart (Linux) each
// keeps its own, on one that does not (Windows) the second and a candidate
// spelt another way are taken.
TEST_F(SortRun, PlannedNamesAreTheRealRunsWhereNamesDifferOnlyInCase)
{
    // This file lies at the top and is placed before those in subfolders. Where case is ignored,
    // Mixed.pdf and mixed.pdf then clash, the candidate with _1 is already taken by Mixed_1.PDF,
    // and the later file has to go on to _2.
    write_file(origin / "Mixed_1.PDF", "top");
    write_file(origin / "x" / "Mixed.pdf", "x");
    write_file(origin / "y" / "mixed.pdf", "y");
    window.subfolders = true;
    // Reduces the log to its targets, so that lines worded differently can be compared, and
    // empties it for the next run. " -> " has 4 characters and the clash mark 8: "... ->
    // d/pdf/r.pdf [clash]" becomes "d/pdf/r.pdf".
    const auto targets = [&] {
        std::vector<std::string> lines = file_lines();
        for (std::string& line : lines) {
            line = line.substr(line.find(" -> ") + 4);
            if (line.ends_with(" [clash]")) {
                line.resize(line.size() - 8);
            }
        }
        window.lines.clear();
        return lines;
    };
    // The preview has to come first, because the real run moves the files out of the origin.
    sort_files(window, true, RunOptions{.plan_names = true});
    const std::vector<std::string> planned = targets();
    run();
    EXPECT_EQ(planned, targets());
    // Three files in the end on either kind of volume; a smaller number would mean that one had
    // replaced another.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest / "pdf"), fs::directory_iterator()), 3);
}

// Skipping identical files, previewed and real: a file whose bytes stand
// under its name or a name its clash gives stays put, also where an earlier
// file of the same run put them there; other bytes take the next free name.
// The preview counts the clashes in one line rather than marking them.
TEST_F(SortRun, IdenticalFilesAreSkippedAlikeInThePreviewAndTheRun)
{
    // Taken in the order a to d, with "y" already at r.pdf: the first "x" goes to r_1.pdf, the
    // second "x" is found there and skipped, "y" is found at r.pdf and skipped, and "z" goes to
    // r_2.pdf. In another order the numbers may swap, but it stays at two copied and two skipped.
    write_file(origin / "a" / "r.pdf", "x");
    write_file(origin / "b" / "r.pdf", "x");
    write_file(origin / "c" / "r.pdf", "y");
    write_file(origin / "d" / "r.pdf", "z");
    write_file(dest / "pdf" / "r.pdf", "y");
    window.subfolders = true;
    window.operation_mode = "Copy";
    const RunOptions options{.plan_names = true, .count_clashes = true, .skip_identical = true};
    sort_files(window, true, options);
    std::vector<std::string> planned = file_lines();
    // The same options for the real run: planning is for previews only.
    ASSERT_EQ(planned.size(), 6U);
    // The six lines are four for the files, then the clash count, then the count of skipped files.
    // The clash line is taken out because the real run has none, even with the same options.
    EXPECT_EQ(planned[4], "2 files would take a free name.");
    planned.erase(planned.begin() + 4);
    window.lines.clear();
    sort_files(window, false, options);
    std::vector<std::string> done = file_lines();
    // Four lines for the files and the count of skipped ones. The counts are checked and removed
    // on both sides so that the remaining lines pair up file by file.
    ASSERT_EQ(done.size(), 5U);
    EXPECT_EQ(done.back(), "2 identical files skipped.");
    done.pop_back();
    EXPECT_EQ(window.lines.back(), "\nOperation complete! Processed 2 files.");
    EXPECT_EQ(planned.back(), "2 identical files skipped.");
    planned.pop_back();
    for (std::string& line : planned) {
        EXPECT_TRUE(line.starts_with("[DRY RUN] ")) << line;
        // "[DRY RUN] " has 10 characters and "Would copy: " has 12. With the prefix gone and the
        // verb exchanged, a preview line must equal the real one; lines for skipped files already
        // read the same.
        line.erase(0, 10);
        if (line.starts_with("Would copy: ")) {
            line.replace(0, 12, "Copied: ");
        }
    }
    EXPECT_EQ(planned, done);
    EXPECT_EQ(std::count_if(done.begin(), done.end(),
                            [](const std::string& line) {
                                return line.starts_with("Skipped (already there): r.pdf -> ");
                            }),
              2);
    // r.pdf, r_1.pdf and r_2.pdf: the one that was there and the two copied.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest / "pdf"), fs::directory_iterator()), 3);
    EXPECT_EQ(read_file(dest / "pdf" / "r.pdf"), "y");
    for (const char* folder : {"a", "b", "c", "d"}) {
        EXPECT_TRUE(fs::exists(origin / folder / "r.pdf")) << folder;
    }
}

// Stop asked for during a run: the file being placed is finished, the
// rest stay where they are, and the closing line says so. A date source
// other than ctime shows in the header.
TEST_F(SortRun, StopEndsTheRunAfterTheFileBeingPlaced)
{
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        write_file(origin / name, name);
    }
    // The run gets a pointer to this flag, so it has to live until sort_files returns.
    std::atomic<bool> stop{false};
    // Asks for the stop from inside the run, as soon as the first move is logged. This makes the
    // moment certain without a second thread.
    window.on_log = [&](const std::string& line) {
        if (line.starts_with("Moved: ")) {
            stop = true;
        }
    };
    sort_files(window, false, RunOptions{.date_source = DateSource::modified, .stop = &stop});
    // Index 5 is where the default header has its subfolders line; the date source comes in ahead
    // of it.
    EXPECT_EQ(window.lines[5], "Date from: Modified");
    EXPECT_EQ(window.lines.back(), "\nStopped! Processed 1 files.");
    EXPECT_EQ(window.buttons_enabled, 1);
    // Which of the three files was moved depends on the listing order, so the folders are counted:
    // one file at the destination, two still in the origin.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest / "pdf"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(origin), fs::directory_iterator()), 2);
}

// Companions go file by file as any run does: each member is counted,
// skipped when its bytes are already there, and moves the bar; a stop
// ends the run between groups, never inside one.
TEST_F(SortRun, CompanionGroupsAreSkippedCountedAndStoppedFileByFile)
{
    for (const char* stem : {"IMG_1", "IMG_2"}) {
        write_file(origin / (std::string(stem) + ".jpg"), stem);
        write_file(origin / (std::string(stem) + ".xmp"), std::string(stem) + " edits");
    }
    // Both members of the first group already stand at the destination with the same bytes, while
    // nothing of the second group is there. One run thus shows a skipped group and a moved one.
    write_file(dest / "jpg" / "IMG_1.jpg", "IMG_1");
    write_file(dest / "jpg" / "IMG_1.xmp", "IMG_1 edits");
    // Only jpg is asked for. The xmp files come along as companions and go into the jpg folder
    // with their picture, not into one of their own.
    window.form[FormField::file_types] = "jpg";
    sort_files(window, false, RunOptions{.companions = true, .skip_identical = true});
    EXPECT_EQ(sorted_file_lines(),
              (std::vector<std::string>{
                  "2 identical files skipped.", "Moved: IMG_2.jpg -> " + shown({"jpg", "IMG_2.jpg"}),
                  "Moved: IMG_2.xmp -> " + shown({"jpg", "IMG_2.xmp"}),
                  "Skipped (already there): IMG_1.jpg -> " + shown({"jpg", "IMG_1.jpg"}),
                  "Skipped (already there): IMG_1.xmp -> " + shown({"jpg", "IMG_1.xmp"})}));
    EXPECT_EQ(window.lines.back(), "\nOperation complete! Processed 2 files.");
    // Four members in two groups give steps of a quarter, and skipped members advance the bar as
    // well. The closing line, by contrast, counts just the two files that were moved.
    EXPECT_EQ(window.progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    EXPECT_TRUE(fs::exists(origin / "IMG_1.xmp"));

    // The skipped IMG_1 files are still in the origin and would join the next run, so it is
    // emptied. write_file makes the folder again.
    fs::remove_all(origin);
    for (const char* stem : {"IMG_3", "IMG_4"}) {
        write_file(origin / (std::string(stem) + ".jpg"), stem);
        write_file(origin / (std::string(stem) + ".xmp"), std::string(stem) + " edits");
    }
    window.lines.clear();
    window.progress.clear();
    std::atomic<bool> stop{false};
    // The stop is asked for after the first member has moved, that is in the middle of a group.
    // The second member must still follow.
    window.on_log = [&](const std::string& line) {
        if (line.starts_with("Moved: ")) {
            stop = true;
        }
    };
    sort_files(window, false, RunOptions{.companions = true, .stop = &stop});
    const std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 2U);
    // Either group may come first, so the stem is read from the log: "Moved: " has 7 characters,
    // and a stem such as "IMG_3" has 5.
    const std::string stem = lines[0].substr(7, 5);
    EXPECT_EQ(lines[1], "Moved: " + stem + ".xmp -> " + shown({"jpg", stem + ".xmp"}));
    EXPECT_EQ(window.lines.back(), "\nStopped! Processed 2 files.");
    // The bar stops at 2 of 4, and the other group's two files are still in the origin.
    EXPECT_EQ(window.progress, (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(std::distance(fs::directory_iterator(origin), fs::directory_iterator()), 2);
}

// The mode is read afresh for each file, while the header shows what it was at the start.
// Switching to Copy once the first move is logged gives one move and two copies, whichever file
// comes first.
TEST_F(SortRun, ModeChangedDuringTheRunTakesEffectAtTheNextFile)
{
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        write_file(origin / name, name);
    }
    window.on_log = [&](const std::string& line) {
        if (line.starts_with("Moved: ")) {
            window.operation_mode = "Copy";
        }
    };
    run();

    EXPECT_EQ(window.lines.front(), "--- Starting Move Operation ---");
    const std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_TRUE(lines[0].starts_with("Moved: "));
    EXPECT_TRUE(lines[1].starts_with("Copied: "));
    EXPECT_TRUE(lines[2].starts_with("Copied: "));
    // Counts the sources because the moved file is not known by name: the two copied ones remain.
    int sources_left = 0;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        sources_left += fs::exists(origin / name) ? 1 : 0;
        EXPECT_EQ(read_file(dest / "pdf" / name), name);
    }
    EXPECT_EQ(sources_left, 2);
}

TEST_F(SortRun, FailureAtTheThirdOfFiveFilesEndsTheRun)
{
    // Each file has a type of its own and so a folder of its own. Blocking one folder then stops
    // exactly one file, and the others could still be placed.
    for (const char* name : {"a.t1", "b.t2", "c.t3", "d.t4", "e.t5"}) {
        write_file(origin / name);
    }
    window.form[FormField::file_types] = "t1,t2,t3,t4,t5";
    // The third file is not known beforehand, so the order is asked for before anything is moved;
    // the run is expected to follow the same order.
    const std::vector<std::string> order = selection();
    ASSERT_EQ(order.size(), 5U);
    // A file stands where the third file's type folder must go.
    const std::string third_type = order[2].substr(order[2].size() - 2);
    // For a name like "c.t3" the last two characters are the type, so a plain file named "t3" now
    // stands where the folder t3 is needed and the folder cannot be made.
    write_file(dest / third_type, "in the way");
    run();

    const std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "Moved: " + order[0] + " -> " + shown({order[0].substr(2), order[0]}));
    EXPECT_EQ(lines[1], "Moved: " + order[1] + " -> " + shown({order[1].substr(2), order[1]}));
    EXPECT_TRUE(lines[2].starts_with("ERROR: An unexpected error occurred: ")) << lines[2];
    // The system's wording differs between platforms, so it is cut out of the log line and must
    // then turn up unchanged in the notice, where a line break takes the place of the blank.
    const std::string description =
        lines[2].substr(std::string("ERROR: An unexpected error occurred: ").size());
    EXPECT_FALSE(description.empty());
    // A failed run still ends with the usual closing line. The failing file is neither counted nor
    // shown on the bar, which stops at 2 of 5.
    EXPECT_EQ(window.lines.back(), "\nOperation complete! Processed 2 files.");
    ASSERT_EQ(window.notices.size(), 1U);
    EXPECT_EQ(window.notices[0].first, "Error");
    EXPECT_EQ(window.notices[0].second, "An unexpected error occurred:\n" + description);
    EXPECT_EQ(window.progress, (std::vector<double>{0.2, 0.4}));
    EXPECT_EQ(window.buttons_enabled, 1);
    // Starts at index 2: the file that failed must have stayed in the origin along with the two
    // that were not reached.
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_TRUE(fs::exists(origin / order[i])) << order[i];
    }
    EXPECT_EQ(read_file(dest / third_type), "in the way");
}

// Without subfolders a missing origin is an error: the header is followed by the error line and
// the closing line, and one notice is shown.
TEST_F(SortRun, OriginThatCannotBeListedFailsWithoutSubfolders)
{
    window.form[FormField::origin] = text_of(tmp / "gone");
    run();
    ASSERT_EQ(window.lines.size(), HEADER_LINES + 2);
    EXPECT_TRUE(window.lines[HEADER_LINES].starts_with("ERROR: An unexpected error occurred: "));
    EXPECT_EQ(window.lines.back(), "\nOperation complete! Processed 0 files.");
    EXPECT_EQ(window.notices.size(), 1U);

    // With subfolders the origin is passed over like any other folder,
    // with the warning.
    window.lines.clear();
    // The window goes on collecting notices, so the one from the first run must go or the check
    // for none below would fail.
    window.notices.clear();
    window.subfolders = true;
    run();
    // Three lines after the header this time: the warning, the line saying that nothing was found,
    // and the closing line.
    ASSERT_EQ(window.lines.size(), HEADER_LINES + 3);
    EXPECT_TRUE(window.lines[HEADER_LINES].starts_with("Warning: Could not read folder " +
                                                       text_of(tmp / "gone") + ": "))
        << window.lines[HEADER_LINES];
    EXPECT_EQ(window.lines[HEADER_LINES + 1], "No matching files found to process.");
    EXPECT_TRUE(window.notices.empty());
}

// The files of a folder come before those of its subfolders. There is one filled folder at each
// level, so the expected order does not depend on the listing.
TEST_F(SortRun, SelectionWalksTopDownAndTakesOnlyMatchingFiles)
{
    write_file(origin / "top.pdf");
    write_file(origin / "sub" / "inner.pdf");
    write_file(origin / "sub" / "deeper" / "deep.pdf");
    write_file(origin / "sub" / "skip.txt");
    // A folder whose name ends in .pdf must not be taken for a matching file.
    fs::create_directories(origin / "folder.pdf");
    window.subfolders = false;
    EXPECT_EQ(selection(), (std::vector<std::string>{"top.pdf"}));

    window.subfolders = true;
    EXPECT_EQ(selection(), (std::vector<std::string>{"top.pdf", "sub/inner.pdf", "sub/deeper/deep.pdf"}));
}

// The parameter is the destination as a user might type it; all forms mean the folder "sorted"
// inside the origin.
class DestinationInOrigin : public SortRun, public ::testing::WithParamInterface<std::string> {};

TEST_P(DestinationInOrigin, NothingInsideTheDestinationIsTaken)
{
    write_file(origin / "a.pdf");
    write_file(origin / "sorted" / "pdf" / "old.pdf");
    // "sortedness" begins with the text "sorted" but is another folder. Its file must stay
    // selected, so the destination has to be compared by whole path levels and not as a plain text
    // prefix.
    write_file(origin / "sortedness" / "b.pdf");
    window.subfolders = true;
    // The forms are relative paths that begin at the temporary folder, so it has to be the current
    // folder while the selection is made. That setting belongs to the whole process and is put
    // back before the results are checked.
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp.path());
    window.form[FormField::destination] = GetParam();
    std::vector<std::string> names = selection();
    fs::current_path(cwd);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.pdf", "sortedness/b.pdf"}));
}

// A plain form, a trailing slash, and one with a doubled slash and a step through "x", a folder
// that does not exist. The last can only match if the path is tidied as text. Windows adds
// backslashes and another use of capitals.
const std::vector<std::string> DESTINATION_FORMS = {
    "origin/sorted",
    "origin/sorted/",
    "./origin//x/../sorted",
#ifdef _WIN32
    "ORIGIN\\Sorted\\",
#endif
};
INSTANTIATE_TEST_SUITE_P(Forms, DestinationInOrigin, ::testing::ValuesIn(DESTINATION_FORMS),
                         quillow::test::named_by([](const std::string& form) { return form; }));

// The destination is known by what it is, not only by its text: reached
// through a link, its sorted files would be taken again (and a copy made
// onto itself).
struct LinkedDestination {
    std::string name;
    bool destination_is_link = true; // else the origin is a link into the destination
};

// Covers both directions of a link: a destination that leads into the origin, and an origin that
// leads into the destination.
class DestinationByLink : public SortRun, public ::testing::WithParamInterface<LinkedDestination> {};

TEST_P(DestinationByLink, IsNeverSelected)
{
    window.subfolders = true;
    write_file(origin / "a.pdf");
    write_file(origin / "sorted" / "pdf" / "old.pdf");
    // Links may be refused, on Windows for lack of a privilege. The overload with an error code
    // turns that into a skipped test rather than an exception.
    std::error_code refused;
    if (GetParam().destination_is_link) {
        fs::create_directory_symlink(origin / "sorted", tmp / "Sorted", refused);
        window.form[FormField::destination] = text_of(tmp / "Sorted");
    } else {
        // Here the real origin folder serves as the destination, and the form's origin is a link
        // to "sorted" inside it. All that can be reached through the link already lies in the
        // destination, so nothing may be selected.
        fs::create_directory_symlink(origin / "sorted", tmp / "inbox", refused);
        window.form[FormField::origin] = text_of(tmp / "inbox");
        window.form[FormField::destination] = text_of(origin);
    }
    if (refused) {
        GTEST_SKIP() << "no symbolic links here: " << refused.message();
    }
    const std::vector<std::string> expected =
        GetParam().destination_is_link ? std::vector<std::string>{"a.pdf"} : std::vector<std::string>{};
    EXPECT_EQ(selection(), expected);
}

INSTANTIATE_TEST_SUITE_P(Links, DestinationByLink,
                         ::testing::Values(LinkedDestination{"destinationLinksIntoTheOrigin", true},
                                           LinkedDestination{"originLinksIntoTheDestination", false}),
                         quillow::test::named_by([](const LinkedDestination& c) { return c.name; }));

// With subfolders on, the walk leaves out what lies inside the destination. When the destination
// is the origin itself or its parent, that covers the whole origin, including its top level.
TEST_F(SortRun, DestinationAtOrAboveTheOriginSelectsNothingWithSubfolders)
{
    write_file(origin / "a.pdf");
    window.subfolders = true;
    for (const fs::path& destination : {origin, tmp.path()}) {
        window.form[FormField::destination] = text_of(destination);
        EXPECT_TRUE(selection().empty()) << destination;
    }
    // Without subfolders the origin's own files stay selected.
    window.subfolders = false;
    window.form[FormField::destination] = text_of(origin);
    EXPECT_EQ(selection(), (std::vector<std::string>{"a.pdf"}));
}

// Subfolders are off, so the type folders made inside the origin do not feed back into the
// selection. The blank after the comma in "pdf, txt" does not get in the way of matching txt.
TEST_F(SortRun, DestinationEqualToOriginMovesIntoTypeFoldersInside)
{
    write_file(origin / "a.pdf", "A");
    write_file(origin / "b.txt", "B");
    window.form[FormField::destination] = text_of(origin);
    window.form[FormField::file_types] = "pdf, txt";
    run();
    EXPECT_EQ(read_file(origin / "pdf" / "a.pdf"), "A");
    EXPECT_EQ(read_file(origin / "txt" / "b.txt"), "B");
    EXPECT_EQ(window.lines.back(), "\nOperation complete! Processed 2 files.");
}

// Onto the file itself: a move leaves a file that already stands at its
// target as it is, a copy takes the next free name, run after run; a dry
// run that plans names names the same targets.
TEST_F(SortRun, NoLevelsAndDestinationEqualToOriginMovesNothingAndCopiesToAFreeName)
{
    write_file(origin / "a.pdf", "A");
    window.form[FormField::destination] = text_of(origin);
    window.structure = Structure::custom;
    // A pattern of a lone slash yields no folder levels, so the target is the destination folder
    // itself, which here is also the origin.
    window.form[FormField::custom_pattern] = "/";
    struct Step {
        const char* mode;
        std::vector<std::string> lines;
    };
    // The steps build on each other. The first move leaves a.pdf in place, the copy adds a_1.pdf,
    // and the last move finds both files and leaves both where they are. The destination must be
    // set before this table, since shown() reads it.
    const Step steps[] = {
        {"Move", {"Moved: a.pdf -> " + shown({"a.pdf"})}},
        {"Copy", {"Copied: a.pdf -> " + shown({"a_1.pdf"})}},
        {"Move", {"Moved: a.pdf -> " + shown({"a.pdf"}), "Moved: a_1.pdf -> " + shown({"a_1.pdf"})}},
    };
    // Cuts a line down to its target and drops a clash mark of 8 characters. The log is left alone
    // here, because the function is also applied to the expected lines.
    const auto targets = [](std::vector<std::string> lines) {
        for (std::string& line : lines) {
            line = line.substr(line.find(" -> ") + 4);
            if (line.ends_with(" [clash]")) {
                line.resize(line.size() - 8);
            }
        }
        return lines;
    };
    for (const Step& step : steps) {
        window.operation_mode = step.mode;
        window.lines.clear();
        // The preview runs before the real step, while the folder is still in the state the real
        // run will meet.
        sort_files(window, true, RunOptions{.plan_names = true});
        const std::vector<std::string> planned = targets(sorted_file_lines());
        window.lines.clear();
        run();
        EXPECT_EQ(sorted_file_lines(), step.lines) << step.mode;
        EXPECT_EQ(planned, targets(step.lines)) << step.mode;
    }
    EXPECT_EQ(read_file(origin / "a.pdf"), "A");
    EXPECT_EQ(read_file(origin / "a_1.pdf"), "A");
    // After all three steps there are exactly two files: the original and the one copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(origin), fs::directory_iterator()), 2);
}

// A move whose target name is another name (a hard link) of the file ends
// by removing the source's name: the file stays whole under the target's,
// and the next run finds nothing left to move. A file with a name
// elsewhere that already stands at its target keeps both.
TEST_F(SortRun, MoveOntoAnotherNameOfTheFileRemovesTheSourcesName)
{
    write_file(origin / "a.pdf", "A");
    write_file(origin / "b.pdf", "B");
    fs::create_directories(dest / "pdf");
    std::error_code refused;
    // Gives a.pdf a second name right at its target. Not all file systems support hard links, so a
    // refusal skips the test.
    fs::create_hard_link(origin / "a.pdf", dest / "pdf" / "a.pdf", refused);
    if (refused) {
        GTEST_SKIP() << "no hard links here: " << refused.message();
    }
    window.form[FormField::file_types] = "pdf";
    window.structure = Structure::file_type;
    // The preview must name pdf/a.pdf and not pdf/a_1.pdf: what stands at the target is the file
    // itself, so there is no clash to avoid. b.pdf is an ordinary move for comparison.
    sort_files(window, true, RunOptions{.plan_names = true});
    EXPECT_EQ(sorted_file_lines(),
              (std::vector<std::string>{"[DRY RUN] Would move: a.pdf -> " + shown({"pdf", "a.pdf"}),
                                        "[DRY RUN] Would move: b.pdf -> " + shown({"pdf", "b.pdf"})}));
    window.lines.clear();
    run();
    EXPECT_EQ(sorted_file_lines(), (std::vector<std::string>{"Moved: a.pdf -> " + shown({"pdf", "a.pdf"}),
                                                             "Moved: b.pdf -> " + shown({"pdf", "b.pdf"})}));
    EXPECT_FALSE(fs::exists(origin / "a.pdf"));
    EXPECT_EQ(read_file(dest / "pdf" / "a.pdf"), "A");
    // A count of 1 shows that the source's name was removed and that the content was not copied to
    // a new file beside it.
    EXPECT_EQ(detail::link_count((dest / "pdf" / "a.pdf").native()), 1U);
    EXPECT_EQ(std::distance(fs::directory_iterator(dest / "pdf"), fs::directory_iterator()), 2);
    window.lines.clear();
    run();
    EXPECT_EQ(file_lines(), std::vector<std::string>{"No matching files found to process."});

    // In place, with another name elsewhere.
    fs::create_hard_link(dest / "pdf" / "a.pdf", origin / "keep.pdf");
    // Origin and destination are now the same folder and the pattern adds no levels, so each file
    // already stands at its target under its own name.
    window.form[FormField::origin] = text_of(dest / "pdf");
    window.form[FormField::destination] = text_of(dest / "pdf");
    window.structure = Structure::custom;
    window.form[FormField::custom_pattern] = "/";
    window.lines.clear();
    run();
    EXPECT_EQ(sorted_file_lines(), (std::vector<std::string>{"Moved: a.pdf -> " + shown({"a.pdf"}),
                                                             "Moved: b.pdf -> " + shown({"b.pdf"})}));
    EXPECT_EQ(read_file(dest / "pdf" / "a.pdf"), "A");
    EXPECT_EQ(read_file(origin / "keep.pdf"), "A");
    // Still two names: a move in place must not remove either, although the link count alone looks
    // the same as when the target is another name of the source.
    EXPECT_EQ(detail::link_count((origin / "keep.pdf").native()), 2U);
}

// A dry run can go on without the file's date, while a real run cannot place a file that is gone.
// Both are shown with the same two files.
TEST_F(SortRun, VanishedFileWarnsInADryRunAndFailsInARealOne)
{
    write_file(origin / "a.pdf");
    write_file(origin / "b.pdf");
    window.structure = Structure::year_month;
    const std::vector<std::string> order = selection();
    bool removed = false;
    // The log reaches 8 lines when the first file's line follows the header, so the second file
    // disappears after it was selected and before its turn. The flag limits this to one removal
    // per run and is reset for the second.
    window.on_log = [&](const std::string&) {
        if (!removed && window.lines.size() == HEADER_LINES + 1) {
            removed = true;
            fs::remove(origin / order[1]);
        }
    };
    run(true);
    const std::vector<std::string> lines = file_lines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_TRUE(lines[1].starts_with("Warning: Could not get date for " + order[1] + ": ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("."));
    // Without a date there are no year and month levels, so the target falls back to the
    // destination folder itself. The file still counts as processed.
    EXPECT_EQ(lines[2], "[DRY RUN] Would move: " + order[1] + " -> " + shown({order[1]}));
    EXPECT_EQ(window.lines.back(), "\nDry run complete! Processed 2 files.");

    // The dry run left the first file in place, so putting this one back restores the starting
    // state.
    write_file(origin / order[1]);
    window.lines.clear();
    removed = false;
    // Sorting by type needs no date, so the run gets as far as moving the missing file, and the
    // failure comes from there.
    window.structure = Structure::file_type;
    run();
    ASSERT_EQ(file_lines().size(), 2U);
    EXPECT_TRUE(file_lines()[1].starts_with("ERROR: An unexpected error occurred: "));
    EXPECT_EQ(window.lines.back(), "\nOperation complete! Processed 1 files.");
}

// The ".." level is used as it stands: the file ends up in "pdf" beside the destination, and the
// log shows the path with ".." in it. The backslash separates levels on each platform, not just on
// Windows.
TEST_F(SortRun, PatternCanClimbAboveTheDestination)
{
    write_file(origin / "a.pdf", "A");
    window.structure = Structure::custom;
    window.form[FormField::custom_pattern] = "..\\{type}";
    run();
    EXPECT_EQ(read_file(tmp / "pdf" / "a.pdf"), "A");
    EXPECT_EQ(file_lines(), (std::vector<std::string>{"Moved: a.pdf -> " + shown({"..", "pdf", "a.pdf"})}));
}

// A clash whose next free name would be longer than any file system takes:
// that file stays where it is, with a warning, and the others are sorted.
TEST_F(SortRun, FreeNameTooLongPassesTheFileOverAndGoesOn)
{
    // 251 letters and ".pdf" make 255 characters, the longest name common file systems take. The
    // clash asks for "_1" in addition, which would make 257.
    const std::string name = std::string(251, 'n') + ".pdf";
    write_file(origin / name, "new");
    write_file(origin / "z.pdf", "z");
    write_file(dest / "pdf" / name, "old");
    run();
    EXPECT_EQ(sorted_file_lines(),
              (std::vector<std::string>{"Moved: z.pdf -> " + shown({"pdf", "z.pdf"}),
                                        "Warning: '" + name +
                                            "' was not moved: the free name would be longer than the file "
                                            "system allows."}));
    // The file passed over is not counted and raises no error, unlike a name that the system
    // itself refuses.
    EXPECT_EQ(window.lines.back(), "\nOperation complete! Processed 1 files.");
    EXPECT_EQ(read_file(origin / name), "new");
    EXPECT_EQ(read_file(dest / "pdf" / name), "old");
}

// The names of temporaries carry the process's start time as the system
// gives it, on Windows a FILETIME of 18 digits: each is read back as made.
TEST(Temporaries, NamesAreReadBackWithTheirStartTime)
{
    // Runs from zero to the largest 64-bit number, which has 20 digits; the third value has the 18
    // digits of a FILETIME.
    const unsigned long long starts[] = {0, 12345, 134432310027616940ULL, 18446744073709551615ULL};
    for (const unsigned long long started : starts) {
        const NativeString name = detail::temporary_name(636, started, 235);
        EXPECT_TRUE(is_temporary_name(name));
        const std::optional<detail::TemporaryOwner> owner = detail::temporary_owner(name);
        // Stops here if the name could not be read, because the checks below look inside the
        // optional.
        ASSERT_TRUE(owner.has_value()) << started;
        EXPECT_EQ(owner->process, 636U);
        EXPECT_EQ(owner->started, started);
    }
    // One more digit than any 64-bit number has is not a name of ours.
    EXPECT_FALSE(detail::temporary_owner(to_native(".quillow-636-184467440737095516150-1,")).has_value());
}

// The topic becomes a folder name of 300 characters, beyond the usual limit of 255, so creating
// the folder fails. That ends the run with an error and leaves the file untouched, whereas a free
// name that would be too long merely passes one file over.
TEST_F(SortRun, NameTheFileSystemRefusesEndsTheRun)
{
    write_file(origin / "a.pdf", "A");
    window.structure = Structure::topic_year_month;
    window.form[FormField::topic] = std::string(300, 'x');
    run();
    ASSERT_EQ(file_lines().size(), 1U);
    EXPECT_TRUE(file_lines()[0].starts_with("ERROR: An unexpected error occurred: "));
    EXPECT_EQ(read_file(origin / "a.pdf"), "A");
}

// Deletes the whole destination after the first move, so the second file finds its folder gone
// although the run has used it before. The folder has to be made again for each file that needs
// it.
TEST_F(SortRun, FolderRemovedDuringTheRunIsMadeAgain)
{
    write_file(origin / "a.pdf", "A");
    write_file(origin / "b.pdf", "B");
    bool removed = false;
    window.on_log = [&](const std::string& line) {
        if (!removed && line.starts_with("Moved: ")) {
            removed = true;
            fs::remove_all(dest);
        }
    };
    run();
    EXPECT_EQ(window.lines.back(), "\nOperation complete! Processed 2 files.");
    // is_empty throws if the folder is missing, so this also checks that it exists. The first file
    // went with the deleted folder, though both count as processed.
    EXPECT_FALSE(fs::is_empty(dest / "pdf"));
}

// per_file lists the fields read while one file is handled, in order, without those read for the
// header and the selection.
struct ReadsCase {
    Structure structure;
    bool dry_run;
    std::vector<FormRead> per_file;
};

// The recording window notes each read of a form field, which makes the moment of a read testable.
// This matters because a field changed during a run takes effect at its next read.
class FormReads : public SortRun, public ::testing::WithParamInterface<ReadsCase> {};

TEST_P(FormReads, HappenAtTheirMoments)
{
    const ReadsCase& c = GetParam();
    write_file(origin / "a.pdf");
    window.structure = c.structure;
    // Topic and pattern are filled in for all structures, so a field missing from the reads was
    // left out because of the structure and not because it was empty.
    window.form[FormField::topic] = "Work";
    window.form[FormField::custom_pattern] = "{topic}";
    run(c.dry_run);

    using F = FormRead;
    // The reads for the header. The custom pattern is added right after the structure, and only
    // for the custom structure, whose header line shows it.
    std::vector<FormRead> expected = {F::destination, F::operation, F::origin, F::file_types, F::structure};
    if (c.structure == Structure::custom) {
        expected.push_back(F::custom_pattern);
    }
    // The selection reads these three again rather than reusing the header's values. The per-file
    // reads follow once, because there is a single file.
    for (const FormRead field : {F::origin, F::destination, F::file_types}) {
        expected.push_back(field);
    }
    expected.insert(expected.end(), c.per_file.begin(), c.per_file.end());
    EXPECT_EQ(window.reads, expected);
}

using F = FormRead;
// The structure is read first for each file and the mode last, in dry runs too. The topic is read
// for the topic preset and for custom patterns, and not for the presets by date or type.
INSTANTIATE_TEST_SUITE_P(
    Structures, FormReads,
    ::testing::Values(
        ReadsCase{Structure::year_month, false, {F::structure, F::operation}},
        ReadsCase{Structure::file_type, true, {F::structure, F::operation}},
        ReadsCase{Structure::topic_year_month, false, {F::structure, F::topic, F::operation}},
        ReadsCase{Structure::custom, false, {F::structure, F::custom_pattern, F::topic, F::operation}},
        ReadsCase{Structure::custom, true, {F::structure, F::custom_pattern, F::topic, F::operation}}),
    quillow::test::named_by([](const ReadsCase& c) {
        return std::string(traits_of(c.structure).label) + (c.dry_run ? " dry run" : " real run");
    }));

// mode is the text as a settings file might hold it, and copies says whether a run with it leaves
// the source in place.
struct HandWrittenModeCase {
    std::string mode;
    bool copies;
};

class HandWrittenMode : public SortRun, public ::testing::WithParamInterface<HandWrittenModeCase> {};

// A settings file may hold any text: the run copies exactly when the toggle
// shows Copy, and the header shows the text as it stands.
TEST_P(HandWrittenMode, CopiesOnlyForCopyInAnyCase)
{
    const HandWrittenModeCase& c = GetParam();
    write_file(origin / "a.pdf", "A");
    window.operation_mode = c.mode;
    run();
    EXPECT_EQ(window.lines.front(), "--- Starting " + c.mode + " Operation ---");
    EXPECT_EQ(file_lines(), (std::vector<std::string>{(c.copies ? "Copied: a.pdf -> " : "Moved: a.pdf -> ") +
                                                      shown({"pdf", "a.pdf"})}));
    // The source must remain exactly when the mode counts as Copy; in both cases the target holds
    // the content.
    EXPECT_EQ(fs::exists(origin / "a.pdf"), c.copies);
    EXPECT_EQ(read_file(dest / "pdf" / "a.pdf"), "A");
}

// Case and surrounding blanks do not matter, so " COPY " copies. The whole text must match,
// though: "copy all" moves, as does an unknown word.
INSTANTIATE_TEST_SUITE_P(Modes, HandWrittenMode,
                         ::testing::Values(HandWrittenModeCase{"copy", true},
                                           HandWrittenModeCase{" COPY ", true},
                                           HandWrittenModeCase{"Sideways", false},
                                           HandWrittenModeCase{"copy all", false}),
                         quillow::test::named_by([](const HandWrittenModeCase& c) { return c.mode; }));

struct CheckCase {
    std::string name;
    RunForm form; // "{origin}" stands for an existing folder
    std::optional<std::string> message;
};

// Needs neither a window nor a run: check_form works on the plain form values alone.
class FormCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FormCheck, GivesTheFirstFailingChecksMessage)
{
    TempFolder tmp;
    write_file(tmp / "file.pdf");
    RunForm form = GetParam().form;
    if (form.origin == "{origin}") {
        form.origin = text_of(tmp.path());
    } else if (form.origin == "{file}") {
        form.origin = text_of(tmp / "file.pdf");
    } else if (form.origin == "{link}") {
        std::error_code refused;
        fs::create_directory_symlink(tmp.path(), tmp / "link", refused);
        if (refused) {
            GTEST_SKIP() << "no symbolic links here: " << refused.message();
        }
        form.origin = text_of(tmp / "link");
    }
    EXPECT_EQ(check_form(form), GetParam().message);
}

// The texts are compared whole. A missing origin, destination or list of types shares the first
// message, so a user is not told which one it was.
constexpr const char* MISSING = "Please select origin, destination, and at least one file type.";
constexpr const char* NO_ORIGIN = "Origin folder does not exist.";
constexpr const char* NO_TOPIC = "Please enter a Topic Name for this structure.";
constexpr const char* NO_PATTERN = "Please enter a Custom Structure pattern.";

// A form whose origin, destination and types pass, so that only structure, pattern and topic
// decide the outcome.
RunForm form_with(Structure structure, std::string pattern, std::string topic)
{
    return {.origin = "{origin}",
            .destination = "d",
            .file_types = "pdf",
            .structure = structure,
            .custom_pattern = std::move(pattern),
            .topic = std::move(topic)};
}

// Emptiness is meant literally: types of " , " and a topic of one blank pass, while an origin of
// blanks gets past the first check and then fails as a missing folder. The pattern's placeholder
// is case-sensitive, so "{Topic}" asks for no topic, and a pattern is ignored unless the structure
// is custom. The origin with a NUL is built with its length of 3; without it the text would end at
// the NUL and leave "/", which exists.
INSTANTIATE_TEST_SUITE_P(
    Checks, FormCheck,
    ::testing::Values(
        CheckCase{"complete", form_with(Structure::year_month, "", ""), std::nullopt},
        CheckCase{"no origin", {.destination = "d", .file_types = "pdf"}, MISSING},
        CheckCase{"no destination", {.origin = "{origin}", .file_types = "pdf"}, MISSING},
        CheckCase{"no types", {.origin = "{origin}", .destination = "d"}, MISSING},
        CheckCase{
            "types of commas", {.origin = "{origin}", .destination = "d", .file_types = " , "}, std::nullopt},
        CheckCase{"origin a file", {.origin = "{file}", .destination = "d", .file_types = "pdf"}, NO_ORIGIN},
        CheckCase{"origin of blanks", {.origin = "  ", .destination = "d", .file_types = "pdf"}, NO_ORIGIN},
        CheckCase{"origin missing",
                  {.origin = "/no/such/folder/here", .destination = "d", .file_types = "pdf"},
                  NO_ORIGIN},
        CheckCase{"origin a link to a folder",
                  {.origin = "{link}", .destination = "d", .file_types = "pdf"},
                  std::nullopt},
        CheckCase{"origin with a NUL",
                  {.origin = std::string("/\0x", 3), .destination = "d", .file_types = "pdf"},
                  NO_ORIGIN},
        CheckCase{"topic preset without topic", form_with(Structure::topic_year_month, "", ""), NO_TOPIC},
        CheckCase{"topic preset with blanks", form_with(Structure::topic_year_month, "", " "), std::nullopt},
        CheckCase{"other preset without topic", form_with(Structure::file_type, "{topic}", ""), std::nullopt},
        CheckCase{"custom without pattern", form_with(Structure::custom, "", ""), NO_PATTERN},
        CheckCase{"custom topic comes first", form_with(Structure::custom, "{topic}/{year}", ""), NO_TOPIC},
        CheckCase{"custom capital Topic", form_with(Structure::custom, "{Topic}", ""), std::nullopt},
        CheckCase{"custom with topic", form_with(Structure::custom, "{topic}", "Work"), std::nullopt}),
    quillow::test::named_by([](const CheckCase& c) { return c.name; }));

} // namespace
} // namespace quillow::sorting
