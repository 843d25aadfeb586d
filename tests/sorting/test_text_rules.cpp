#include <gtest/gtest.h>

#include "sorting/form_values.h"
#include "sorting/native_text.h"
#include "sorting/placement.h"
#include "sorting/text_rules.h"
#include "support/test_names.h"

namespace quillow::sorting {
namespace {

NativeString n(std::string_view text)
{
    return to_native(text);
}

TEST(TypeList, ParsesTrimsLowerCasesAndDropsEmptyPieces)
{
    // Trimming also removes the no-break space and the ideographic space, not just ASCII blanks. A
    // leading dot is kept as part of the type, so .Txt becomes .txt and not txt.
    EXPECT_EQ(parse_type_list(" PDF, jpg ,,  ,.Txt,\u00A0doc\u3000"),
              (std::vector<std::string>{"pdf", "jpg", ".txt", "doc"}));
    EXPECT_TRUE(parse_type_list(" , ,, ").empty());
    EXPECT_TRUE(parse_type_list("").empty());
}

struct MatchCase {
    std::string types;
    std::string name;
    bool matches;
};

class TypeMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(TypeMatching, MatchesTheWholeLowerCasedName)
{
    const MatchCase& c = GetParam();
    EXPECT_EQ(TypeMatcher(parse_type_list(c.types)).matches(n(c.name)), c.matches);
}

// A name matches when it ends in a dot followed by the type. So "pdf" takes .pdf but not a file
// called pdf, and tar.gz works although it holds a dot itself. The type ".pdf" needs two dots, as
// in a..pdf. An empty list matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, TypeMatching,
    ::testing::Values(MatchCase{"pdf", "REPORT.PDF", true}, MatchCase{"pdf", ".pdf", true},
                      MatchCase{"pdf", "pdf", false}, MatchCase{"pdf", "reportpdf", false},
                      MatchCase{"gz", "archive.tar.gz", true}, MatchCase{"tar.gz", "archive.tar.gz", true},
                      MatchCase{".pdf", "a.pdf", false}, MatchCase{".pdf", "a..pdf", true},
                      MatchCase{"jpg, png", "x.png", true}, MatchCase{"", "x.png", false},
                      MatchCase{"pdf", "a.pdf.bak", false}),
    quillow::test::named_by([](const MatchCase& c) { return c.types + " for " + c.name; }));

// Types and names in the Unicode sense: each case lower-cased by its own
// letters (the Kelvin sign's k is shorter than the sign).
TEST(TypeMatching, FollowsUnicodeCase)
{
    const MatchCase cases[] = {
        {"JP\u00C9G", "photo.jp\u00E9g", true},
        {"jp\u00E9g", "PHOTO.JP\u00C9G", true},
        {"k", "x.\u212A", true},
        {"\u0394\u03BF\u03BA", "x.\u03B4\u039F\u039A", true},
        {"\U00010428", "x.\U00010400", true},
        {"jpeg", "x.jp\u00C9g", false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(TypeMatcher(parse_type_list(c.types)).matches(n(c.name)), c.matches)
            << c.types << " for " << c.name;
    }
}

// The type is the folder name a file would get; first_clash is its name when the original is taken
// once.
struct NameCase {
    std::string filename;
    std::string type;
    std::string first_clash;
};

class NameRules : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameRules, GiveTypeAndClashName)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(file_type_of(n(c.filename)), c.type);
    EXPECT_EQ(candidate_name(n(c.filename), 1), n(c.first_clash));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameRules,
    ::testing::Values(NameCase{"report.pdf", "pdf", "report_1.pdf"},
                      NameCase{"archive.tar.gz", "gz", "archive.tar_1.gz"},
                      NameCase{"PHOTO.JPG", "jpg", "PHOTO_1.JPG"}, NameCase{"README", "other", "README_1"},
                      NameCase{".pdf", "other", ".pdf_1"}, NameCase{"..pdf", "other", "..pdf_1"},
                      NameCase{".profile", "other", ".profile_1"}, NameCase{"notes.pdf.", "", "notes.pdf_1."},
                      NameCase{".hidden.txt", "txt", ".hidden_1.txt"},
                      NameCase{"photo.JP\u00C9G", "jp\u00E9g", "photo_1.JP\u00C9G"}),
    quillow::test::named_by([](const NameCase& c) { return c.filename; }));

