/*
 * Tests the rules that turn a server's answer into an update result, without any network:
 * `evaluate_response` gets a status, a body and the running version directly. Two tables vary one
 * thing at a time, first the published version inside a good document, then the status and the
 * body as a whole. The single tests after them fix the exact texts, the addresses offered as a
 * release page, the check for an unconfigured address and the arithmetic of `VersionPart`.
 */
#include <gtest/gtest.h>
#include <string>

#include "update/version_rules.h"

namespace quillow::update {
namespace {

// The running version in these tests. Rows and expected messages spell out 1.0.0 as well, so a
// change here must be made there too.
constexpr const char* APP_VERSION = "1.0.0";
constexpr const char* PAGE = "https://example.org/releases/latest";

// Takes the version as raw JSON, quotes included, so that a row can also pass a number or null.
std::string document(const std::string& latest_version_json)
{
    return R"({"latest_version": )" + latest_version_json + R"(, "release_url": ")" + PAGE + R"("})";
}

// The name becomes the last part of the test's name, so GoogleTest needs it to be unique in its
// table and made of letters, digits and underscores.
struct VersionCase {
    const char* name;
    const char* latest_version_json;
    Outcome outcome;
};

// GoogleTest finds this by the argument's type, so it must stay in the type's namespace; without
// it a failing row would be printed as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class PublishedVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(PublishedVersion, ComparedWithTheRunningVersion)
{
    // The status is good and the page address present, so the version alone decides the outcome.
    const auto result = evaluate_response(200, document(GetParam().latest_version_json), APP_VERSION);
    EXPECT_EQ(result.outcome, GetParam().outcome);
}

// Versions are compared part by part as numbers, the shorter one padded with zeros: "1.0" counts
// as 1.0.0, and "1.-0.0" is equal too. White space is dropped only around a part, so "1. 1" is
// 1.1, but a blank between digits or after a sign is an error. A zero width space is not white
// space, and digits outside ASCII are refused. In the raw no-break space row the last digit is
// written \x31 because a plain 1 would be read as part of the hex escape before it.
INSTANTIATE_TEST_SUITE_P(
    Table, PublishedVersion,
    testing::Values(VersionCase{"same", R"("1.0.0")", Outcome::up_to_date},
                    VersionCase{"shorter_equal_after_padding", R"("1.0")", Outcome::up_to_date},
                    VersionCase{"longer_equal_after_padding", R"("1.0.0.0")", Outcome::up_to_date},
                    VersionCase{"longer_newer", R"("1.0.0.1")", Outcome::update_available},
                    VersionCase{"minor_newer", R"("1.1")", Outcome::update_available},
                    VersionCase{"major_alone", R"("2")", Outcome::update_available},
                    VersionCase{"older", R"("0.9.9")", Outcome::up_to_date},
                    VersionCase{"leading_zeros", R"("01.00.000")", Outcome::up_to_date},
                    VersionCase{"negative_part", R"("1.-1")", Outcome::up_to_date},
                    VersionCase{"plus_sign", R"("1.+1")", Outcome::update_available},
                    VersionCase{"minus_zero", R"("1.-0.0")", Outcome::up_to_date},
                    VersionCase{"blank_after_dot", R"("1. 1")", Outcome::update_available},
                    VersionCase{"blanks_and_tabs_around", "\" 1 .\\t1\\n\"", Outcome::update_available},
                    // White space in Unicode's sense, as JSON escapes and raw.
                    VersionCase{"no_break_space", R"("1.\u00a01")", Outcome::update_available},
                    VersionCase{"no_break_space_raw", "\"1.\xc2\xa0\x31\"", Outcome::update_available},
                    VersionCase{"ideographic_em", R"("\u30001\u2003.1")", Outcome::update_available},
                    VersionCase{"next_line_ls_ps", R"("1.\u0085\u20281\u2029")", Outcome::update_available},
                    VersionCase{"narrow_nbsp_equal", R"("\u202f1.0\u202f")", Outcome::up_to_date},
                    VersionCase{"nbsp_between_digits", R"("1.1\u00a01")", Outcome::update_error},
                    VersionCase{"nbsp_after_sign", R"("1.+\u00a01")", Outcome::update_error},
                    VersionCase{"zero_width_space", R"("1.\u200b1")", Outcome::update_error},
                    VersionCase{"white_space_only", R"("1.\u00a0\u3000.1")", Outcome::update_error},
                    VersionCase{"beyond_64_bits", R"("1.0.99999999999999999999999")",
                                Outcome::update_available},
                    VersionCase{"big_negative", R"("1.0.-99999999999999999999999")", Outcome::up_to_date},
                    VersionCase{"hyphen_suffix", R"("1.1.0-beta")", Outcome::update_error},
                    VersionCase{"leading_v", R"("v1.1")", Outcome::update_error},
                    VersionCase{"two_dots", R"("1..1")", Outcome::update_error},
                    VersionCase{"dot_at_end", R"("1.1.")", Outcome::update_error},
                    VersionCase{"empty", R"("")", Outcome::update_error},
                    VersionCase{"blank_only_piece", R"("1. .1")", Outcome::update_error},
                    VersionCase{"two_signs", R"("1.+-1")", Outcome::update_error},
                    VersionCase{"blank_after_sign", R"("1.- 1")", Outcome::update_error},
                    VersionCase{"blank_between_digits", R"("1.1 1")", Outcome::update_error},
                    VersionCase{"underscore", R"("1.1_0")", Outcome::update_error},
                    VersionCase{"other_digits", "\"1.\xd9\xa1\"", Outcome::update_error},
                    VersionCase{"fullwidth_digit", "\"1.\xef\xbc\x91\"", Outcome::update_error},
                    VersionCase{"as_number", "1.1", Outcome::update_error},
                    VersionCase{"as_integer", "2", Outcome::update_error},
                    VersionCase{"as_null", "null", Outcome::update_error}),
    [](const testing::TestParamInfo<VersionCase>& row) { return std::string(row.param.name); });

TEST(UpdateMessages, EachOutcomeHasItsExactTitleAndMessage)
{
    // The blank is ignored in the comparison, where this is 1.1, but kept in the message.
    const auto newer = evaluate_response(200, document(R"("1. 1")"), APP_VERSION);
    EXPECT_EQ(newer.title, "Update Available");
    // The version as received, blank included.
    EXPECT_EQ(newer.message,
              "A new version (v1. 1) is available!\nWould you like to go to the download page?");
    EXPECT_EQ(newer.release_url, PAGE);

    // The message names the running version, not the published 0.9.9, and the page is left out
    // although the document has one.
    const auto older = evaluate_response(200, document(R"("0.9.9")"), APP_VERSION);
    EXPECT_EQ(older.title, "Up to Date");
    EXPECT_EQ(older.message, "You are running the latest version (v1.0.0).");
    EXPECT_FALSE(older.release_url);

    // This result and the next come from functions without arguments, so their texts can't depend
    // on an answer.
    const auto error = update_error();
    EXPECT_EQ(error.outcome, Outcome::update_error);
    EXPECT_EQ(error.title, "Update Error");
    EXPECT_EQ(error.message, "Could not check for updates.\nPlease check your internet connection.");

    const auto unconfigured = configuration_needed();
    EXPECT_EQ(unconfigured.outcome, Outcome::configuration_needed);
    EXPECT_EQ(unconfigured.title, "Configuration Needed");
    EXPECT_EQ(unconfigured.message,
              "The update check is not configured.\nPlease set the GITHUB_VERSION_URL in the script.");
}

// The body is a std::string, not a pointer, because many rows build theirs from `document` and the
// row has to own the text.
struct ResponseCase {
    const char* name;
    int status;
    std::string body;
    Outcome outcome;
};

void PrintTo(const ResponseCase& c, std::ostream* os)
{
    *os << c.name;
}

class Response : public testing::TestWithParam<ResponseCase> {};

// Only the outcome is compared here; titles and messages have their own test above.
TEST_P(Response, IsJudgedAsAWhole)
{
    EXPECT_EQ(evaluate_response(GetParam().status, GetParam().body, APP_VERSION).outcome, GetParam().outcome);
}

// The status rows show the upper end of the refused range: 599 is an error, while 600 and 399 go
// on to the body. The oversized body adds only blanks, which JSON allows after a document, so its
// length alone is the reason for the error. In the repeated key row the first value, 9, would be
// newer; "up to date" proves that the last, 0.1, was used. A byte order mark is accepted, but a
// byte that is not UTF-8 spoils the whole body.
INSTANTIATE_TEST_SUITE_P(
    Table, Response,
    testing::Values(
        ResponseCase{"ok", 200, document(R"("1.1")"), Outcome::update_available},
        ResponseCase{"not_found", 404, document(R"("1.1")"), Outcome::update_error},
        ResponseCase{"server_error", 500, document(R"("1.1")"), Outcome::update_error},
        ResponseCase{"status_599", 599, document(R"("1.1")"), Outcome::update_error},
        ResponseCase{"status_399_goes_on", 399, document(R"("1.1")"), Outcome::update_available},
        ResponseCase{"status_600_goes_on", 600, document(R"("1.1")"), Outcome::update_available},
        ResponseCase{"web_page", 200, "<!DOCTYPE html><html><body>Hi</body></html>", Outcome::update_error},
        ResponseCase{"empty_body", 200, "", Outcome::update_error},
        ResponseCase{"top_level_array", 200, "[" + document(R"("1.1")") + "]", Outcome::update_error},
        ResponseCase{"top_level_string", 200, R"("1.1")", Outcome::update_error},
        ResponseCase{"trailing_garbage", 200, document(R"("1.1")") + "x", Outcome::update_error},
        ResponseCase{"not_utf8", 200, "{\"latest_version\": \"1.1\xff\", \"release_url\": \"x\"}",
                     Outcome::update_error},
        ResponseCase{"utf8_byte_order_mark", 200, "\xef\xbb\xbf" + document(R"("1.1")"),
                     Outcome::update_available},
        ResponseCase{"missing_release_url_when_equal", 200, R"({"latest_version": "1.0.0"})",
                     Outcome::update_error},
        ResponseCase{"missing_release_url_when_newer", 200, R"({"latest_version": "2"})",
                     Outcome::update_error},
        ResponseCase{"missing_latest_version", 200, R"({"release_url": "https://example.org"})",
                     Outcome::update_error},
        ResponseCase{"release_url_of_any_type", 200, R"({"latest_version": "2", "release_url": 7})",
                     Outcome::update_available},
        ResponseCase{"other_keys_ignored", 200,
                     R"({"notes": [1, 2], "latest_version": "1", "release_url": ""})", Outcome::up_to_date},
        ResponseCase{"repeated_key_last_counts", 200,
                     R"({"latest_version": "9", "latest_version": "0.1", "release_url": ""})",
                     Outcome::up_to_date},
        ResponseCase{"oversized_body", 200, document(R"("1.1")") + std::string(MAX_DOCUMENT_BYTES, ' '),
                     Outcome::update_error}),
    [](const testing::TestParamInfo<ResponseCase>& row) { return std::string(row.param.name); });

TEST(ReleasePage, OfferedOnlyForWebAddresses)
{
    const struct {
        const char* release_url_json;
        bool offered;
    } cases[] = {
        {R"("https://example.org/download")", true},
        {R"("HTTP://example.org")", true},
        {R"("http://127.0.0.1:8080/x")", true},
        {R"("file:///etc/passwd")", false},
        {"\"javascript:alert(1)\"", false},
        {R"("mailto:someone@example.org")", false},
        {R"("/usr/bin/xterm")", false},
        {R"("https://")", false},
        {R"("https:///etc/passwd")", false},
        {R"(" https://example.org")", false},
        {R"(["https://example.org"])", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        // All rows share one test, so this names the failing one in the output.
        SCOPED_TRACE(c.release_url_json);
        const auto body =
            std::string(R"({"latest_version": "2", "release_url": )") + c.release_url_json + "}";
        const auto result = evaluate_response(200, body, APP_VERSION);
        // The missing page means something only if the update was recognised, so a wrong outcome
        // ends the test here, while a wrong page lets the other rows run.
        ASSERT_EQ(result.outcome, Outcome::update_available);
        EXPECT_EQ(result.release_url.has_value(), c.offered);
    }
}

TEST(Configuration, TemplateMarkIsCaseSensitive)
{
    // The upper-case template name marks an address nobody has filled in; in lower case it could
    // be a real account and must pass.
    EXPECT_FALSE(is_configured("https://raw.githubusercontent.com/YOUR_USERNAME/quillow/main/version.json"));
    EXPECT_TRUE(is_configured("https://raw.githubusercontent.com/your_username/quillow/main/version.json"));
    EXPECT_TRUE(is_configured("https://example.org/version.json"));
}

TEST(VersionParts, CompareAsWholeNumbers)
{
    // Leading zeros and the sign of a zero must not make two equal numbers differ.
    EXPECT_EQ(VersionPart::parse("007"), VersionPart::parse("7"));
    EXPECT_EQ(VersionPart::parse("-0"), VersionPart::zero());
    EXPECT_EQ(VersionPart::parse("+0"), VersionPart::zero());
    // Below zero the order of the digits turns round: 10 is more than 9, but -10 is less than -9.
    EXPECT_LT(VersionPart::parse("-10"), VersionPart::parse("-9"));
    EXPECT_LT(VersionPart::parse("-1"), VersionPart::zero());
    // Compared as text, "10" would come before "9".
    EXPECT_LT(VersionPart::parse("9"), VersionPart::parse("10"));
    // Both numbers are too large for 64 bits, so a part can't be held in a built-in integer of
    // that size; the one with 21 digits is greater than the one with 20.
    EXPECT_GT(VersionPart::parse("100000000000000000000"), VersionPart::parse("99999999999999999999"));
    // A part needs at least one digit: a sign or white space alone throws instead of counting as
    // zero.
    EXPECT_THROW(VersionPart::parse("+"), VersionError);
    EXPECT_THROW(VersionPart::parse(" "), VersionError);
    EXPECT_THROW(VersionPart::parse("0x1"), VersionError);
    // White space goes from both ends before the sign is read, Unicode's kinds as well as the tab,
    // which leaves -7.
    EXPECT_EQ(VersionPart::parse("\u3000\u00a0-7\u2007\t"), VersionPart::parse("-7"));
    EXPECT_THROW(VersionPart::parse("\u00a0"), VersionError);
    // Only plain decimal digits count, so an exponent is refused just as the hex prefix above is.
    EXPECT_THROW(VersionPart::parse("1e3"), VersionError);
}

} // namespace
} // namespace quillow::update
