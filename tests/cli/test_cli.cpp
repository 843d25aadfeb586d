// quillow-cli run as a program: the same lines as the window's run, a
// preview whose names are the real run's, undo, and its refusals.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cli/output.h"
#include "run_program.h"
#include "sorting/recording_window.h"
#include "sorting/small_volume.h"
#include "sorting/sorter.h"
#include "support/test_names.h"

namespace quillow::cli {
namespace {

namespace fs = std::filesystem;
using sorting::FormField;
using sorting::testing::read_file;
using sorting::testing::RecordingWindow;
using sorting::testing::SmallVolume;
using sorting::testing::TempFolder;
using sorting::testing::text_of;
using sorting::testing::write_file;
using testing::Finished;
using testing::Launch;
using testing::lines_of;
using testing::run_cli;

// Every file below a folder: its bytes, permission bits and modification time.
struct FileState {
    std::string content;
    unsigned mode = 0;
    long long mtime_ns = 0;
    // Comparing member by member lets two snapshots be compared with a single ==, which covers
    // names, bytes, permission bits and times at once.
    bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;

// The keys are paths relative to the root, so trees that stand in different temporary folders can
// be compared by name.
Snapshot snapshot(const fs::path& root)
{
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat describes a link itself, so its mode and time are not those of the file it points
        // to.
        lstat(entry.path().c_str(), &st);
        const std::string name = fs::relative(entry.path(), root).generic_string();
        // A folder gets a fixed text and the time 0, because its own modification time changes
        // whenever an entry is added or removed, even if a later step restores the contents. For a
        // file, 5 seconds and 7 nanoseconds become 5000000007.
        files[name] = {entry.is_regular_file() ? read_file(entry.path()) : std::string("(folder)"),
                       static_cast<unsigned>(st.st_mode),
                       entry.is_regular_file() ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : 0};
    }
    return files;
}

// Parses line by line. A line that is not whole JSON makes parse throw and fails the test, so
// calling this also checks that the output or journal has no broken line.
std::vector<nlohmann::json> json_lines(const std::string& text)
{
    std::vector<nlohmann::json> values;
    for (const std::string& line : lines_of(text)) {
        values.push_back(nlohmann::json::parse(line));
    }
    return values;
}

// source -> target of every file event.
std::map<std::string, std::string> placements(const std::string& json_output)
{
    // Keyed by source, so a source reported twice would keep the later target.
    std::map<std::string, std::string> targets;
    for (const nlohmann::json& value : json_lines(json_output)) {
        if (value.at("event") == "file") {
            targets[value.at("source")] = value.at("target");
        }
    }
    return targets;
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would never
    // end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A small tree of several types, nested, with no name twice.
void make_tree(const fs::path& origin)
{
    // Of these seven files the list "pdf, txt, jpg, gz" takes five: a.pdf, b.txt, c.PDF despite
    // its capitals, d.jpg and archive.tar.gz by its last extension. notes.tmp and README stay
    // where they are. Tests below count on these numbers, so a new file here changes them.
    write_file(origin / "a.pdf", "alpha");
    write_file(origin / "b.txt", "bravo");
    write_file(origin / "notes.tmp", "not asked for");
    write_file(origin / "README", "no extension");
    write_file(origin / "sub" / "c.PDF", "charlie");
    write_file(origin / "sub" / "deep" / "d.jpg", "delta");
    write_file(origin / "sub" / "deep" / "archive.tar.gz", "echo");
}

// The form of one case, as the window holds it and as the options give it.
struct FormCase {
    std::string name;
    // Must be spelled as a label in STRUCTURE_TABLE, since the window's side of the test looks it
    // up there and the program gets it as --structure.
    std::string structure;
    std::string topic = "";
    std::string pattern = "";
    std::string types = "pdf, txt, jpg, gz";
    bool copy = false;
    bool subfolders = true;
    bool dry_run = false;
};

// Lets the test framework print a failing case by its name instead of dumping the structure's
// bytes. The other case types below have the same operator for the same reason.
std::ostream& operator<<(std::ostream& out, const FormCase& c)
{
    return out << c.name;
}

class SameLinesAsTheWindow : public ::testing::TestWithParam<FormCase> {};

// The window's engine run and quillow-cli on twin trees print the same
// lines (each tree's own folder put in the other's place), and leave the
// same trees behind.
TEST_P(SameLinesAsTheWindow, forTheFormsCases)
{
    const FormCase& form = GetParam();
    TempFolder window_root;
    TempFolder cli_root;
    make_tree(window_root / "origin");
    make_tree(cli_root / "origin");

    RecordingWindow window;
    window.form[FormField::origin] = text_of(window_root / "origin");
    window.form[FormField::destination] = text_of(window_root / "dest");
    window.form[FormField::file_types] = form.types;
    // The window holds a structure value while the case holds a label, so the label is translated
    // here. A label that matches no entry would leave the window's structure as it was, and the
    // two runs would no longer be set up alike.
    for (const sorting::StructureTraits& traits : sorting::STRUCTURE_TABLE) {
        if (traits.label == form.structure) {
            window.structure = traits.structure;
        }
    }
    window.form[FormField::topic] = form.topic;
    window.form[FormField::custom_pattern] = form.pattern;
    window.operation_mode = form.copy ? "Copy" : "Move";
    window.subfolders = form.subfolders;
    // The engine is called directly with a recording window, which collects the lines that the
    // program has to print.
    sorting::sort_files(window, form.dry_run);
    std::string expected;
    for (const std::string& line : window.lines) {
        expected += line + "\n";
    }
    // The lines name the folders by their full paths, which differ between the two temporary
    // roots. After this step, any difference left comes from the runs themselves.
    replace_all(expected, text_of(window_root.path()), text_of(cli_root.path()));

    // Each option is given outright, the empty topic and pattern included, so the program's
    // defaults play no part in the comparison.
    std::vector<std::string> args = {"sort",
                                     text_of(cli_root / "origin"),
                                     text_of(cli_root / "dest"),
                                     "--types",
                                     form.types,
                                     "--structure",
                                     form.structure,
                                     "--topic",
                                     form.topic,
                                     "--pattern",
                                     form.pattern,
                                     form.copy ? "--copy" : "--move",
                                     form.subfolders ? "--subfolders" : "--no-subfolders",
                                     "--journal",
                                     text_of(cli_root / "journal.jsonl")};
    if (form.dry_run) {
        // The command line refuses a journal for a dry run, so the last two arguments, --journal
        // and its path, are dropped. They must therefore stay at the end of the list above.
        args.resize(args.size() - 2);
        args.push_back("--dry-run");
    }
    const Finished cli = run_cli({args, cli_root.path(), {}});
    EXPECT_EQ(cli.out, expected);
    EXPECT_EQ(cli.err, "");
    EXPECT_EQ(cli.status, 0);
    // The window's tree has no journal in it, so this one goes before the trees are compared.
    // After a dry run there is nothing to remove, which fs::remove accepts without an error.
    fs::remove(cli_root / "journal.jsonl");
    // Equal sizes, together with each name of the window's tree being found in the other, make the
    // two sets of names the same. Bytes and times are not compared here.
    EXPECT_EQ(snapshot(cli_root.path()).size(), snapshot(window_root.path()).size());
    for (const auto& [name, state] : snapshot(window_root.path())) {
        EXPECT_EQ(snapshot(cli_root.path()).count(name), 1U) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SameLinesAsTheWindow,
    ::testing::Values(
        FormCase{.name = "year month move", .structure = "Year/Month"},
        FormCase{.name = "year month day copy", .structure = "Year/Month/Day", .copy = true},
        FormCase{.name = "file type dry run", .structure = "File Type", .dry_run = true},
        FormCase{.name = "file type year month without subfolders",
                 .structure = "File Type/Year/Month",
                 .subfolders = false},
        FormCase{.name = "topic copy", .structure = "Topic/Year/Month", .topic = " Work ", .copy = true},
        FormCase{
            .name = "blank topic dry run", .structure = "Topic/Year/Month", .topic = "   ", .dry_run = true},
        FormCase{.name = "pattern",
                 .structure = "Custom...",
                 .topic = "Q1",
                 .pattern = "{topic}/{type}\\{year}/{Year}"},
        FormCase{.name = "pattern dry run copy",
                 .structure = "Custom...",
                 .pattern = "{month}-{day}/{type}",
                 .copy = true,
                 .dry_run = true},
        FormCase{.name = "types of commas only", .structure = "Year/Month", .types = " , ,"},
        FormCase{.name = "types with a dot", .structure = "File Type", .types = ".pdf, TXT"}),
    quillow::test::named_by([](const FormCase& c) { return c.name; }));

// The window's four checks, with its messages; nothing is touched.
struct CheckCase {
    std::string name;
    // Appended after the two folders, so a case only lists what differs from a plain sort.
    std::vector<std::string> options;
    std::string message;
    // Passes "nowhere" as the origin, a name that make_tree does not create.
    bool missing_origin = false;
};

std::ostream& operator<<(std::ostream& out, const CheckCase& c)
{
    return out << c.name;
}

class FormChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FormChecks, refuseWithTheWindowsMessageAndExit2)
{
    const CheckCase& check = GetParam();
    TempFolder root;
    make_tree(root / "origin");
    const Snapshot before = snapshot(root.path());
    // The folders are relative and are resolved against the root, which run_cli makes the
    // program's working folder.
    std::vector<std::string> args = {"sort", check.missing_origin ? "nowhere" : "origin", "dest"};
    args.insert(args.end(), check.options.begin(), check.options.end());
    // The state folder is placed below the root, so anything a refused run wrote there would show
    // up in the snapshot taken afterwards.
    const Finished cli = run_cli({args, root.path(), {{"XDG_STATE_HOME", text_of(root / "state")}}});
    EXPECT_EQ(cli.status, 2);
    EXPECT_EQ(cli.out, "");
    EXPECT_EQ(cli.err, "Error: " + check.message + "\n");
    // The equal snapshot also proves that the destination was not created, since a new folder
    // would add an entry.
    EXPECT_EQ(snapshot(root.path()), before);
}

// The last two cases give an empty option and no --structure. The message about the pattern or the
// topic shows that an option given empty still counts as given and chooses its structure.
INSTANTIATE_TEST_SUITE_P(
    Checks, FormChecks,
    ::testing::Values(
        CheckCase{
            "empty types", {"--types", ""}, "Please select origin, destination, and at least one file type."},
        CheckCase{"missing origin", {}, "Origin folder does not exist.", true},
        CheckCase{"topic needed",
                  {"--structure", "Topic/Year/Month"},
                  "Please enter a Topic Name for this structure."},
        CheckCase{"topic in pattern",
                  {"--structure", "Custom...", "--pattern", "{topic}/{year}"},
                  "Please enter a Topic Name for this structure."},
        CheckCase{"empty pattern", {"--structure", "Custom..."}, "Please enter a Custom Structure pattern."},
        CheckCase{"empty pattern alone", {"--pattern", ""}, "Please enter a Custom Structure pattern."},
        CheckCase{"empty topic alone", {"--topic", ""}, "Please enter a Topic Name for this structure."}),
    quillow::test::named_by([](const CheckCase& c) { return c.name; }));

// A pattern or a topic without --structure chooses the structure that
// uses it.
struct ImpliedCase {
    std::string name;
    std::vector<std::string> options;
    // The label expected in the first JSON line, which reports the structure the run settled on.
    std::string structure_line;
    std::string target_folder; // where a.pdf goes, below the destination
};

std::ostream& operator<<(std::ostream& out, const ImpliedCase& c)
{
    return out << c.name;
}

class ImpliedStructure : public ::testing::TestWithParam<ImpliedCase> {};

TEST_P(ImpliedStructure, isTheOneThatUsesTheOption)
{
    const ImpliedCase& implied = GetParam();
    TempFolder root;
    make_tree(root / "origin");
    // A dry run is enough here, since its JSON lines already name the structure and the planned
    // targets.
    std::vector<std::string> args = {"sort", "origin", "dest", "--dry-run", "--json"};
    args.insert(args.end(), implied.options.begin(), implied.options.end());
    const Finished cli = run_cli({args, root.path(), {}});
    ASSERT_EQ(cli.status, 0) << cli.err;
    const std::vector<nlohmann::json> lines = json_lines(cli.out);
    EXPECT_EQ(lines.front().at("structure"), implied.structure_line);
    // The JSON lines name files by absolute path although the folders were given as relative ones,
    // so the key is built from the root.
    const std::string target = placements(cli.out).at(text_of(root / "origin" / "a.pdf"));
    // Finding the text at position 0 means that the path starts with it. Only the start is
    // compared because "Topic/Year/Month" adds a year and a month below "Work", and these depend
    // on the files' dates.
    EXPECT_EQ(
        fs::path(target).parent_path().string().rfind(text_of(root / "dest" / implied.target_folder), 0), 0U)
        << target;
}

INSTANTIATE_TEST_SUITE_P(
    Options, ImpliedStructure,
    ::testing::Values(ImpliedCase{"pattern alone", {"--pattern", "{type}/x"}, "Custom...", "pdf/x"},
                      ImpliedCase{"topic alone", {"--topic", "Work"}, "Topic/Year/Month", "Work"},
                      ImpliedCase{"pattern and its topic",
                                  {"--pattern", "{topic}/{type}", "--topic", "Q1"},
                                  "Custom...",
                                  "Q1/pdf"}),
    quillow::test::named_by([](const ImpliedCase& c) { return c.name; }));

// What the run could not do is refused before it starts, in a dry run as
// in a real one, with the reason: an origin the user cannot read (the
// system's message, status 1), a destination that is not a folder (status
// 2). Run as nobody, to whom a folder of root's without permissions is
// closed.
struct RefusalCase {
    std::string name;
    std::vector<std::string> args; // after "sort"
    // 1 where the system refuses to read the origin, 2 where the request itself cannot be right.
    int status = 0;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    return out << c.name;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, comeBeforeTheRunDryOrNot)
{
    const RefusalCase& refusal = GetParam();
    TempFolder root;
    // The child may run as another user, so the root is opened to everyone. Otherwise it could be
    // refused at the root, and the cases would not test what they name.
    fs::permissions(root.path(), fs::perms::all);
    make_tree(root / "origin");
    make_tree(root / "closed");
    // The folder is closed to other users only after it has been filled. With these bits its owner
    // alone can list it.
    fs::permissions(root / "closed", fs::perms::owner_all);
    write_file(root / "file", "a file where the destination should be");
    // A test for existence that follows links finds nothing here, yet the name is taken and is no
    // folder, so the program must not treat it as a destination still to be made.
    fs::create_symlink("nowhere", root / "dangling");
    const Snapshot before = snapshot(root.path());
    // Both forms run on the same tree, and the check at the end of each round makes sure that the
    // second one starts from the same state as the first.
    for (const bool dry_run : {true, false}) {
        std::vector<std::string> args = {"sort"};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        if (dry_run) {
            args.push_back("--dry-run");
        }
        const Finished cli =
            run_cli({args, root.path(), {{"XDG_STATE_HOME", text_of(root / "state")}}, true});
        // This status comes from exec_cli when the user nobody does not exist or may not execute
        // the program. That says nothing about the refusal, so the case is skipped instead of
        // failed.
        if (cli.status == testing::NOT_STARTED) {
            GTEST_SKIP() << "quillow-cli cannot be started as the user nobody here";
        }
        EXPECT_EQ(cli.status, refusal.status) << (dry_run ? "dry run" : "real run");
        EXPECT_EQ(cli.out, "");
        EXPECT_EQ(cli.err, "Error: " + refusal.message + "\n");
        EXPECT_EQ(snapshot(root.path()), before);
    }
}

// The last case has two faults at once, and its message and status 2 pin the order: the
// destination is checked before the origin is read.
INSTANTIATE_TEST_SUITE_P(
    Requests, Refusals,
    ::testing::Values(
        RefusalCase{"origin that cannot be read",
                    {"closed", "dest"},
                    1,
                    "Could not read folder closed: Permission denied."},
        RefusalCase{"origin that cannot be read without subfolders",
                    {"closed", "dest", "--no-subfolders"},
                    1,
                    "Could not read folder closed: Permission denied."},
        RefusalCase{"destination that is a file", {"origin", "file"}, 2, "Destination is not a folder."},
        RefusalCase{
            "destination that is a dangling link", {"origin", "dangling"}, 2, "Destination is not a folder."},
        RefusalCase{"destination that is a file, origin that cannot be read",
                    {"closed", "file"},
                    2,
                    "Destination is not a folder."}),
    quillow::test::named_by([](const RefusalCase& c) { return c.name; }));

// A folder below the origin that the user cannot read is said once, in the
// log and as a JSON warning, and the run goes on without it (as nobody).
struct UnreadableCase {
    std::string name;
    std::vector<std::string> options;
    // Tells how to read the output: as JSON events, or as the log's lines. It has to agree with
    // the options, which hold --json themselves.
    bool json = false;
};

std::ostream& operator<<(std::ostream& out, const UnreadableCase& c)
{
    return out << c.name;
}

class UnreadableFolder : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFolder, isWarnedOfOnceAndPassedOver)
{
    const UnreadableCase& unreadable = GetParam();
    TempFolder root;
    fs::permissions(root.path(), fs::perms::all);
    make_tree(root / "origin");
    // These two files are of a type that the run asks for, so they would raise the count of four
    // below if the locked folder were entered.
    write_file(root / "origin" / "locked" / "x.pdf");
    write_file(root / "origin" / "locked" / "inner" / "y.pdf");
    // Closed after its files are written, for other users only; the folder itself can still be
    // seen by name in the origin.
    fs::permissions(root / "origin" / "locked", fs::perms::owner_all);
    std::vector<std::string> args = {"sort", "origin", "dest"};
    args.insert(args.end(), unreadable.options.begin(), unreadable.options.end());
    const Finished cli = run_cli({args, root.path(), {}, true});
    if (cli.status == testing::NOT_STARTED) {
        GTEST_SKIP() << "quillow-cli cannot be started as the user nobody here";
    }
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(cli.err, "");
    // The folder is named as the program was given it, relative to the working folder, so the
    // expected text starts at "origin" and not at the root.
    const std::string line =
        "Warning: Could not read folder " + text_of(fs::path("origin") / "locked") + ": Permission denied.";
    std::size_t warnings = 0;
    std::size_t files = 0;
    if (unreadable.json) {
        for (const nlohmann::json& value : json_lines(cli.out)) {
            if (value.at("event") == "warning") {
                ++warnings;
                EXPECT_EQ(value.at("path"), text_of(fs::path("origin") / "locked"));
                EXPECT_EQ(value.at("message"), line);
            }
            // Counts a JSON line as one file only if it is a file event, so the header, the
            // warning and the end do not matter here.
            files += value.at("event") == "file" ? 1U : 0U;
        }
    } else {
        const std::vector<std::string> lines = lines_of(cli.out);
        warnings = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
        // Ten of the lines are not about files, so four sorted files make 14 lines and 14 - 10 =
        // 4. A line added to the header or the ending of the log has to be added to this number.
        files = lines_of(cli.out).size() - 10; // the header, the warning, an empty line, the closing line
    }
    EXPECT_EQ(warnings, 1U) << cli.out;
    // a.pdf, b.txt, c.PDF and d.jpg of the default types
    EXPECT_EQ(files, 4U) << cli.out;
}

// The real run is a copy because a move would also need the right to remove files from the
// origin's folders, which belong to the user running the tests. Its journal goes to the working
// folder, which is open to everyone.
INSTANTIATE_TEST_SUITE_P(Runs, UnreadableFolder,
                         ::testing::Values(UnreadableCase{"dry run", {"--dry-run"}},
                                           UnreadableCase{"dry run as JSON", {"--dry-run", "--json"}, true},
                                           UnreadableCase{"real copy as JSON",
                                                          {"--copy", "--json", "--journal", "run.jsonl"},
                                                          true}),
                         quillow::test::named_by([](const UnreadableCase& c) { return c.name; }));

// A failure mid-run: the window's ERROR line and closing line, the notice
// on standard error, exit status 1; the journal ends saying so.
TEST(Failure, endsTheRunWithTheWindowsLinesAndExit1)
{
    TempFolder root;
    write_file(root / "origin" / "a.pdf");
    write_file(root / "origin" / "b.txt");
    // The structure "File Type" needs a folder dest/txt for b.txt, and a file of that name makes
    // creating it fail. a.pdf goes to dest/pdf before that, hence the one processed file in the
    // closing line and in the journal.
    write_file(root / "dest" / "txt", "a file where a folder must go");
    const Finished cli = run_cli(
        {{"sort", "origin", "dest", "--structure", "File Type", "--no-subfolders", "--journal", "run.jsonl"},
         root.path(),
         {}});
    EXPECT_EQ(cli.status, 1);
    const std::vector<std::string> lines = lines_of(cli.out);
    // Also keeps the index three from the end from wrapping around, since the size is unsigned.
    ASSERT_GE(lines.size(), 3U);
    // The error stands third from the end, with one more line between it and the closing line.
    EXPECT_EQ(lines[lines.size() - 3].rfind("ERROR: An unexpected error occurred: Cannot create folder", 0),
              0U);
    EXPECT_EQ(lines.back(), "Operation complete! Processed 1 files.");
    EXPECT_EQ(cli.err.rfind("Error: An unexpected error occurred:\nCannot create folder", 0), 0U) << cli.err;
    // A run that fails still writes its end record. That sets it apart from a killed run, whose
    // journal just stops.
    const nlohmann::json end = json_lines(read_file(root / "run.jsonl")).back();
    EXPECT_EQ(end.at("status"), "failed");
    EXPECT_EQ(end.at("processed"), 1);
}

// The preview's names are the real run's: clashes within the run, names
// already taken in the destination (a file, a folder, a dangling link),
// files that already stand at their own targets, and names that files
// moved away from a folder before it became a target.
struct PlanCase {
    // The cases below fill these fields by position, so a new one belongs at the end. Apart from
    // copy, no case sets more than one flag.
    std::string name;
    bool copy = false;
    bool in_place = false; // destination = origin, pattern "."
    // The pattern climbs from the destination back into the origin: two
    // year folders there swap their files, so whichever is sorted first
    // is the target of the other's files.
    bool swap_years = false;
    // The same climb, where a name below the one the last clash took is
    // freed later: the search for the next file of that name still starts
    // after the last one, as the real run's does.
    bool freed_below = false;
    // Nothing in the destination, and a name no other file has that a
    // clash gives later: the plan must still hold it as taken.
    bool empty_destination = false;
};

std::ostream& operator<<(std::ostream& out, const PlanCase& c)
{
    return out << c.name;
}

class PreviewIsThePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PreviewIsThePlan, namesEqualTheRealRuns)
{
    const PlanCase& plan = GetParam();
    TempFolder root;
    // The same three names in three folders all head for the same type folders, so the run clashes
    // with itself. report_1.pdf is there because it is also the name that a clash of report.pdf
    // would be given.
    for (const char* folder : {"x", "y", "z/w"}) {
        write_file(root / "origin" / folder / "report.pdf", folder);
        write_file(root / "origin" / folder / "report_1.pdf", folder);
        write_file(root / "origin" / folder / "README.txt", folder);
    }
    // Two names at the edge of what an extension is: one has nothing before its dot and the other
    // ends in a dot. The type list below holds "pdf." next to "pdf" for the second.
    write_file(root / "origin" / ".pdf", "dot");
    write_file(root / "origin" / "notes.pdf.", "ends in a dot");
    if (plan.empty_destination) {
        // A folder's files come before its subfolders'.
        write_file(root / "origin" / "summary_1.pdf", "first");
        // summary_1.pdf from the top is placed first. One summary.pdf then takes the plain name,
        // and the other finds both summary.pdf and summary_1.pdf held by this run and has to
        // become summary_2.pdf. The preview can know that only by remembering the names it gave
        // out.
        write_file(root / "origin" / "x" / "summary.pdf", "x");
        write_file(root / "origin" / "y" / "summary.pdf", "y");
    } else {
        // With report.pdf, report_2.pdf and the folder report_3.pdf in place, the numbers free for
        // report.pdf before the run are 1 and then 4 upwards. The preview must step over the gap
        // as the real run does.
        write_file(root / "dest" / "pdf" / "report.pdf", "occupied");
        write_file(root / "dest" / "pdf" / "report_2.pdf", "occupied");
        fs::create_directories(root / "dest" / "pdf" / "report_3.pdf");
        fs::create_directories(root / "dest" / "txt");
        // Following this link leads nowhere, so a plain test for existence would call the name
        // free; yet an entry of that name stands in the folder.
        fs::create_symlink("nowhere", root / "dest" / "txt" / "README.txt");
    }
    std::vector<std::string> args = {"sort",      "origin",         "dest",
                                     "--types",   "pdf, txt, pdf.", "--structure",
                                     "File Type", "--json",         plan.copy ? "--copy" : "--move"};
    if (plan.in_place) {
        // Replaces the whole list. The pattern "." is the destination folder itself and subfolders
        // are left out, so each file taken has its present path as its target.
        args = {"sort",     "origin",          "origin",    "--types",
                "pdf, txt", "--structure",     "Custom...", "--pattern",
                ".",        "--no-subfolders", "--json",    plan.copy ? "--copy" : "--move"};
        write_file(root / "origin" / "report.pdf", "r");
        write_file(root / "origin" / "report_1.pdf", "r1");
    }
    const auto dated = [&](const fs::path& file, int year) {
        // Writes the file first and sets the time afterwards, since writing would set it to the
        // present again. The content is the file's own name.
        write_file(file, text_of(file.filename()));
        // Noon in the middle of June is months away from the turn of the year, so the year read
        // from it is the same in every time zone.
        const std::chrono::sys_seconds noon =
            std::chrono::sys_days(std::chrono::year{year} / 6 / 15) + std::chrono::hours(12);
        // last_write_time takes the file clock's time, so the calendar time has to be converted
        // from the system clock first.
        fs::last_write_time(file, std::chrono::file_clock::from_sys(noon));
    };
    if (plan.swap_years || plan.freed_below) {
        // The pattern starts with "..", so from origin/sorted a file of 2024 goes to origin/2024,
        // back inside the tree being sorted. The year is taken from the modification time, which
        // the helper above sets.
        args = {"sort",        "origin/sorted/..", "origin/sorted", "--types",  "pdf",
                "--structure", "Custom...",        "--date",        "modified", "--pattern",
                "../{year}",   "--json",           "--move"};
        // The folder must exist before the run, because the origin is given as a path through it
        // and back out.
        fs::create_directories(root / "origin" / "sorted");
    }
    if (plan.freed_below) {
        // A folder holds the name a.pdf in 2024; a.pdf from the top takes
        // a_2.pdf there, and then a_1.pdf moves out to 2023, before the
        // files of the folder below come.
        fs::remove_all(root / "origin");
        // Clearing the origin removed this folder as well, and the arguments still lead through
        // it.
        fs::create_directories(root / "origin" / "sorted");
        fs::create_directories(root / "origin" / "2024" / "a.pdf");
        // In 2024 the plain name is held by a folder and a_1.pdf by a file, so this one becomes
        // a_2.pdf.
        dated(root / "origin" / "a.pdf", 2024);
        // Dated 2023, so it leaves the folder 2024 and its name there becomes free in the middle
        // of the run.
        dated(root / "origin" / "2024" / "a_1.pdf", 2023);
        // By the rule noted at freed_below, the search goes on after 2, so this file becomes
        // a_3.pdf although a_1.pdf is free by then. A preview that looked for the lowest free name
        // would differ from the real run.
        dated(root / "origin" / "2024" / "below" / "a.pdf", 2024);
    }
    if (plan.swap_years) {
        // Each folder holds files dated in the other's year. The folder sorted first finds a.pdf
        // and b.pdf still in its target and has to number its files; the second finds these names
        // given up and can use them. Both sides are needed to see that the preview keeps track of
        // names set free.
        for (const auto& [from, to] : {std::pair{2023, 2024}, std::pair{2024, 2023}}) {
            for (const char* name : {"a.pdf", "b.pdf"}) {
                dated(root / "origin" / std::to_string(from) / name, to);
            }
        }
    }
    std::vector<std::string> preview_args = args;
    preview_args.push_back("--dry-run");
    // Both runs share the working folder and the environment and differ only in their arguments.
    // The state folder lies below the root, so no journal or key is written outside the test's own
    // tree.
    const Launch env_less{{}, root.path(), {{"XDG_STATE_HOME", text_of(root / "state")}}};
    Launch preview = env_less;
    preview.args = preview_args;
    Launch real = env_less;
    real.args = args;

