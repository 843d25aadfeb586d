/*
 * Checks how the settings record is parsed, formatted and saved as a JSON file, and what stays on
 * disk when a load or a save fails. Tables of rows drive the reading rules, the choice between a
 * file's record and the defaults, and the date default. Tests that touch the disk get a fresh
 * folder from one fixture and compare raw bytes and folder listings as well as parsed records.
 * Outside Windows, some tests fork a child that gives up root, is killed midway or runs against a
 * time limit; it reports through its exit status, and the parent then inspects the files.
 */
#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include "settings/atomic_file.h"
#include "settings/settings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using quillow::settings::Record;
namespace qs = quillow::settings;

namespace {

// Binary mode keeps the line ends as they are on disk, so a test can tell "\r\n" from "\n". A file
// that cannot be opened gives an empty string.
std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Replaces the whole content, untranslated. The stream closes on return, so a following load sees
// all the bytes.
void write_bytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names are sorted because a directory is listed in no fixed order. Comparing the whole list
// lets a test notice a temporary file left beside the settings.
std::vector<std::string> folder_entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder per test, removed afterwards.
class SettingsFolder : public ::testing::Test {
protected:
    // The random number keeps test processes that run at the same time out of each other's
    // folders. Only the folder is created: a test that writes nothing first starts with the
    // settings file missing.
    void SetUp() override
    {
        std::random_device random;
        folder = fs::temp_directory_path() / ("quillow-settings-" + std::to_string(random()));
        fs::create_directories(folder);
        file = folder / qs::CONFIG_FILE;
    }
    void TearDown() override
    {
        // With an error code passed in, a removal that fails does not throw out of the teardown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    // The path most tests load from and save to. A test may put a folder, a link or a pipe there
    // instead of a file.
    fs::path file;
};

} // namespace

// ---------------------------------------------------------------- reading rules

struct RuleCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // The JSON text to parse; the fields after it are what the four readers must return for it.
    const char* record;
    const char* theme;
    const char* color_theme;
    const char* operation;
    bool subfolders;
};

class ReadingRules : public ::testing::TestWithParam<RuleCase> {};

// Each row goes through all four readers, so a row about one key also shows that the other keys
// fall back on their own.
TEST_P(ReadingRules, EachKeyThroughItsRule)
{
    const auto& c = GetParam();
    const auto record = Record::parse(c.record);
    EXPECT_EQ(qs::read_theme(record), c.theme);
    EXPECT_EQ(qs::read_color_theme(record), c.color_theme);
    EXPECT_EQ(qs::read_default_operation(record), c.operation);
    EXPECT_EQ(qs::read_default_subfolders(record), c.subfolders);
}

// Theme and operation keep any string, even "Shred", and replace other types by the default. The
// colour must match one of three names exactly, so "Blue" gives "blue" only as the default. For
// subfolders an absent key means true, but a null, a zero or an empty string, array or object
// means false; anything else is true, even the word "false" and the array [0].
INSTANTIATE_TEST_SUITE_P(
    Table, ReadingRules,
    ::testing::Values(
        RuleCase{"empty", R"({})", "System", "blue", "Move", true},
        RuleCase{"all_set", R"({"theme": "Dark", "color_theme": "green", "default_operation": "Copy",
                   "default_subfolders": false})",
                 "Dark", "green", "Copy", false},
        RuleCase{"dark_blue", R"({"color_theme": "dark-blue"})", "System", "dark-blue", "Move", true},
        RuleCase{"odd_strings_kept", R"({"theme": "dark", "default_operation": "Shred"})", "dark", "blue",
                 "Shred", true},
        RuleCase{"wrong_types", R"({"theme": 7, "color_theme": ["green"], "default_operation": false})",
                 "System", "blue", "Move", true},
        RuleCase{"colour_in_capitals", R"({"color_theme": "Blue"})", "System", "blue", "Move", true},
        RuleCase{"colour_outside_three", R"({"color_theme": "red"})", "System", "blue", "Move", true},
        RuleCase{"null_values", R"({"theme": null, "color_theme": null, "default_operation": null,
                   "default_subfolders": null})",
                 "System", "blue", "Move", false},
        RuleCase{"subfolders_zero", R"({"default_subfolders": 0})", "System", "blue", "Move", false},
        RuleCase{"subfolders_zero_float", R"({"default_subfolders": -0.0})", "System", "blue", "Move", false},
        RuleCase{"subfolders_empty_string", R"({"default_subfolders": ""})", "System", "blue", "Move", false},
        RuleCase{"subfolders_empty_array", R"({"default_subfolders": []})", "System", "blue", "Move", false},
        RuleCase{"subfolders_empty_object", R"({"default_subfolders": {}})", "System", "blue", "Move", false},
        RuleCase{"subfolders_word_false", R"({"default_subfolders": "false"})", "System", "blue", "Move",
                 true},
        RuleCase{"subfolders_one", R"({"default_subfolders": 1})", "System", "blue", "Move", true},
        RuleCase{"subfolders_small_float", R"({"default_subfolders": 0.001})", "System", "blue", "Move",
                 true},
        RuleCase{"subfolders_array_of_zero", R"({"default_subfolders": [0]})", "System", "blue", "Move",
                 true},
        RuleCase{"subfolders_object", R"({"default_subfolders": {"a": false}})", "System", "blue", "Move",
                 true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DefaultSettings, FourKeysInOrderAndFreshEachCall)
{
    auto first = qs::get_default_settings();
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(
        first.dump(),
        R"({"theme":"System","color_theme":"blue","default_operation":"Move","default_subfolders":true})");
    // A change to one returned record must not show in the next call's result.
    first["theme"] = "Dark";
    EXPECT_EQ(qs::get_default_settings()["theme"], "System");
}

