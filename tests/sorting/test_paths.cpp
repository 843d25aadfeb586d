/*
 * Checks the text rules for paths: joining, splitting, telling whether a folder lies within the
 * destination, and spotting names Windows refuses. Most checks are tables: a row holds the inputs
 * and the expected answer, a parameterised test body compares them, and a label built from the row
 * names the test. POSIX or Windows rules are passed in as a value, so rows of both kinds run
 * whatever the platform. The tests share only constants and depend on no order.
 */
#include <gtest/gtest.h>

#include "sorting/paths.h"
#include "sorting/selection.h"
#include "support/test_names.h"

namespace quillow::sorting {
namespace {

// One join: `part` may be a plain name, several components, a rooted path or a path with its own
// drive, and that decides how much of `base` survives in `joined`.
struct JoinCase {
    PathRules rules;
    std::string base;
    std::string part;
    std::string joined;
};

class JoinPath : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPath, FollowsThePlatformRules)
{
    const JoinCase& c = GetParam();
    EXPECT_EQ(join_path<char>(c.rules, c.base, c.part), c.joined);
    // The wide form (Windows' own) gives the same.
    const std::wstring wide_base(c.base.begin(), c.base.end());
    // Widening one char at a time is right only for ASCII: a letter of several UTF-8 bytes would
    // become several wide characters. Rows of this table must therefore stay ASCII.
    const std::wstring wide_part(c.part.begin(), c.part.end());
    const std::wstring wide_joined(c.joined.begin(), c.joined.end());
    EXPECT_EQ(join_path<wchar_t>(c.rules, wide_base, wide_part), wide_joined);
}

constexpr PathRules P = PathRules::posix;
constexpr PathRules W = PathRules::windows;

// Under Windows rules a rooted part keeps only the base's drive (`D:\Sorted` with `\abs` gives
// `D:\abs`), and another drive replaces the base. The same drive in another case still joins,
// taking the part's spelling: `d:x` gives `d:\Sorted\x`. An added separator is a backslash even
// after `D:/Sorted`, but none is added after a bare `D:`, because `D:a` and `D:\a` are different
// paths.
INSTANTIATE_TEST_SUITE_P(
    Rules, JoinPath,
    ::testing::Values(
        JoinCase{P, "/d", "pdf", "/d/pdf"}, JoinCase{P, "/d/", "pdf", "/d/pdf"},
        JoinCase{P, "/d", "/abs", "/abs"}, JoinCase{P, "/d", "a\\b", "/d/a\\b"},
        JoinCase{P, "/d", "..", "/d/.."}, JoinCase{P, "", "a", "a"},
        JoinCase{P, "/d", "Work/Reports", "/d/Work/Reports"},
        JoinCase{W, "D:/Sorted", "pdf", "D:/Sorted\\pdf"}, JoinCase{W, "D:/Sorted/", "pdf", "D:/Sorted/pdf"},
        JoinCase{W, "D:\\Sorted\\", "pdf", "D:\\Sorted\\pdf"},
        JoinCase{W, "D:\\Sorted", "..", "D:\\Sorted\\.."}, JoinCase{W, "D:\\Sorted", "\\abs", "D:\\abs"},
        JoinCase{W, "D:\\Sorted", "/abs", "D:/abs"}, JoinCase{W, "D:\\Sorted", "E:x", "E:x"},
        JoinCase{W, "D:\\Sorted", "C:\\x", "C:\\x"}, JoinCase{W, "D:\\Sorted", "d:x", "d:\\Sorted\\x"},
        JoinCase{W, "D:", "a", "D:a"}, JoinCase{W, "\\\\srv\\share", "a", "\\\\srv\\share\\a"},
        JoinCase{W, "relative", "a", "relative\\a"}, JoinCase{W, "", "a", "a"}),
    quillow::test::named_by([](const JoinCase& c) {
        // The rules belong in the label: an empty base with part `a` occurs under both, and
        // GoogleTest needs distinct test names within a suite.
        return std::string(c.rules == PathRules::posix ? "posix " : "windows ") + c.base + " + " + c.part;
    }));

// `excluded` is true when `folder` is the destination itself or lies below it; a folder that
// merely contains the destination is not excluded.
struct ExcludeCase {
    PathRules rules;
    std::string folder;
    std::string destination;
    bool excluded;
};

class DestinationRule : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(DestinationRule, ComparesNormalisedSegments)
{
    const ExcludeCase& c = GetParam();
    const std::string cwd = c.rules == PathRules::posix ? "/home/u" : "C:\\Users\\u";
    EXPECT_EQ(is_excluded_folder(c.rules, c.folder, c.destination, cwd), c.excluded)
        << c.folder << " against " << c.destination;
}

// Whole segments count, so `/o/dest` does not cover `/o/destination`. Dots are resolved first:
// `/o/dest/..` becomes `/o`, which does cover `/o/dest`, and a `..` above the root is dropped. An
// empty destination excludes nothing. Windows rows ignore case, beyond ASCII too, and treat
// `\\?\C:\` and `\\?\UNC\` forms like the ordinary ones; POSIX rows compare case exactly.
INSTANTIATE_TEST_SUITE_P(
    Rules, DestinationRule,
    ::testing::Values(
        ExcludeCase{P, "/o/dest", "/o/dest", true}, ExcludeCase{P, "/o/dest/sub", "/o/dest/", true},
        ExcludeCase{P, "/o/destination", "/o/dest", false}, ExcludeCase{P, "/o", "/o/dest", false},
        ExcludeCase{P, "/home/u/o/dest", "o/dest", true}, ExcludeCase{P, "/o/dest", "/o/./x/../dest", true},
        ExcludeCase{P, "/o/Dest", "/o/dest", false}, ExcludeCase{P, "/o//dest", "/o/dest", true},
        ExcludeCase{P, "/o/dest", "", false}, ExcludeCase{P, "/o", "/", true},
        ExcludeCase{P, "/o/dest", "/o/dest/..", true}, ExcludeCase{P, "/o/dest", "/../o/dest", true},
        ExcludeCase{P, "/o/a\\b", "/o/a", false}, ExcludeCase{W, "C:\\o\\dest", "c:/O/DEST/", true},
        ExcludeCase{W, "C:\\o\\dest\\sub", "C:\\o\\dest", true},
        ExcludeCase{W, "D:\\o\\dest", "C:\\o\\dest", false},
        ExcludeCase{W, "C:\\Users\\u\\o\\dest", "o\\dest", true},
        ExcludeCase{W, "C:\\o\\dest", "\\o\\dest", true}, ExcludeCase{W, "C:\\o", "C:\\o\\dest", false},
        ExcludeCase{W, "\\\\srv\\share\\dest\\x", "//SRV/share/dest", true},
        ExcludeCase{W, "C:\\o\\destination", "C:\\o\\dest", false},
        ExcludeCase{W, "C:\\o\\dest", "C:\\o\\x\\..\\.\\dest", true},
        ExcludeCase{W, "C:\\o\\dest", "C:\\", true}, ExcludeCase{W, "C:\\o\\dest", "C:", false},
        ExcludeCase{W, "\\\\?\\C:\\o\\dest", "c:\\o\\dest", true},
        ExcludeCase{W, "\\\\?\\UNC\\srv\\share\\dest", "\\\\srv\\share\\dest", true},
        ExcludeCase{W, "C:\\Users\\u\\x", "c:", true}, ExcludeCase{W, "C:\\o\\dest", "D:", false},
        ExcludeCase{W, "C:\\Fotos\\\u00C9T\u00C9\\x", "c:/fotos/\u00E9t\u00E9", true},
        ExcludeCase{W, "C:\\\u0394\u03A3", "c:\\\u03B4\u03C3", true},
        ExcludeCase{P, "/o/\u00C9T\u00C9", "/o/\u00E9t\u00E9", false}),
    quillow::test::named_by([](const ExcludeCase& c) {
        return std::string(c.rules == PathRules::posix ? "posix " : "windows ") + c.folder + " in " +
               c.destination;
    }));

// A listed name is one component, whatever it looks like; the folder that
// holds a path is never empty below a root, so a temporary made beside a
// file at a drive's root lands on that drive.
struct ListedNameCase {
    PathRules rules;
    std::string folder;
    std::string name;
    std::string joined;
    std::string holder; // containing_folder of joined
};

class ListedName : public ::testing::TestWithParam<ListedNameCase> {};

// `join_path` lets a part such as `E:x` replace the base; `join_name` must not, so `z:x.pdf` stays
// under `C:\o`.
TEST_P(ListedName, StaysInItsFolder)
{
    const ListedNameCase& c = GetParam();
    EXPECT_EQ(join_name<char>(c.rules, c.folder, c.name), c.joined);
    // Splits the expected path, not the result of `join_name`, so that an error in one function
    // does not show up as an error in the other.
    EXPECT_EQ(containing_folder<char>(c.rules, c.joined), c.holder);
}

// The holder loses its trailing separator except at a root: `C:\o\` comes back as `C:\o`, but
// `D:\` stays, since `D:` alone would mean the drive's current folder. For the same reason
// `D:report.pdf` gives `D:` and not `D:\`. A share's root gains a separator.
INSTANTIATE_TEST_SUITE_P(Rules, ListedName,
                         ::testing::Values(ListedNameCase{W, "C:\\o", "d:", "C:\\o\\d:", "C:\\o"},
                                           ListedNameCase{W, "C:\\o", "z:x.pdf", "C:\\o\\z:x.pdf", "C:\\o"},
                                           ListedNameCase{W, "C:\\o\\", "..", "C:\\o\\..", "C:\\o"},
                                           ListedNameCase{W, "D:\\", "report.pdf", "D:\\report.pdf", "D:\\"},
                                           ListedNameCase{W, "D:", "report.pdf", "D:report.pdf", "D:"},
                                           ListedNameCase{W, "\\\\srv\\share", "a.pdf",
                                                          "\\\\srv\\share\\a.pdf", "\\\\srv\\share\\"},
                                           ListedNameCase{W, "\\\\?\\C:\\o", "notes.pdf.",
                                                          "\\\\?\\C:\\o\\notes.pdf.", "\\\\?\\C:\\o"},
                                           ListedNameCase{P, "/o", "d:", "/o/d:", "/o"},
                                           ListedNameCase{P, "/", "a", "/a", "/"},
                                           ListedNameCase{P, "", "a", "a", ""}),
                         quillow::test::named_by([](const ListedNameCase& c) {
                             return std::string(c.rules == PathRules::posix ? "posix " : "windows ") +
                                    c.folder + " " + c.name;
                         }));

TEST(PathText, NamesWindowsCannotUse)
{
    // Only the part before the first dot is matched against the reserved names, without regard to
    // case or trailing spaces: `Nul .tar.gz` comes down to `Nul`, while `CONSOLE` merely starts
    // like one. A colon is a bad character here even where it could be read as a drive, as in
    // `d:`.
    const std::pair<const char*, NameProblem> cases[] = {
        {"notes.pdf", NameProblem::none},
        {"CONSOLE.pdf", NameProblem::none},
        {"COM0.txt", NameProblem::none},
        {"con", NameProblem::reserved},
        {"CON.pdf", NameProblem::reserved},
        {"aux.txt", NameProblem::reserved},
        {"Nul .tar.gz", NameProblem::reserved},
        {"lpt9", NameProblem::reserved},
        {"z:x.pdf", NameProblem::bad_character},
        {"d:", NameProblem::bad_character},
        {"why?.txt", NameProblem::bad_character},
        {"notes.pdf.", NameProblem::trailing_dot_or_space},
        {"notes ", NameProblem::trailing_dot_or_space},
    };
    for (const auto& [name, problem] : cases) {
        EXPECT_EQ(windows_name_problem<char>(name), problem) << name;
        const std::string narrow(name);
        EXPECT_EQ(windows_name_problem<wchar_t>(std::wstring(narrow.begin(), narrow.end())), problem) << name;
    }
}

// A backslash separates only under Windows rules; under POSIX it is part of the name. A drive
// prefix is never part of the last component, even with no separator after it.
TEST(PathText, LastComponentAndParentFolder)
{
    EXPECT_EQ(last_component<char>(P, "/a/b/report.pdf"), "report.pdf");
    EXPECT_EQ(last_component<char>(P, "/a/b\\report.pdf"), "b\\report.pdf");
    EXPECT_EQ(last_component<char>(W, "C:\\a/b\\report.pdf"), "report.pdf");
    EXPECT_EQ(last_component<char>(W, "C:report.pdf"), "report.pdf");

    // Repeated and trailing separators count as one, so `/a//b//` has the parent `/a`. Directly
    // below a root the answer is empty, unlike `containing_folder`, which gives `/` for `/a`.
    EXPECT_EQ(parent_folder<char>(P, "/a/b/c"), "/a/b");
    EXPECT_EQ(parent_folder<char>(P, "/a//b//"), "/a");
    EXPECT_EQ(parent_folder<char>(P, "/a"), "");
    EXPECT_EQ(parent_folder<char>(P, "a"), "");
    EXPECT_EQ(parent_folder<char>(P, "a/b"), "a");
    EXPECT_EQ(parent_folder<char>(W, "C:\\a\\b"), "C:\\a");
    EXPECT_EQ(parent_folder<char>(W, "C:/a"), "");
    EXPECT_EQ(parent_folder<char>(W, "C:a\\b"), "C:a");
    EXPECT_EQ(parent_folder<char>(W, "\\\\srv\\share\\a\\b"), "\\\\srv\\share\\a");
}

} // namespace
} // namespace quillow::sorting