    // The previews must come before the real run, which changes the tree that they plan for.
    const Finished planned = run_cli(preview);
    ASSERT_EQ(planned.status, 0) << planned.err;
    std::size_t marked = 0;
    for (const nlohmann::json& value : json_lines(planned.out)) {
        if (value.at("event") == "file" && value.at("clash") == true) {
            ++marked;
        }
    }
    if (plan.in_place) {
        // Every file already stands at its own target: a move leaves it
        // there, a copy takes the next free name.
        EXPECT_EQ(marked, plan.copy ? placements(planned.out).size() : 0U);
    } else {
        // The trees are built to clash, and a preview that marks fewer than two files has missed
        // some of it.
        EXPECT_GE(marked, 2U);
    }
    // The log's lines mark the same clashes.
    Launch text_preview = preview;
    // All the argument lists above contain --json. Without it, find would return the end, which
    // erase must not be given.
    text_preview.args.erase(std::find(text_preview.args.begin(), text_preview.args.end(), "--json"));
    const Finished text = run_cli(text_preview);
    std::size_t marked_lines = 0;
    for (const std::string& line : lines_of(text.out)) {
        marked_lines += line.ends_with(" [clash]") ? 1U : 0U;
    }
    // Compares the count of clashes, not the files, between the log's form of the preview and its
    // JSON form.
    EXPECT_EQ(marked_lines, marked);
    const Finished done = run_cli(real);
    ASSERT_EQ(done.status, 0) << done.err;
    const auto plan_targets = placements(planned.out);
    const auto real_targets = placements(done.out);
    // Equal maps mean that both runs took the same files and gave each the same name, which is
    // what the test is about.
    EXPECT_EQ(plan_targets, real_targets);
    // Two empty maps would be equal as well, so a run that found nothing to sort must not pass.
    EXPECT_GE(plan_targets.size(), 3U);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, PreviewIsThePlan,
    ::testing::Values(PlanCase{"move"}, PlanCase{"copy", true},
                      PlanCase{"move within the origin", false, true},
                      PlanCase{"copy within the origin", true, true},
                      PlanCase{"move into folders of the origin", false, false, true},
                      PlanCase{"a name freed below the last clash", false, false, false, true},
                      PlanCase{"into an empty destination", false, false, false, false, true}),
    quillow::test::named_by([](const PlanCase& c) { return c.name; }));

// ---- undo ------------------------------------------------------------------

class Undo : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so the origin's path is already set here.
    Undo() { make_tree(origin); }

