/*
 * Decides what an update check reports, from the HTTP status, the document body and the running
 * version. evaluate_response() drives the rest: it turns away error statuses and oversized bodies,
 * parses the JSON, converts both version texts into lists of VersionPart, compares them and builds
 * the CheckResult for the dialog. A part is held as a sign and a digit string, so numbers of any
 * length compare without overflow. Conversion failures travel as exceptions and become
 * update_error() there, while parse_version() on its own lets them through.
 */
#include "update/version_rules.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

namespace quillow::update {

namespace {

// The characters with Unicode's White_Space property, as UTF-8: a version
// text is UTF-8, and a piece may come with any of them at its ends.
constexpr std::string_view WHITE_SPACE[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

// `piece` without white space at either end. UTF-8 is self-synchronising,
// so a match at the end is always a whole character.
std::string_view trim_white_space(std::string_view piece)
{
    // Removing one character can expose another that stands earlier in the table, so passes repeat
    // until one removes nothing. For " \t1" the first pass drops the space, the second the tab,
    // and the third ends the loop.
    for (bool trimmed = true; trimmed && !piece.empty();) {
        trimmed = false;
        for (std::string_view space : WHITE_SPACE) {
            if (piece.starts_with(space)) {
                piece.remove_prefix(space.size());
                trimmed = true;
            }
            if (piece.ends_with(space)) {
                piece.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return piece;
}

// A plain range test, because std::isdigit depends on the locale and is undefined for negative
// char values, which UTF-8 bytes can be.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    // The size test comes first, as std::equal would otherwise read past the end of a shorter
    // text.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

CheckResult up_to_date(std::string_view app_version)
{
    return {Outcome::up_to_date, "Up to Date",
            "You are running the latest version (v" + std::string(app_version) + ").", std::nullopt};
}

CheckResult update_available(const std::string& latest_version_str, const nlohmann::json& release_url)
{
    std::optional<std::string> page;
    // A missing or unsuitable page does not cancel the news of an update; the result then simply
    // carries no address. The type test must precede get_ref(), which throws for anything but a
    // string.
    if (release_url.is_string() && is_web_address(release_url.get_ref<const std::string&>()))
        page = release_url.get<std::string>();
    return {Outcome::update_available, "Update Available",
            "A new version (v" + latest_version_str +
                ") is available!\nWould you like to go to the download page?",
            std::move(page)};
}

} // namespace

VersionPart::VersionPart(bool negative, std::string digits) : negative_(negative), digits_(std::move(digits))
{
}

VersionPart VersionPart::parse(std::string_view piece)
{
    piece = trim_white_space(piece);
    if (piece.empty())
        throw VersionError("empty version part");

    bool negative = false;
    if (piece.front() == '+' || piece.front() == '-') {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    // A lone sign leaves nothing here, and all_of() is true for an empty range, hence the separate
    // test.
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_digit))
        throw VersionError("version part is not a whole number");

    // Keeps at least one digit: "007" has its first other digit at 2 and becomes "7"; "000" has
    // none, so the minimum is 2 and "0" remains.
    piece.remove_prefix(std::min(piece.find_first_not_of('0'), piece.size() - 1));
    // "-0" is stored as plain zero, so that equality, which compares both fields, agrees with the
    // ordering.
    return VersionPart(negative && piece != "0", std::string(piece));
}

std::strong_ordering VersionPart::operator<=>(const VersionPart& other) const
{
    if (negative_ != other.negative_)
        return negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    // Without leading zeros, a longer digit string is the larger magnitude.
    auto magnitude = digits_.size() <=> other.digits_.size();
    // Digit strings of equal length sort as text just as they do as numbers. The length must
    // decide first: "10" is larger than "9" but sorts before it.
    if (magnitude == 0)
        magnitude = digits_.compare(other.digits_) <=> 0;
    // For two negative parts the larger magnitude is the smaller number, so the result is turned
    // round: -10 comes before -9.
    return negative_ ? 0 <=> magnitude : magnitude;
}

std::vector<VersionPart> parse_version(std::string_view text)
{
    std::vector<VersionPart> parts;
    for (;;) {
        const auto dot = text.find('.');
        // Without a dot, substr() takes all that is left. Empty text and a leading, doubled or
        // trailing dot give an empty piece, which throws.
        parts.push_back(VersionPart::parse(text.substr(0, dot)));
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_versions(std::vector<VersionPart> current, std::vector<VersionPart> latest)
{
    // With padding, "1.2" equals "1.2.0". The lists are taken by value, so the caller's own keep
    // their length.
    const auto length = std::max(current.size(), latest.size());
    current.resize(length, VersionPart::zero());
    latest.resize(length, VersionPart::zero());
    return std::lexicographical_compare_three_way(current.begin(), current.end(), latest.begin(),
                                                  latest.end());
}

bool is_configured(std::string_view version_url)
{
    return version_url.find(UNCONFIGURED_MARK) == std::string_view::npos;
}

CheckResult configuration_needed()
{
    return {Outcome::configuration_needed, "Configuration Needed",
            "The update check is not configured.\nPlease set the GITHUB_VERSION_URL in the script.",
            std::nullopt};
}

CheckResult update_error()
{
    return {Outcome::update_error, "Update Error",
            "Could not check for updates.\nPlease check your internet connection.", std::nullopt};
}

CheckResult evaluate_response(int status, std::string_view body, std::string_view app_version)
{
    try {
        if (status >= 400 && status <= 599)
            return update_error();
        if (body.size() > MAX_DOCUMENT_BYTES)
            return update_error();

        // UTF-8 only; a repeated key keeps its last value.
        const auto document = nlohmann::json::parse(body);
        if (!document.is_object())
            return update_error();
        // at() throws for a missing key, so both keys are required even when no update is offered.
        const auto& latest = document.at("latest_version");
        const auto& release_url = document.at("release_url");
        if (!latest.is_string())
            return update_error();
        const auto& latest_version_str = latest.get_ref<const std::string&>();

        // Parts compare as numbers, so 1.9 is older than 1.10. A running version newer than the
        // document's counts as up to date.
        if (compare_versions(parse_version(app_version), parse_version(latest_version_str)) < 0)
            return update_available(latest_version_str, release_url);
        return up_to_date(app_version);
    } catch (const std::exception&) {
        return update_error();
    }
}

bool is_web_address(std::string_view address)
{
    for (std::string_view scheme : {"http://", "https://"}) {
        if (starts_with_ignoring_case(address, scheme)) {
            const auto rest = address.substr(scheme.size());
            // The scheme must be followed by something that can begin a host; nothing else about
            // the host is examined.
            return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
        }
    }
    return false;
}

} // namespace quillow::update