// ---------------------------------------------------------------- loading

struct LoadCase {
    // Also the test's name; the Windows skip list refers to rows by it, so renaming a row means
    // changing that list too.
    const char* name;
    std::optional<std::string> bytes;  // no file at all when empty
    std::optional<std::string> record; // the default record when empty
};

// SettingsFolder is already a gtest Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class Loading : public SettingsFolder, public ::testing::WithParamInterface<LoadCase> {};

// The record is accepted or refused as a whole: the result is either what the file holds or the
// complete defaults, never a mixture.
TEST_P(Loading, TakesAnObjectUnchangedElseDefaultsAndLeavesTheFileAlone)
{
    const auto& c = GetParam();
#ifdef _WIN32
    // There, bytes that are not UTF-8 are read in the ANSI code page.
    for (const std::string_view not_utf8 : {"latin1_byte_in_string", "overlong_utf8", "encoded_surrogate"}) {
        // The string_view on one side makes this compare the text and not two pointers.
        if (c.name == not_utf8)
            GTEST_SKIP() << "read in the ANSI code page on Windows";
    }
#endif
    // No bytes and empty bytes are different cases: "missing" leaves no file, while "empty_file"
    // creates one of length zero.
    if (c.bytes)
        write_bytes(file, *c.bytes);

    const auto loaded = qs::load_settings(file);

    const auto expected = c.record ? Record::parse(*c.record) : qs::get_default_settings();
    EXPECT_EQ(loaded, expected);
    // Same keys in the same order, not just equal.
    EXPECT_EQ(loaded.dump(), expected.dump());
    // Loading must not repair a bad file, nor create one that was missing.
    if (c.bytes)
        EXPECT_EQ(read_bytes(file), *c.bytes);
    else
        EXPECT_FALSE(fs::exists(file));
}