    // Sorts the fixture's tree with full paths. No journal is named unless the options do so, so
    // it lands in the state folder where journal() looks. The type list leaves notes.tmp and
    // README behind, so five files are placed.
    Finished sort(std::vector<std::string> options = {})
    {
        std::vector<std::string> args = {
            "sort",    text_of(origin),    text_of(dest), "--structure", "File Type/Year/Month",
            "--types", "pdf, txt, jpg, gz"};
        args.insert(args.end(), options.begin(), options.end());
        return run_cli({args, root.path(), env()});
    }

    Finished undo(std::vector<std::string> options = {"--last"})
    {
        std::vector<std::string> args = {"undo"};
        args.insert(args.end(), options.begin(), options.end());
        // Runs from "/" and not from the sort's working folder, so undo has to find the files by
        // what the journal says and not by where it is started.
        return run_cli({args, fs::path("/"), env()});
    }

    std::map<std::string, std::string> env() const { return {{"XDG_STATE_HOME", text_of(root / "state")}}; }

    // Returns the first sort journal it finds, which is the right one as long as a test sorts
    // once. Journals of undo runs lie in the same folder and are told apart by their names. With
    // no sort journal the path is empty, and a missing folder makes the iterator throw.
    fs::path journal() const
    {
        for (const auto& entry : fs::directory_iterator(root / "state" / "quillow" / "runs")) {
            if (entry.path().filename().string().find("-sort-") != std::string::npos) {
                return entry.path();
            }
        }
        return {};
    }