// Unicode's simple mapping, one character to one; what is not UTF-8 stays.
TEST(UnicodeLower, MapsEachCharacterAndKeepsOtherBytes)
{
    EXPECT_EQ(unicode_lower("ABC\u00C9\u0130\u03A3\u0416\u1E9E\u2C6F\U00010400"),
              "abc\u00E9i\u03C3\u0436\u00DF\u0250\U00010428");
    EXPECT_EQ(unicode_lower("\u00DF\u00E9\u212A\u2126"), "\u00DF\u00E9k\u03C9");
    EXPECT_EQ(unicode_lower("A\xC9\xE2\x82Z\xED\xA0\x80"), "a\xC9\xE2\x82z\xED\xA0\x80");
    EXPECT_EQ(lower_text<wchar_t>(L"\u00C9T\u00C9\U00010400"), L"\u00E9t\u00E9\U00010428");
}

TEST(NameRules, CandidatesAlwaysStartFromTheName)
{
    // The number is applied to the original name, so the second try is report_2.pdf and not
    // report_1_2.pdf.
    EXPECT_EQ(candidate_name(n("report.pdf"), 2), n("report_2.pdf"));
    EXPECT_EQ(candidate_name(n("report.pdf"), 12), n("report_12.pdf"));
}

TEST(FileDate, MonthsAreEnglishCapitalsWhateverTheLocale)
{
    // Any time of mid-month in each month gives that month in every time zone.
    const char* expected[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    long long seconds = 1704067200LL + 14 * 86400LL; // 2024-01-15
    const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 0; month < 12; ++month) {
        const std::optional<FileDate> date = local_date(seconds);
        ASSERT_TRUE(date);
        EXPECT_EQ(date->year, "2024");
        EXPECT_EQ(date->month, expected[month]);
        EXPECT_EQ(date->month_number, (month < 9 ? "0" : "") + std::to_string(month + 1));
        EXPECT_EQ(date->day.size(), 2U);
        seconds += days[month] * 86400LL;
    }
    // Days always take two digits.
    EXPECT_EQ(local_date(1704067200LL + 4 * 86400LL + 43200)->day[0], '0');
}

struct PresetCase {
    Structure structure;
    std::string topic;
    std::string type;
    bool with_date;
    std::vector<std::string> levels;
};

class PresetRule : public ::testing::TestWithParam<PresetCase> {};

TEST_P(PresetRule, GivesTheLevelsOfTheLabel)
{
    const PresetCase& c = GetParam();
    const FileDate date{"2024", "MAR", "07", "03"};
    EXPECT_EQ(preset_levels(c.structure, c.topic, c.type, c.with_date ? &date : nullptr), c.levels);
}

// Month numbers replace the month level alone, in every preset that has one.
TEST(PresetRule, WritesMonthNumbersWhenAsked)
{
    const FileDate date{"2024", "MAR", "07", "03"};
    EXPECT_EQ(preset_levels(Structure::year_month_day, "", "pdf", &date, MonthForm::number),
              (std::vector<std::string>{"2024", "03", "07"}));
    EXPECT_EQ(preset_levels(Structure::topic_year_month, "Work", "pdf", &date, MonthForm::number),
              (std::vector<std::string>{"Work", "2024", "03"}));
    EXPECT_EQ(preset_levels(Structure::file_type, "", "pdf", &date, MonthForm::number),
              (std::vector<std::string>{"pdf"}));
}