// Anything but strict UTF-8 JSON with an object at the top gives the defaults, so one trailing
// comma also loses the "Dark" before it. An object is kept as it is, unknown keys and wrong types
// included, and "{}" is not filled up with defaults. A repeated key keeps its first place but
// takes its last value: "theme" stays ahead of "color_theme" and reads "Light". The escaped pair
// d83d, de00 becomes one character of four bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Loading,
    ::testing::Values(LoadCase{"missing", std::nullopt, std::nullopt},
                      LoadCase{"empty_file", "", std::nullopt},
                      LoadCase{"white_space_only", " \n\t\r\n", std::nullopt},
                      LoadCase{"not_json", "theme = Dark", std::nullopt},
                      LoadCase{"top_level_array", R"([{"theme": "Dark"}])", std::nullopt},
                      LoadCase{"top_level_null", "null", std::nullopt},
                      LoadCase{"top_level_number", "7", std::nullopt},
                      LoadCase{"top_level_string", R"("Dark")", std::nullopt},
                      LoadCase{"line_comment", "// mine\n{\"theme\": \"Dark\"}", std::nullopt},
                      LoadCase{"block_comment", "{\"theme\": \"Dark\" /* mine */}", std::nullopt},
                      LoadCase{"trailing_comma", "{\"theme\": \"Dark\",}", std::nullopt},
                      LoadCase{"byte_order_mark", "\xEF\xBB\xBF{\"theme\": \"Dark\"}", std::nullopt},
                      LoadCase{"latin1_byte_in_string", "{\"theme\": \"caf\xE9\"}", std::nullopt},
                      LoadCase{"overlong_utf8", "{\"theme\": \"\xC0\xAF\"}", std::nullopt},
                      LoadCase{"encoded_surrogate", "{\"theme\": \"\xED\xA0\x80\"}", std::nullopt},
                      LoadCase{"stray_byte_outside_string", "{\"theme\": \"Dark\"}\xFF", std::nullopt},
                      LoadCase{"trailing_text", R"({"theme": "Dark"} {})", std::nullopt},
                      LoadCase{"unterminated", R"({"theme": "Dark")", std::nullopt},
                      LoadCase{"not_a_number", R"({"default_subfolders": NaN})", std::nullopt},
                      LoadCase{"empty_object", "{}", "{}"},
                      LoadCase{"crlf_and_odd_order",
                               "{\r\n\"default_subfolders\": false,\r\n\t\"theme\":\"Light\"\r\n}\r\n",
                               R"({"default_subfolders": false, "theme": "Light"})"},
                      LoadCase{"extra_keys_and_types_kept",
                               R"({"zeta": [1, {"b": null}], "theme": 7, "color_theme": "Blue", "x": 1.5})",
                               R"({"zeta": [1, {"b": null}], "theme": 7, "color_theme": "Blue", "x": 1.5})"},
                      LoadCase{"duplicate_key_last_counts",
                               R"({"theme": "Dark", "color_theme": "green", "theme": "Light"})",
                               R"({"theme": "Light", "color_theme": "green"})"},
                      LoadCase{"utf8_and_escapes", "{\"theme\": \"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00\"}",
                               "{\"theme\": \"caf\xC3\xA9 \xC3\xA9 \xF0\x9F\x98\x80\"}"}),
    [](const auto& test) { return std::string(test.param.name); });

#ifdef _WIN32
// A file written by hand in the ANSI code page, not UTF-8, is read in it.
TEST_F(SettingsFolder, FileInTheAnsiCodePageIsReadInIt)
{
    // The bytes E9 and FC mean é and ü only in certain code pages, so the expected text would not
    // hold under another one.
    if (GetACP() != 1252)
        GTEST_SKIP() << "the test's bytes are Windows-1252; this system's ANSI code page is " << GetACP();
    write_bytes(file, "{\"theme\": \"caf\xE9\", \"color_theme\": \"gr\xFCn\"}");
    // The single bytes come back as UTF-8: E9 turns into C3 A9, and FC into C3 BC.
    EXPECT_EQ(qs::load_settings(file),
              Record::parse("{\"theme\": \"caf\xC3\xA9\", \"color_theme\": \"gr\xC3\xBCn\"}"));
    // C3 A9 can also be read in Windows-1252, as two characters. The code page may therefore be
    // tried only after UTF-8 has failed, or every accented UTF-8 file would come out garbled.
    write_bytes(file, "{\"theme\": \"caf\xC3\xA9\"}"); // UTF-8 first
    EXPECT_EQ(qs::read_theme(qs::load_settings(file)), "caf\xC3\xA9");
}
#endif