    // The file targets of the run's journal.
    std::vector<fs::path> targets() const
    {
        std::vector<fs::path> paths;
        for (const nlohmann::json& value : json_lines(read_file(journal()))) {
            // Not each record has to carry the key, so value() with a default is used where at()
            // would throw.
            if (value.value("event", "") == "file") {
                paths.emplace_back(value.at("target").get<std::string>());
            }
        }
        return paths;
    }

    // Must stay declared before the two paths below, which are built from it when the fixture is
    // constructed.
    TempFolder root;
    fs::path origin = root / "origin";
    fs::path dest = root / "dest";
};

struct RoundTrip {
    std::string name;
    bool copy = false;
    // Puts the destination on a small volume of its own, where a file cannot simply be renamed
    // into place.
    bool other_volume = false;
};

std::ostream& operator<<(std::ostream& out, const RoundTrip& c)
{
    return out << c.name;
}

class UndoRoundTrip : public Undo, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(UndoRoundTrip, leavesTheOriginByteIdentical)
{
    const RoundTrip& trip = GetParam();
    // Declared as a local so that it ends before the fixture's root folder, in which the volume is
    // mounted. It stays empty for the cases on one volume.
    std::optional<SmallVolume> volume;
    if (trip.other_volume) {
        volume.emplace(root / "volume", "16m");
        MOUNT_OR_SKIP(*volume);
        // Has to be set before the first sort, which reads the destination from this member.
        dest = root / "volume" / "dest";
    }
    // Taken of the origin alone, with permission bits and modification times, so undo has to
    // restore these too and not just the bytes.
    const Snapshot before = snapshot(origin);
    const Finished sorted = sort({trip.copy ? "--copy" : "--move"});
    ASSERT_EQ(sorted.status, 0) << sorted.err;
    ASSERT_EQ(targets().size(), 5U);