// An empty type or topic, or a missing date, drops its levels and leaves no empty ones. A topic
// such as Work/Reports stays a single level here, whereas a pattern splits it in two.
INSTANTIATE_TEST_SUITE_P(
    Labels, PresetRule,
    ::testing::Values(PresetCase{Structure::year_month, "T", "pdf", true, {"2024", "MAR"}},
                      PresetCase{Structure::year_month_day, "", "pdf", true, {"2024", "MAR", "07"}},
                      PresetCase{Structure::file_type, "", "pdf", true, {"pdf"}},
                      PresetCase{Structure::file_type, "", "", true, {}},
                      PresetCase{Structure::file_type_year_month, "", "pdf", true, {"pdf", "2024", "MAR"}},
                      PresetCase{Structure::file_type_year_month, "", "", true, {"2024", "MAR"}},
                      PresetCase{Structure::file_type_year_month, "", "pdf", false, {"pdf"}},
                      PresetCase{Structure::topic_year_month, "Work", "pdf", true, {"Work", "2024", "MAR"}},
                      PresetCase{Structure::topic_year_month, "", "pdf", true, {"2024", "MAR"}},
                      PresetCase{Structure::topic_year_month, "Work/Reports", "pdf", false, {"Work/Reports"}},
                      PresetCase{Structure::year_month, "", "pdf", false, {}},
                      // The custom structure's levels come from its pattern alone.
                      PresetCase{Structure::custom, "Work", "pdf", true, {}}),
    quillow::test::named_by([](const PresetCase& c) {
        return std::string(traits_of(c.structure).label) + " topic " + c.topic + " type " + c.type +
               (c.with_date ? " dated" : " undated");
    }));

struct PatternCase {
    std::string pattern;
    std::string topic;
    std::string type;
    bool with_date;
    std::vector<std::string> levels;
};

class PatternRule : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternRule, ReplacesPlaceholdersAndSplits)
{
    const PatternCase& c = GetParam();
    const FileDate date{"2024", "MAR", "07", "03"};
    EXPECT_EQ(pattern_levels(c.pattern, c.with_date ? &date : nullptr, c.type, c.topic), c.levels);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternRule,
    ::testing::Values(PatternCase{"{year}/{month}/{day}", "", "pdf", true, {"2024", "MAR", "07"}},
                      PatternCase{"../{year}", "", "pdf", true, {"..", "2024"}},
                      PatternCase{"..\\{year}", "", "pdf", true, {"..", "2024"}},
                      PatternCase{"{topic} / {year}", "Work", "pdf", true, {"Work ", " 2024"}},
                      PatternCase{"{topic}/{year}", "", "pdf", true, {"2024"}},
                      PatternCase{"{year}/{year}", "", "pdf", true, {"2024", "2024"}},
                      PatternCase{"{Year}/{name}", "", "pdf", true, {"{Year}", "{name}"}},
                      PatternCase{"{year}/{month}", "", "pdf", false, {"{year}", "{month}"}},
                      PatternCase{"{year}/{month_number}-{month}", "", "pdf", true, {"2024", "03-MAR"}},
                      PatternCase{"{month_number}", "", "pdf", false, {"{month_number}"}},
                      PatternCase{"{type}/x", "", "", true, {"x"}},
                      PatternCase{"{type}{year}", "", "other", true, {"other2024"}},
                      PatternCase{"//a//\\b/", "", "pdf", true, {"a", "b"}},
                      PatternCase{"{topic}", "Work/Reports", "pdf", true, {"Work", "Reports"}},
                      PatternCase{"", "", "pdf", true, {}},
                      // A topic that itself holds a placeholder is not replaced again.
                      PatternCase{"{topic}", "{year}", "pdf", true, {"{year}"}}),
    quillow::test::named_by([](const PatternCase& c) {
        return c.pattern + " topic " + c.topic + " type " + c.type + (c.with_date ? " dated" : " undated");
    }));