TEST_F(SettingsFolder, LoadingAFolderNamedLikeTheFileGivesDefaults)
{
    // The path exists but cannot be read as a file. That must count as having no settings, and the
    // folder must survive it.
    fs::create_directory(file);
    EXPECT_EQ(qs::load_settings(file), qs::get_default_settings());
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(SettingsFolder, LoadingARelativeNameUsesTheWorkingDirectory)
{
    write_bytes(file, R"({"theme": "Dark"})");
    const auto previous = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before the check and
    // before the teardown removes this folder.
    fs::current_path(folder);
    const auto loaded = qs::load_settings(qs::CONFIG_FILE);
    fs::current_path(previous);
    EXPECT_EQ(qs::read_theme(loaded), "Dark");
}

// ---------------------------------------------------------------- writing

TEST(Formatting, DefaultRecordOnBothLineEndings)
{
    // The line end is an argument, so both layouts are checked on every platform. Neither text has
    // a line end after the closing brace.
    const auto record = qs::get_default_settings();
    EXPECT_EQ(qs::format_settings(record, "\n"), "{\n"
                                                 "    \"theme\": \"System\",\n"
                                                 "    \"color_theme\": \"blue\",\n"
                                                 "    \"default_operation\": \"Move\",\n"
                                                 "    \"default_subfolders\": true\n"
                                                 "}");
    EXPECT_EQ(qs::format_settings(record, "\r\n"), "{\r\n"
                                                   "    \"theme\": \"System\",\r\n"
                                                   "    \"color_theme\": \"blue\",\r\n"
                                                   "    \"default_operation\": \"Move\",\r\n"
                                                   "    \"default_subfolders\": true\r\n"
                                                   "}");
}

TEST(Formatting, EscapesEverythingOutsidePrintableAscii)
{
    Record record = Record::object();
    record["theme"] = "q\" b\\ \b\f\n\r\t \x01\x1f\x7f ~ caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    // Keys must be escaped by the same rules as values.
    record["k\xC3\xA9y\t"] = false;
    const auto text = qs::format_settings(record, "\n");
    EXPECT_EQ(text, "{\n"
                    "    \"theme\": \"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\\u007f ~ caf\\u00e9 \\u20ac "
                    "\\ud83d\\ude00\",\n"
                    "    \"k\\u00e9y\\t\": false\n"
                    "}");
    // Where char is signed, a byte such as C3 is negative and would pass the comparison; the cast
    // makes it 195.
    for (char c : text)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    // The escapes must lose nothing: parsing the text gives the same record back.
    EXPECT_EQ(Record::parse(text), record);
}

TEST(Formatting, AnyJsonValueIsIndentedAndReadsBack)
{
    // The number is 2^64 - 1, the largest unsigned 64-bit value; it would change if it went
    // through a signed integer or a double on the way.
    const auto record = Record::parse(
        R"({"list": [1, -2, 2.5, null, [], {}, {"in": [true]}], "none": null, "big": 18446744073709551615})");
    const auto text = qs::format_settings(record, "\n");
    // Each level adds four spaces, so "true", four levels deep, stands after sixteen. Empty arrays
    // and objects stay on one line.
    EXPECT_EQ(text, "{\n"
                    "    \"list\": [\n"
                    "        1,\n"
                    "        -2,\n"
                    "        2.5,\n"
                    "        null,\n"
                    "        [],\n"
                    "        {},\n"
                    "        {\n"
                    "            \"in\": [\n"
                    "                true\n"
                    "            ]\n"
                    "        }\n"
                    "    ],\n"
                    "    \"none\": null,\n"
                    "    \"big\": 18446744073709551615\n"
                    "}");
    EXPECT_EQ(Record::parse(text), record);
    EXPECT_EQ(qs::format_settings(Record::object(), "\n"), "{}");
}

TEST(Formatting, RefusesTextThatIsNotUtf8)
{
    Record record = Record::object();
    // A lone E9 opens a three-byte UTF-8 sequence that never continues, so the string has no valid
    // JSON form. Formatting must throw and not write a replacement character.
    record["theme"] = std::string("caf\xE9");
    EXPECT_THROW(qs::format_settings(record, "\n"), std::invalid_argument);
}

TEST_F(SettingsFolder, SaveWritesThePlatformLayoutAndReplacesTheWholeFile)
{
    // The old file has an extra key and another colour. Neither may appear afterwards, which shows
    // that a save does not merge with what was there.
    write_bytes(file, R"({"extra": 1, "theme": "Dark", "color_theme": "red"})");
    auto record = qs::get_default_settings();
    record["theme"] = "caf\xC3\xA9";

    qs::save_settings(file, record);

#ifdef _WIN32
    const char* eol = "\r\n";
#else
    const char* eol = "\n";
#endif
    // Built by hand, not with format_settings, so that an error shared by formatting and saving
    // would still show.
    const std::string expected =
        std::string("{") + eol + "    \"theme\": \"caf\\u00e9\"," + eol + "    \"color_theme\": \"blue\"," +
        eol + "    \"default_operation\": \"Move\"," + eol + "    \"default_subfolders\": true" + eol + "}";
    EXPECT_EQ(read_bytes(file), expected);
    EXPECT_EQ(qs::load_settings(file), record);
    // Nothing but the settings file may remain, so a helper file used during the save would be
    // noticed here.
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{qs::CONFIG_FILE});
}