    // A dry run of the undo comes first and must leave the sorted files where they are; the real
    // undo after it then has the full five to take back.
    const Finished preview = undo({"--last", "--dry-run"});
    EXPECT_EQ(preview.status, 0) << preview.out << preview.err;
    EXPECT_TRUE(fs::exists(targets().front()));

    const Finished undone = undo();
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(lines_of(undone.out).back(), "Undo complete! 5 of 5 files back.");
    EXPECT_EQ(snapshot(origin), before);
    // The folders the run made, the destination among them, are gone.
    EXPECT_FALSE(fs::exists(dest));

    // Undo writes its own journal, which names the run's.
    std::size_t undo_journals = 0;
    for (const auto& entry : fs::directory_iterator(root / "state" / "quillow" / "runs")) {
        if (entry.path().filename().string().find("-undo-") != std::string::npos) {
            ++undo_journals;
            const auto lines = json_lines(read_file(entry.path()));
            EXPECT_EQ(lines.front().at("kind"), "undo");
            EXPECT_EQ(lines.front().at("of"), text_of(journal()));
            EXPECT_EQ(lines.back().at("status"), "complete");
        }
    }
    // Exactly one, although undo ran twice: the dry run leaves no journal of its own.
    EXPECT_EQ(undo_journals, 1U);
}

INSTANTIATE_TEST_SUITE_P(Runs, UndoRoundTrip,
                         ::testing::Values(RoundTrip{"move"}, RoundTrip{"copy", true},
                                           RoundTrip{"move across volumes", false, true},
                                           RoundTrip{"copy across volumes", true, true}),
                         quillow::test::named_by([](const RoundTrip& c) { return c.name; }));

