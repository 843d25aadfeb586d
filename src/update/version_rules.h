#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::update {

// The version document is a few hundred bytes; anything far larger is not it.
inline constexpr std::size_t MAX_DOCUMENT_BYTES = 256 * 1024;

// Marks an address template that was never filled in.
inline constexpr std::string_view UNCONFIGURED_MARK = "YOUR_USERNAME";

struct VersionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One dot-separated piece of a version, as an exact whole number of any size.
class VersionPart {
public:
    // White space at both ends (any Unicode white space) is dropped; then an
    // optional "+" or "-" and one or more digits 0-9, nothing else. Throws
    // VersionError otherwise.
    static VersionPart parse(std::string_view piece);
    static VersionPart zero() { return VersionPart(false, "0"); }

    std::strong_ordering operator<=>(const VersionPart& other) const;
    bool operator==(const VersionPart& other) const = default;

private:
    VersionPart(bool negative, std::string digits);

    bool negative_;      // never set for zero
    std::string digits_; // no leading zeros; "0" for zero
};

// Splits at every "." and converts each piece. Throws VersionError.
std::vector<VersionPart> parse_version(std::string_view text);

// Element-wise, the shorter list padded with zeros.
std::strong_ordering compare_versions(std::vector<VersionPart> current, std::vector<VersionPart> latest);

enum class Outcome { configuration_needed, update_available, up_to_date, update_error };

// What one check ends in: one dialog's title and message, and for
// update_available the page to offer. `release_url` is set only when the
// document named a web address (http or https), the one kind of address the
// program will hand to the browser.
struct CheckResult {
    Outcome outcome;
    std::string title;
    std::string message;
    std::optional<std::string> release_url;
};

bool is_configured(std::string_view version_url);
CheckResult configuration_needed();
CheckResult update_error();

// Judges a finished response: an error status, a document that breaks any
// rule or a version that does not convert gives update_error. Never throws.
CheckResult evaluate_response(int status, std::string_view body, std::string_view app_version);

// An absolute http:// or https:// address with a host (scheme in any case).
bool is_web_address(std::string_view address);

} // namespace quillow::update