TEST_F(SettingsFolder, PreferencesReadEachKeyThroughItsRuleAndSaveTheFourKeys)
{
    // There is no file yet, so the result must equal a default-constructed Preferences.
    EXPECT_EQ(qs::load_preferences(file), qs::Preferences{});
    write_bytes(file, R"({"extra": 1, "theme": "Sepia", "color_theme": "red", "default_operation": "copy",)"
                      R"( "default_subfolders": 0})");
    const qs::Preferences odd = qs::load_preferences(file);
    // "Sepia" and "copy" are kept as strings, "red" is not a known colour and gives "blue", and 0
    // counts as false.
    EXPECT_EQ(odd, (qs::Preferences{.theme = "Sepia",
                                    .color_theme = "blue",
                                    .default_operation = "copy",
                                    .default_subfolders = false}));
    // Loading preferences must give the same result as loading the record and reading it in two
    // steps.
    EXPECT_EQ(qs::read_preferences(qs::load_settings(file)), odd);

    // The values are matched to the members by position, so a member added ahead of these four
    // would shift them. Members not listed keep their defaults.
    qs::save_preferences(file, {"Dark", "green", "Copy", true});
    EXPECT_EQ(qs::load_settings(file), qs::to_record({"Dark", "green", "Copy", true}));
    EXPECT_EQ(qs::format_settings(qs::load_settings(file), "\n"),
              "{\n    \"theme\": \"Dark\",\n    \"color_theme\": \"green\",\n"
              "    \"default_operation\": \"Copy\",\n    \"default_subfolders\": true\n}");
}

// The month key is read by its rule and written only when not the default,
// so that a file of the four keys stays as it was.
TEST_F(SettingsFolder, MonthFoldersKeyIsWrittenOnlyForNumbers)
{
    // Only the exact lower-case text "numbers" switches it on; "Numbers", true and an absent key
    // all leave it off.
    for (const char* text : {R"({"month_folders": "numbers"})", R"({"month_folders": "Numbers"})",
                             R"({"month_folders": true})", R"({})"}) {
        SCOPED_TRACE(text);
        write_bytes(file, text);
        // The expected value is worked out from the row: true for the first text, false for the
        // other three.
        EXPECT_EQ(qs::load_preferences(file).month_numbers,
                  std::string_view(text) == R"({"month_folders": "numbers"})");
    }
    // The default is expressed by leaving the key out, not by writing a value for it.
    EXPECT_FALSE(qs::to_record(qs::Preferences{}).contains("month_folders"));
    qs::Preferences numbers;
    numbers.month_numbers = true;
    qs::save_preferences(file, numbers);
    EXPECT_EQ(qs::format_settings(qs::load_settings(file), "\n"),
              "{\n    \"theme\": \"System\",\n    \"color_theme\": \"blue\",\n"
              "    \"default_operation\": \"Move\",\n    \"default_subfolders\": true,\n"
              "    \"month_folders\": \"numbers\"\n}");
    EXPECT_EQ(qs::load_preferences(file), numbers);

    // Beside a date default, the month key follows it.
    numbers.default_date_source = "Taken";
    // numbers still has month_numbers set, so this save writes both optional keys and fixes their
    // order: the date first, then the month.
    qs::save_preferences(file, numbers);
    EXPECT_EQ(qs::format_settings(qs::load_settings(file), "\n"),
              "{\n    \"theme\": \"System\",\n    \"color_theme\": \"blue\",\n"
              "    \"default_operation\": \"Move\",\n    \"default_subfolders\": true,\n"
              "    \"default_date_source\": \"Taken\",\n    \"month_folders\": \"numbers\"\n}");
    EXPECT_EQ(qs::load_preferences(file), numbers);
}

// The date default: one of the three texts letter for letter, else
// "Created"; the file holds it as a fifth key only when it is not "Created".
struct DateDefaultCase {
    const char* name;
    const char* record;
    // The text that must be read, which is "Created" for every value that is not accepted.
    const char* read;
};

class DateDefault : public ::testing::TestWithParam<DateDefaultCase> {};

TEST_P(DateDefault, ReadsOneOfTheThreeElseCreated)
{
    EXPECT_EQ(qs::read_default_date_source(Record::parse(GetParam().record)), GetParam().read);
}