TEST(FormValues, TheMenuListsEachStructureOnceInItsOrder)
{
    std::vector<std::string_view> labels;
    for (const StructureTraits& row : STRUCTURE_TABLE) {
        labels.push_back(row.label);
        // Comparing addresses shows that the lookup returns the table's own row. A structure
        // listed twice would fail for one of its rows.
        EXPECT_EQ(&traits_of(row.structure), &row) << row.label;
    }
    EXPECT_EQ(labels,
              (std::vector<std::string_view>{"Year/Month", "Year/Month/Day", "File Type",
                                             "File Type/Year/Month", "Topic/Year/Month", "Custom..."}));
}

TEST(FormValues, TopicAndCustomRowsShowForTheirStructuresOnly)
{
    for (const StructureTraits& row : STRUCTURE_TABLE) {
        const bool topic = row.structure == Structure::topic_year_month || row.structure == Structure::custom;
        EXPECT_EQ(row.shows_topic, topic) << row.label;
        EXPECT_EQ(row.pattern, row.structure == Structure::custom) << row.label;
        // The custom structure shows the topic without requiring it in the table, because there
        // the need depends on whether the pattern uses it.
        EXPECT_EQ(row.topic_required, row.structure == Structure::topic_year_month) << row.label;
    }
}

TEST(FormValues, CopyInAnyCaseCopiesEverythingElseMoves)
{
    for (const char* copy : {"Copy", "copy", "COPY", "cOpY", "Copy ", " copy\t", "\u00A0Copy\u3000"}) {
        EXPECT_EQ(parse_operation(copy), Operation::copy) << copy;
    }
    // Anything that is not the word falls back to moving, the empty text included. The last entry
    // begins with a Cyrillic letter that looks like a Latin C.
    for (const char* other : {"Move", "move", "", " ", "Delete", "Copy it", "Co py", "Copyy", "\u0421opy"}) {
        EXPECT_EQ(parse_operation(other), Operation::move) << other;
    }
    EXPECT_EQ(parse_operation(operation_label(Operation::copy)), Operation::copy);
    EXPECT_EQ(parse_operation(operation_label(Operation::move)), Operation::move);
    // The text stays as held, for the header and for saving back.
    const OperationMode mode = operation_mode_of(" copy ");
    EXPECT_EQ(mode.operation, Operation::copy);
    EXPECT_EQ(mode.text, " copy ");
}

TEST(TextRules, TrimsUnicodeWhiteSpace)
{
    EXPECT_EQ(trim_white_space(" \t Work \u00A0\u3000"), "Work");
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_white_space("a b"), "a b");
    // The last letter takes two bytes in UTF-8, and trimming must leave both in place.
    EXPECT_EQ(trim_white_space("caf\u00E9"), "caf\u00E9");
}

TEST(TextRules, ShowsInvalidUtf8BytesEscaped)
{
    EXPECT_EQ(escape_invalid_utf8("plain.pdf"), "plain.pdf");
    EXPECT_EQ(escape_invalid_utf8("caf\u00E9.pdf"), "caf\u00E9.pdf");
    // A single E9 byte is not valid UTF-8 and turns into the four characters \xE9, while the same
    // letter in proper UTF-8 above stays as it is.
    EXPECT_EQ(escape_invalid_utf8("caf\xE9.pdf"), "caf\\xE9.pdf");
    // C3 opens a two-byte sequence that is cut short here, so it is escaped on its own.
    EXPECT_EQ(escape_invalid_utf8("\xC3"), "\\xC3");
    EXPECT_EQ(escape_invalid_utf8("\xED\xA0\x80"), "\\xED\\xA0\\x80"); // an encoded surrogate
    // A valid four-byte character passes through unchanged.
    EXPECT_EQ(escape_invalid_utf8("\xF0\x9F\x98\x80!"), "\xF0\x9F\x98\x80!");
}

} // namespace
} // namespace quillow::sorting