// A link among the files moves as a link, and its journal record describes
// the link itself, not the file it points to: undo takes it back as it was.
TEST_F(Undo, takesBackALinkAsALink)
{
    // The link has the extension txt and so is sorted with the others, which makes six targets
    // instead of five. The file it points to lies outside the origin and must not be drawn in.
    write_file(root / "elsewhere" / "kept.txt", "the link's target, outside the origin");
    fs::create_symlink(root / "elsewhere" / "kept.txt", origin / "to-kept.txt");
    ASSERT_EQ(sort().status, 0);
    ASSERT_EQ(targets().size(), 6U);
    const Finished undone = undo();
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_EQ(lines_of(undone.out).back(), "Undo complete! 6 of 6 files back.");
    EXPECT_TRUE(fs::is_symlink(origin / "to-kept.txt"));
    // Compares the path stored in the link, so a link rewritten on the way, or replaced by a copy
    // of the file, would be noticed.
    EXPECT_EQ(fs::read_symlink(origin / "to-kept.txt"), root / "elsewhere" / "kept.txt");
}

TEST_F(Undo, leavesATargetChangedAfterTheRun)
{
    ASSERT_EQ(sort().status, 0);
    const fs::path changed = targets().front();
    // Puts other bytes at a recorded target, as a user does who goes on working with a sorted
    // file. Taking it back could lose that work, so undo leaves this one file and returns the
    // other four.
    write_file(changed, "edited since");
    const Finished undone = undo();
    // A file left behind makes the status 1, even though the undo ran to its end.
    EXPECT_EQ(undone.status, 1);
    EXPECT_NE(undone.out.find("Skipped: " + text_of(changed) + ": it has changed since the run"),
              std::string::npos)
        << undone.out;
    EXPECT_NE(undone.err.find("1 files were not taken back"), std::string::npos) << undone.err;
    EXPECT_EQ(read_file(changed), "edited since");
    EXPECT_EQ(lines_of(undone.out).back(), "Undo complete! 4 of 5 files back.");
}

TEST_F(Undo, neverOverwritesASourcePathTakenAgain)
{
    ASSERT_EQ(sort().status, 0);
    // The move has emptied this path, and the new file takes it again. Undo would have to
    // overwrite it to bring the old a.pdf back.
    write_file(origin / "a.pdf", "a new file under the old name");
    const Finished undone = undo();
    EXPECT_EQ(undone.status, 1);
    EXPECT_NE(undone.out.find("'" + text_of(origin / "a.pdf") + "' is taken"), std::string::npos)
        << undone.out;
    EXPECT_EQ(read_file(origin / "a.pdf"), "a new file under the old name");
    std::size_t alphas = 0;
    for (const fs::path& target : targets()) {
        // The test for existence comes first because the targets that were taken back are gone and
        // cannot be read.
        alphas += fs::exists(target) && read_file(target) == "alpha" ? 1U : 0U;
    }
    // The old content must still be in the destination, once: neither lost nor put in the place of
    // the new file.
    EXPECT_EQ(alphas, 1U);
}

TEST_F(Undo, keepsACopyWhoseSourceIsGone)
{
    ASSERT_EQ(sort({"--copy"}).status, 0);
    // Undoing a copy means deleting the copied file. With its source gone, that copy is the last
    // one with this content, so undo must keep it and report it.
    fs::remove(origin / "a.pdf");
    const Finished undone = undo();
    EXPECT_EQ(undone.status, 1);
    EXPECT_NE(undone.out.find("is gone or no longer the same, so the copy is kept"), std::string::npos);
    std::size_t alphas = 0;
    for (const fs::path& target : targets()) {
        alphas += fs::exists(target) && read_file(target) == "alpha" ? 1U : 0U;
    }
    EXPECT_EQ(alphas, 1U);
}

TEST_F(Undo, refusesADamagedLineAndTakesBackTheRest)
{
    ASSERT_EQ(sort().status, 0);
    const std::string text = read_file(journal());
    // Cut the journal inside its third file record.
    std::size_t cut = 0;
    for (int k = 0; k < 3; ++k) {
        // Each search starts one character after the last hit, so after three rounds the position
        // is the start of the third file record. The search text must match the way the journal
        // writes the start of a record.
        cut = text.find("{\"event\":\"file\"", cut + 1);
    }
    // The searched text is 15 characters long, so the cut leaves five more of the third record and
    // no line break. Two whole records remain, hence 2 of 2 files back; the other three files are
    // no longer known to the journal.
    std::ofstream(journal(), std::ios::binary | std::ios::trunc) << text.substr(0, cut + 20);
    const Finished undone = undo();
    EXPECT_EQ(undone.status, 1);
    EXPECT_NE(undone.out.find("is incomplete or damaged"), std::string::npos) << undone.out;
    EXPECT_NE(undone.err.find("no end record"), std::string::npos) << undone.err;
    EXPECT_EQ(lines_of(undone.out).back(), "Undo complete! 2 of 2 files back.");
}

// A run killed mid-way leaves a journal of what it did: undo takes all of
// that back, and says the run was cut short.
TEST(KilledRun, leavesAJournalUndoCanTakeBack)
{
    TempFolder root;
    // Puts 100 files into each of 60 folders, so number 1234 becomes f12/file1234.txt. That many
    // lines of output are more than a pipe usually holds, which is what brings the run to a stop.
    for (int i = 0; i < 6000; ++i) {
        write_file(root / "origin" / ("f" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".txt"),
                   std::to_string(i));
    }
    const Snapshot before = snapshot(root / "origin");
    int pipe_end = -1;
    const std::map<std::string, std::string> env = {{"XDG_STATE_HOME", text_of(root / "state")}};
    const pid_t pid = testing::start_cli_stalled(
        {{"sort", "origin", "dest", "--types", "txt", "--structure", "File Type", "--journal", "run.jsonl"},
         root.path(),
         env},
        &pipe_end);
    // Stops the test when the program was not started. The kill below must not be reached with -1,
    // which would signal every process the tests may signal.
    ASSERT_GT(pid, 0);
    // Wait until the run stands still on its full output pipe (or, on a
    // machine with a huge pipe, has ended): until the journal's lines stop
    // growing (the file itself grows by chunks, ahead of its lines).
    std::size_t last_lines = 0;
    int still = 0;
    // Five unchanged counts in a row, about 100 milliseconds, are taken as standing still. The
    // limit of 3000 rounds of 20 milliseconds ends the wait after about a minute.
    for (int round = 0; round < 3000 && still < 5; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string text = fs::exists(root / "run.jsonl") ? read_file(root / "run.jsonl") : "";
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        // An empty journal does not count as standing still, or a slow start would be mistaken for
        // a full pipe.
        still = lines > 0 && lines == last_lines ? still + 1 : 0;
        last_lines = lines;
    }
    // This signal cannot be caught, so the program gets no chance to write an end record or to
    // tidy up.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only after the process is gone. Earlier, the blocked write would fail and the run
    // would go on to its end.
    close(pipe_end);
    // Fails when the run had already ended by itself, since there would then be no broken-off
    // journal to test.
    ASSERT_TRUE(WIFSIGNALED(status));

    // Whole lines, then the blanks the journal had taken ahead of them.
    const std::string text = read_file(root / "run.jsonl");
    const std::size_t last_line_end = text.rfind('\n');
    ASSERT_NE(last_line_end, std::string::npos);
    // Nothing but blanks may follow the last line break, so there is no half record. The blanks
    // are cut off below, as they would not parse as JSON.
    EXPECT_EQ(text.find_first_not_of(' ', last_line_end + 1), std::string::npos);
    const auto lines = json_lines(text.substr(0, last_line_end + 1));
    EXPECT_NE(lines.back().value("event", ""), "end");
    std::size_t recorded = 0;
    for (const nlohmann::json& line : lines) {
        recorded += line.value("event", "") == "file" ? 1U : 0U;
    }
    EXPECT_GT(recorded, 0U);
    // Fewer records than files shows that the run was really stopped on its way and not after its
    // last file.
    EXPECT_LT(recorded, 6000U);

    const Finished undone = run_cli({{"undo", "run.jsonl"}, root.path(), env});
    // The status is 1 although each recorded file goes back, because the missing end record is
    // itself reported.
    EXPECT_EQ(undone.status, 1);
    EXPECT_NE(undone.err.find("the journal has no end record, so the run was cut short"), std::string::npos)
        << undone.err;
    EXPECT_EQ(lines_of(undone.out).back(), "Undo complete! " + std::to_string(recorded) + " of " +
                                               std::to_string(recorded) + " files back.");
    // The whole origin is as before, which also shows that no file was moved without a record:
    // undo could not have known of it.
    EXPECT_EQ(snapshot(root / "origin"), before);
}