// Case counts: "Taken" is accepted, while "taken" falls back to "Created" just like an unknown
// text or a number.
INSTANTIATE_TEST_SUITE_P(
    Table, DateDefault,
    ::testing::Values(DateDefaultCase{"absent", R"({})", "Created"},
                      DateDefaultCase{"taken", R"({"default_date_source": "Taken"})", "Taken"},
                      DateDefaultCase{"modified", R"({"default_date_source": "Modified"})", "Modified"},
                      DateDefaultCase{"lower_case", R"({"default_date_source": "taken"})", "Created"},
                      DateDefaultCase{"other_text", R"({"default_date_source": "Exif"})", "Created"},
                      DateDefaultCase{"not_a_string", R"({"default_date_source": 2})", "Created"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SettingsFolder, DateDefaultIsAFifthKeyOnlyWhenSet)
{
    // The raw bytes are compared, so the expected text has to use the platform's own line end.
    const std::string eol(qs::LINE_END);
    const std::string four = "{" + eol + "    \"theme\": \"System\"," + eol +
                             "    \"color_theme\": \"blue\"," + eol + "    \"default_operation\": \"Move\"," +
                             eol + "    \"default_subfolders\": true" + eol + "}";
    qs::save_preferences(file, qs::Preferences{});
    EXPECT_EQ(read_bytes(file), four);

    // Only the date differs from the defaults, so the first four keys must come out as in the text
    // above, now with a comma after the fourth.
    qs::save_preferences(file, {.default_date_source = "Taken"});
    EXPECT_EQ(read_bytes(file),
              "{" + eol + "    \"theme\": \"System\"," + eol + "    \"color_theme\": \"blue\"," + eol +
                  "    \"default_operation\": \"Move\"," + eol + "    \"default_subfolders\": true," + eol +
                  "    \"default_date_source\": \"Taken\"" + eol + "}");
    EXPECT_EQ(qs::load_preferences(file).default_date_source, "Taken");

    // Set back to the default, the file is the four keys' again.
    qs::save_preferences(file, {.default_date_source = "Created"});
    EXPECT_EQ(read_bytes(file), four);
}

TEST_F(SettingsFolder, SaveToARelativeNameCreatesTheFileInTheWorkingDirectory)
{
    // CONFIG_FILE has no folder part, so its parent path is empty. The save must still end up in
    // the working directory and leave nothing else there.
    const auto previous = fs::current_path();
    fs::current_path(folder);
    qs::save_settings(qs::CONFIG_FILE, qs::get_default_settings());
    fs::current_path(previous);
    EXPECT_EQ(qs::load_settings(file), qs::get_default_settings());
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{qs::CONFIG_FILE});
}

TEST_F(SettingsFolder, SaveOverAFolderNamedLikeTheFileFailsAndLeavesNoTrace)
{
    fs::create_directory(file);
    // This file shows that a failed save leaves the folder's content alone, not just the folder
    // itself.
    write_bytes(file / "inside", "kept");
    EXPECT_THROW(qs::save_settings(file, qs::get_default_settings()), std::system_error);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(read_bytes(file / "inside"), "kept");
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{qs::CONFIG_FILE});
}

TEST_F(SettingsFolder, SaveIntoAMissingFolderFails)
{
    // Saving does not create missing folders. The listing below shows that neither "gone" nor a
    // stray file appeared.
    EXPECT_THROW(qs::save_settings(folder / "gone" / qs::CONFIG_FILE, qs::get_default_settings()),
                 std::system_error);
    EXPECT_TRUE(folder_entries(folder).empty());
}

#ifndef _WIN32