// A journal that fills its disk ends the run there, with the journal's
// error, and what it recorded until then can be taken back.
TEST(Journal, onAFullDiskEndsTheRunAtThatFile)
{
    TempFolder root;
    // Only the journal is put on this volume; the sorted files stay on the disk of the root.
    // Spread over 3000 files, 256 KiB leave about 87 bytes for each, too little for all the
    // records with their paths.
    SmallVolume volume(root / "small", "256k");
    MOUNT_OR_SKIP(volume);
    for (int i = 0; i < 3000; ++i) {
        write_file(root / "origin" / ("file" + std::to_string(i) + ".txt"), std::to_string(i));
    }
    const std::map<std::string, std::string> env = {{"XDG_STATE_HOME", text_of(root / "state")}};
    const Finished sorted = run_cli({{"sort", "origin", "dest", "--types", "txt", "--structure", "File Type",
                                      "--journal", "small/run.jsonl"},
                                     root.path(),
                                     env});
    EXPECT_EQ(sorted.status, 1);
    EXPECT_NE(sorted.err.find("Cannot write the journal"), std::string::npos) << sorted.err;
    std::size_t recorded = 0;
    // Each line is parsed, so the record that found no more room must not be left behind in part.
    for (const nlohmann::json& line : json_lines(read_file(root / "small" / "run.jsonl"))) {
        recorded += line.value("event", "") == "file" ? 1U : 0U;
    }
    EXPECT_GT(recorded, 0U);
    EXPECT_LT(recorded, 3000U);

    const Finished undone = run_cli({{"undo", "small/run.jsonl"}, root.path(), env});
    // The count comes from the journal and not from a fixed number, since how many records fit
    // depends on the length of the paths.
    EXPECT_EQ(lines_of(undone.out).back(), "Undo complete! " + std::to_string(recorded) + " of " +
                                               std::to_string(recorded) + " files back.");
    // The one file placed when the journal could take no more stays placed.
    std::size_t at_home = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root / "origin")) {
        ++at_home;
    }
    EXPECT_EQ(at_home, 2999U);
}

// A second copy with --skip-identical places nothing, journals nothing to
// undo and says so in the log and the JSON lines; the file of other bytes
// still takes the next free name.
TEST(SkipIdentical, secondCopyPlacesOnlyWhatDiffers)
{
    TempFolder root;
    write_file(root / "origin" / "a.txt", "alpha");
    write_file(root / "origin" / "b.txt", "beta");
    const std::map<std::string, std::string> env = {{"XDG_STATE_HOME", text_of(root / "state")}};
    // Used for the first copy and again for the last, so the three runs differ only in what
    // already lies in the destination.
    const std::vector<std::string> copy = {"sort",        "origin",    "dest",   "--types",         "txt",
                                           "--structure", "File Type", "--copy", "--skip-identical"};
    ASSERT_EQ(run_cli({copy, root.path(), env}).status, 0);
    // Makes the origin's file differ from the copy in dest/txt, so the second run has one
    // identical file, a.txt, and one that it must place.
    write_file(root / "origin" / "b.txt", "beta, changed");

    std::vector<std::string> again = copy;
    again.insert(again.end(), {"--json", "--journal", "again.jsonl"});
    const Finished second = run_cli({again, root.path(), env});
    ASSERT_EQ(second.status, 0) << second.err;
    std::size_t skipped = 0;
    nlohmann::json end;
    for (const nlohmann::json& line : json_lines(second.out)) {
        skipped += line.value("event", "") == "skipped" ? 1U : 0U;
        if (line.value("event", "") == "end") {
            end = line;
        }
    }
    EXPECT_EQ(skipped, 1U);
    // One placed and one skipped: a skipped file is counted apart and does not add to the
    // processed ones.
    EXPECT_EQ(end.value("processed", 0), 1);
    EXPECT_EQ(end.value("skipped", 0), 1);
    std::size_t journaled = 0;
    for (const nlohmann::json& line : json_lines(read_file(root / "again.jsonl"))) {
        journaled += line.value("event", "") == "file" ? 1U : 0U;
    }
    EXPECT_EQ(journaled, 1U);
    // The name b.txt is held by the first copy with its old bytes, which must stay, so the changed
    // file goes next to it with a number.
    EXPECT_EQ(read_file(root / "dest" / "txt" / "b_1.txt"), "beta, changed");

    // A third copy finds both files present. b.txt now matches b_1.txt and not the file of its own
    // name, so the comparison must reach the numbered names too, or the log would speak of one
    // skipped file and not two.
    const Finished text = run_cli({copy, root.path(), env});
    const std::vector<std::string> lines = lines_of(text.out);
    // Guards the index counted from the end, which would wrap around on a shorter output.
    ASSERT_GE(lines.size(), 4U);
    // The log names the target as the destination was given, relative to the working folder,
    // unlike the full paths in the JSON lines.
    const std::string skipped_line =
        "Skipped (already there): a.txt -> " + text_of((fs::path("dest") / "txt" / "a.txt").make_preferred());
    EXPECT_NE(std::find(lines.begin(), lines.end(), skipped_line), lines.end());
    EXPECT_EQ(lines[lines.size() - 3], "2 identical files skipped.");
    EXPECT_EQ(lines.back(), "Operation complete! Processed 0 files.");
}

// ---- the command line --------------------------------------------------------

TEST(Journal, thatCannotBeWrittenFailsTheRunBeforeItsFirstFile)
{
    TempFolder root;
    make_tree(root / "origin");
    const Snapshot before = snapshot(root.path());
    // Two ways for the journal to fail: a folder that does not exist for a journal named outright,
    // and a state folder that is really a file, below which no folder can be made.
    for (const Launch& launch :
         {Launch{{"sort", "origin", "dest", "--journal", "no/such/folder/run.jsonl"}, root.path(), {}},
          Launch{{"sort", "origin", "dest"},
                 root.path(),
                 {{"XDG_STATE_HOME", text_of(root / "origin" / "a.pdf")}}}}) {
        const Finished cli = run_cli(launch);
        EXPECT_EQ(cli.status, 1);
        EXPECT_EQ(cli.out, "");
        EXPECT_EQ(cli.err.rfind("Error: Cannot write the journal", 0), 0U) << cli.err;
        // The equal snapshot shows that the journal is opened before any file moves. A run that
        // began without one could not be undone.
        EXPECT_EQ(snapshot(root.path()), before);
    }
}