TEST_F(SettingsFolder, SaveKeepsPermissionsAndWritesThroughALink)
{
    const auto real = folder / "real.json";
    write_bytes(real, "{}");
    // This is mode 0640. New files usually get 0644, so a replacement that did not carry the old
    // mode over would show.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative target is resolved from the link's own folder, not from the working directory.
    fs::create_symlink("real.json", file);

    qs::save_settings(file, qs::get_default_settings());

    // symlink_status looks at the link itself, where status would follow it. A save that replaced
    // the link by a plain file would fail here.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(qs::load_settings(real), qs::get_default_settings());
    EXPECT_EQ(fs::status(real).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

namespace {

// Runs `body` in a child process that has dropped root for the user nobody,
// and returns its exit status; root would read and write anything.
int run_as_nobody(const std::function<int()>& body)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        return -1;
    // The child works on a copy of memory, so whatever the body changes in variables is lost to
    // the parent. Only files and the exit status come back.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to go first: once setuid has given up root, setgid would be refused.
        // Status 99 marks a failed switch, and _exit keeps the child from running the parent's
        // exit handlers and teardown.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Negative results cannot come from the body, because an exit status is 0 to 255: -1 means
    // there is no such user, -2 that a signal ended the child.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

} // namespace

TEST_F(SettingsFolder, UnreadableFileGivesDefaultsAndUnwritableFolderFailsTheSave)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to the user nobody";
    const std::string old_bytes = R"({"theme": "Dark"})";
    write_bytes(file, old_bytes);
    // Mode 0755 lets nobody enter and list the folder, but not create, rename or remove files in
    // it.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Mode 0600 shuts nobody out of the file for reading as well as writing.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    // The child compares and reports 0 or 1, since a gtest failure recorded in the child would
    // never reach the parent.
    const int read_status =
        run_as_nobody([&] { return qs::load_settings(file) == qs::get_default_settings() ? 0 : 1; });
    EXPECT_EQ(read_status, 0);

    const int save_status = run_as_nobody([&] {
        try {
            qs::save_settings(file, qs::get_default_settings());
        } catch (const std::system_error&) {
            // Here the exception is the wanted result, so throwing gives 0 and a save that
            // succeeds gives 1.
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(save_status, 0);
    EXPECT_EQ(read_bytes(file), old_bytes);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{qs::CONFIG_FILE});
}

// A file its owner made read-only stays as it is, root or not (the tests
// run as root, for whom the bits alone do not bind); a link to a file not
// yet there gets that file and stays a link.
TEST_F(SettingsFolder, ReadOnlyFileIsKeptAndADanglingLinkGetsItsTarget)
{
    const std::string old_bytes = R"({"theme": "Dark"})";
    write_bytes(file, old_bytes);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root could open this file for writing, so the refusal has to come from looking at the
    // permission bits.
    EXPECT_THROW(qs::save_settings(file, qs::get_default_settings()), std::system_error);
    EXPECT_EQ(read_bytes(file), old_bytes);
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{qs::CONFIG_FILE});

    fs::remove(file);
    fs::create_directory(folder / "dotfiles");
    fs::create_symlink("dotfiles/quillow.json", file);
    // The link points at a file that does not exist, in a folder that does. The save must create
    // that file and not put one in the link's place.
    qs::save_settings(file, qs::get_default_settings());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(read_bytes(folder / "dotfiles" / "quillow.json"),
              qs::format_settings(qs::get_default_settings()));

    // A link whose target's folder is missing fails, as opening it would.
    fs::remove(file);
    fs::create_symlink("missing/quillow.json", file);
    EXPECT_THROW(qs::save_settings(file, qs::get_default_settings()), std::system_error);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    // The failed save must not have created the missing folder.
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

// A folder that refuses new files around a file the user may write: the
// replace cannot work there, a plain rewrite can.
TEST_F(SettingsFolder, ReadOnlyFolderWithAWritableFileIsRewrittenInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to the user nobody";
    write_bytes(file, R"({"theme": "Dark", "extra": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]})");
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Mode 0666 in a 0755 folder: nobody may change the file's content but cannot put another file
    // in its place.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    auto record = qs::get_default_settings();
    record["theme"] = "Light";

    const int save_status = run_as_nobody([&] {
        try {
            qs::save_settings(file, record);
        } catch (const std::system_error&) {
            // The statuses are the other way round from the tests that expect a failure: here an
            // exception is the error.
            return 1;
        }
        return 0;
    });

    EXPECT_EQ(save_status, 0);
    // The whole new text and nothing of the longer old one.
    EXPECT_EQ(read_bytes(file), qs::format_settings(record));
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{qs::CONFIG_FILE});
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // The same inode number shows that the existing file was rewritten and not replaced by a new
    // one.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// The in-place rewrite killed after each of its steps: every time the file
// reads as a record, never as the defaults.
class InPlaceRewriteKilled : public SettingsFolder, public ::testing::WithParamInterface<qs::RewriteStep> {};

// A global because the hook receives only the step. It is set in the child, so the parent's copy
// does not change between rows.
qs::RewriteStep kill_after;

// SIGKILL cannot be caught, so no destructor or handler can tidy up. Writes already handed to the
// system stay in the file.
void kill_at_step(qs::RewriteStep step)
{
    if (step == kill_after)
        ::raise(SIGKILL);
}

TEST_P(InPlaceRewriteKilled, LeavesAReadableRecord)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to the user nobody";
    // An old record far longer than the new one.
    std::string old_bytes = R"({"theme": "Dark", "notes": ")" + std::string(20000, 'n') + "\"}";
    write_bytes(file, old_bytes);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(file, fs::perms::all);
    auto record = qs::get_default_settings();
    record["theme"] = "Light";

    const int status = run_as_nobody([&] {
        // Both assignments are made after the fork, so the hook exists only in the child and
        // cannot kill the test program.
        kill_after = GetParam();
        qs::detail::set_rewrite_hook(&kill_at_step);
        try {
            qs::save_settings(file, record);
        } catch (const std::system_error&) {
            return 1;
        }
        return 0;
    });
    // A signal must have ended the child; 0 would mean that the save ran to its end, and 1 that it
    // threw.
    EXPECT_EQ(status, -2) << "the step never came";
    // JSON allows white space after the closing brace, so a file still padded with spaces parses
    // to the new record.
    EXPECT_EQ(qs::load_settings(file), record);
    const std::string text = qs::format_settings(record);
    const std::string bytes = read_bytes(file);
    if (GetParam() == qs::RewriteStep::cut) {
        EXPECT_EQ(bytes, text);
    } else {
        // Before the cut the file still has its old length, with spaces where the old text was.
        // The new text takes 116 bytes of the old 20030, which leaves 19914 spaces.
        EXPECT_EQ(bytes, text + std::string(old_bytes.size() - text.size(), ' '));
    }
}

std::string step_name(const ::testing::TestParamInfo<qs::RewriteStep>& row)
{
    // Indexed by the enumerator's value, so the names must stay in the order in which RewriteStep
    // declares its steps.
    static const char* const NAMES[] = {"written", "flushed", "cut"};
    return NAMES[static_cast<int>(row.param)];
}

INSTANTIATE_TEST_SUITE_P(Steps, InPlaceRewriteKilled,
                         ::testing::Values(qs::RewriteStep::written, qs::RewriteStep::flushed,
                                           qs::RewriteStep::cut),
                         step_name);

TEST_F(SettingsFolder, ReadOnlyFolderWithoutTheFileFailsTheSave)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to the user nobody";
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const int save_status = run_as_nobody([&] {
        try {
            qs::save_settings(file, qs::get_default_settings());
        } catch (const std::system_error& error) {
            // With no file there to rewrite in place, the caller must learn the real cause. Status
            // 2 tells a wrong error code from a save that succeeded.
            return error.code() == std::errc::permission_denied ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(save_status, 0);
    EXPECT_TRUE(folder_entries(folder).empty());
}

namespace {

// Runs `body` in a child process that is killed after `seconds`; returns its
// exit status, or -1 when it had to be killed.
int run_with_time_limit(const std::function<int()>& body, unsigned seconds)
{
    // The alarm is set in the child, where an unhandled SIGALRM ends the process even while it is
    // blocked opening a pipe. The parent's wait therefore always comes to an end.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Any end by a signal counts as -1 here, whereas run_as_nobody gives -2 for it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Neither a named pipe nor a device is read: a pipe would hold the start
// until somebody writes into it, and a device may never end.
TEST_F(SettingsFolder, LoadingSomethingOtherThanARegularFileGivesDefaultsAtOnce)
{
    // This must stop the test when it fails: with no pipe there, the load would give defaults for
    // a missing file and the check would pass for nothing.
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0) << std::strerror(errno);
    const auto loads_defaults = [&] { return qs::load_settings(file) == qs::get_default_settings() ? 0 : 1; };
    EXPECT_EQ(run_with_time_limit(loads_defaults, 10), 0) << "named pipe";
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));

    fs::remove(file);
    // The file type has to be checked behind the link; the link itself says nothing about the
    // endless device.
    fs::create_symlink("/dev/zero", file);
    EXPECT_EQ(run_with_time_limit(loads_defaults, 10), 0) << "link to a device";
}

TEST_F(SettingsFolder, SaveOnAFullDiskFailsAndKeepsTheOldFile)
{
    const auto volume = folder / "volume";
    fs::create_directory(volume);
    // A file system of its own, 64 KiB in size, can be filled without touching the real disk.
    // Mounting needs privileges, so the test is skipped where it is refused.
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs for a full disk: " << std::strerror(errno);
    // The destructor runs however the test body ends, and before TearDown removes the folder
    // around the mount. MNT_DETACH takes the mount away even if something still uses it.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{volume};

    const auto target = volume / qs::CONFIG_FILE;
    const std::string old_bytes = R"({"theme": "Dark", "default_operation": "Copy"})";
    // Written before the filler, while there is still room for it.
    write_bytes(target, old_bytes);
    {
        std::ofstream filler(volume / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Up to 256 KiB is offered to a volume of 64 KiB, so the loop ends at the first failed
        // write. Flushing after each block makes the lack of space show at once and not only on
        // closing.
        for (int i = 0; i < 64 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i)
            filler.flush();
    }

    try {
        qs::save_settings(target, qs::get_default_settings());
        ADD_FAILURE() << "saving on a full disk succeeded";
    } catch (const std::system_error& error) {
        // The code is checked too, as a save could also throw for a reason other than the full
        // disk.
        EXPECT_EQ(error.code(), std::errc::no_space_on_device) << error.what();
    }
    EXPECT_EQ(read_bytes(target), old_bytes);
    // No half-written helper file may stay behind, since it would go on taking up space on the
    // full volume.
    EXPECT_EQ(folder_entries(volume), (std::vector<std::string>{"filler", qs::CONFIG_FILE}));
}

#endif