TEST(Journal, isNeverWrittenOverAnExistingFile)
{
    TempFolder root;
    make_tree(root / "origin");
    write_file(root / "run.jsonl", "mine");
    const Finished cli = run_cli({{"sort", "origin", "dest", "--journal", "run.jsonl"}, root.path(), {}});
    // Refused as a failure with status 1 and not as a usage error, since only a look at the disk
    // can tell that the name is taken.
    EXPECT_EQ(cli.status, 1);
    EXPECT_EQ(read_file(root / "run.jsonl"), "mine");
    // The run stops so early that not even the destination folder has been made.
    EXPECT_FALSE(fs::exists(root / "dest"));
}

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    // A part is enough to tell which rule refused the arguments, and the wording around it may
    // change without breaking the case.
    std::string message; // a part of what standard error says
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c)
{
    return out << c.name;
}

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, exit2WithAMessage)
{
    TempFolder root;
    make_tree(root / "origin");
    const Snapshot before = snapshot(root.path());
    const Finished cli =
        run_cli({GetParam().args, root.path(), {{"XDG_STATE_HOME", text_of(root / "state")}}});
    EXPECT_EQ(cli.status, 2);
    EXPECT_NE(cli.err.find(GetParam().message), std::string::npos) << cli.err;
    EXPECT_EQ(snapshot(root.path()), before);
}

// Besides single mistakes, the cases cover pairs of options that exclude each other and options
// that the chosen structure cannot use. The pattern "{Topic}/{year}" counts as having no topic, so
// placeholders are matched with their case.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrors,
    ::testing::Values(
        UsageCase{"no command", {}, "A subcommand is required"},
        UsageCase{"unknown command", {"shuffle"}, "subcommand"},
        UsageCase{"one folder", {"sort", "origin"}, "DEST is required"},
        UsageCase{"unknown option", {"sort", "origin", "dest", "--fast"}, "--fast"},
        UsageCase{"unknown structure",
                  {"sort", "origin", "dest", "--structure", "Month"},
                  "--structure: not one of"},
        UsageCase{"copy and move", {"sort", "origin", "dest", "--copy", "--move"}, "excludes"},
        UsageCase{"both subfolder options",
                  {"sort", "origin", "dest", "--subfolders", "--no-subfolders"},
                  "excludes"},
        UsageCase{"journal of a dry run",
                  {"sort", "origin", "dest", "--dry-run", "--journal", "x.jsonl"},
                  "excludes"},
        UsageCase{"json and quiet", {"sort", "origin", "dest", "--json", "--quiet"}, "excludes"},
        UsageCase{"unknown date source", {"sort", "origin", "dest", "--date", "never"}, "--date"},
        UsageCase{"pattern of a preset",
                  {"sort", "origin", "dest", "--structure", "Year/Month", "--pattern", "{year}"},
                  "--pattern: the structure \"Year/Month\" takes no pattern"},
        UsageCase{
            "pattern of the topic structure",
            {"sort", "origin", "dest", "--structure", "Topic/Year/Month", "--topic", "W", "--pattern", "x"},
            "--pattern: the structure \"Topic/Year/Month\" takes no pattern"},
        UsageCase{"topic of a preset",
                  {"sort", "origin", "dest", "--structure", "File Type", "--topic", "Work"},
                  "--topic: the structure \"File Type\" takes no topic"},
        UsageCase{"topic the pattern does not use",
                  {"sort", "origin", "dest", "--pattern", "{Topic}/{year}", "--topic", "Work"},
                  "--topic: the pattern has no {topic}"},
        UsageCase{"undo of nothing", {"undo"}, "JOURNAL or --last"},
        UsageCase{"undo of two", {"undo", "x.jsonl", "--last"}, "excludes"}),
    quillow::test::named_by([](const UsageCase& c) { return c.name; }));

// A standard output closed before the end (a reader of a pipe that ended,
// `| head`) never ends a run halfway: the run goes on to its end with its
// journal whole, and the status says the output was lost.
struct ClosedOutputCase {
    std::string name;
    std::vector<std::string> options;
    // What the program should exit with when its output has nowhere to go.
    int status = 0;
};

std::ostream& operator<<(std::ostream& out, const ClosedOutputCase& c)
{
    return out << c.name;
}

class ClosedOutput : public ::testing::TestWithParam<ClosedOutputCase> {};

TEST_P(ClosedOutput, neverEndsARunHalfway)
{
    const ClosedOutputCase& closed = GetParam();
    // Looked up in the options, as it decides both whether a journal may be named and what can be
    // checked afterwards.
    const bool dry_run =
        std::find(closed.options.begin(), closed.options.end(), "--dry-run") != closed.options.end();
    constexpr int FILES = 3000; // lines enough to fill the output's buffer several times
    TempFolder root;
    for (int i = 0; i < FILES; ++i) {
        write_file(root / "origin" / ("file" + std::to_string(i) + ".txt"), std::to_string(i));
    }
    std::vector<std::string> args = {"sort", "origin", "dest", "--types", "txt", "--structure", "File Type"};
    if (!dry_run) {
        // A dry run refuses this option, so it is added for real runs alone.
        args.insert(args.end(), {"--journal", "run.jsonl"});
    }
    args.insert(args.end(), closed.options.begin(), closed.options.end());
    // The pipe has no reader from the start and SIGPIPE is at its default, so a program that did
    // not deal with the signal itself would be killed at its first write and give the status -1.
    const Finished cli = testing::run_cli_output_closed({args, root.path(), {}});
    EXPECT_EQ(cli.status, closed.status);
    EXPECT_EQ(cli.err, "");
    if (dry_run) {
        // Nothing is placed in a dry run, so apart from the status the one thing to check is that
        // no destination appeared.
        EXPECT_FALSE(fs::exists(root / "dest"));
        return;
    }
    std::size_t sorted = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root / "dest" / "txt")) {
        ++sorted;
    }
    // All the files have arrived, so the lost output did not cost a single one.
    EXPECT_EQ(sorted, static_cast<std::size_t>(FILES));
    const nlohmann::json end = json_lines(read_file(root / "run.jsonl")).back();
    EXPECT_EQ(end.at("event"), "end");
    EXPECT_EQ(end.at("status"), "complete");
    // The journal must agree with the folder just counted, or undo would take back fewer files
    // than were moved.
    EXPECT_EQ(end.at("processed"), FILES);
}

// A quiet run has no output to lose, so it ends with 0 on the same closed pipe where the others
// report OUTPUT_LOST.
INSTANTIATE_TEST_SUITE_P(Runs, ClosedOutput,
                         ::testing::Values(ClosedOutputCase{"real run", {}, OUTPUT_LOST},
                                           ClosedOutputCase{"real run as JSON", {"--json"}, OUTPUT_LOST},
                                           ClosedOutputCase{"dry run", {"--dry-run"}, OUTPUT_LOST},
                                           ClosedOutputCase{"quiet real run", {"--quiet"}, 0}),
                         quillow::test::named_by([](const ClosedOutputCase& c) { return c.name; }));

TEST(Help, andVersionExit0)
{
    // The folder is left empty, so the program starts in the tests' own working folder.
    const Finished help = run_cli({{"--help"}, {}, {}});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("sort"), std::string::npos);
    const Finished version = run_cli({{"--version"}, {}, {}});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, so this text has to change together with the program's
    // version.
    EXPECT_EQ(version.out, "quillow-cli 1.0.0\n");
}

} // namespace
} // namespace quillow::cli
