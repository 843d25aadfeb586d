/*
 * Splits, joins and normalises paths as plain text under either rule set, without asking the file
 * system. The Windows side rests on windows_drive, which cuts off the drive so that its callers
 * can treat the rest as names and separators; under POSIX rules the drive is empty. For
 * comparisons, normalised_segments turns a path into its root followed by cleaned segments, and
 * starts_with_segments compares two such lists. Functions that return a View point into the
 * caller's text, which must outlive the result.
 */
#include "sorting/paths.h"

#include <algorithm>

#include "sorting/text_rules.h"

namespace quillow::sorting {

namespace {

template <class Char> using View = std::basic_string_view<Char>;
template <class Char> using String = std::basic_string<Char>;

// Windows compares names without regard to case: both sides lower-cased
// by Unicode's simple mapping.
template <class Char> String<Char> fold(View<Char> text)
{
    return lower_text<Char>(text);
}

// The drive part of a Windows path: "C:", or "\\server\share" for UNC.
template <class Char> View<Char> windows_drive(View<Char> path)
{
    const auto sep = [](Char c) { return is_separator(PathRules::windows, c); };
    // Three or more leading separators do not open a UNC path. The size test lets the bare text
    // "\\" through and keeps path[2] from being read past the end.
    if (path.size() >= 2 && sep(path[0]) && sep(path[1]) && (path.size() == 2 || !sep(path[2]))) {
        std::size_t i = 2;
        while (i < path.size() && !sep(path[i])) {
            ++i;
        }
        if (i == 2 || i >= path.size()) {
            return path.substr(0, i);
        }
        ++i;
        const std::size_t share = i;
        while (i < path.size() && !sep(path[i])) {
            ++i;
        }
        // A server with a separator but no share gives the server alone: for "\\server\" share is
        // 9, so the first 8 characters are returned, without the trailing separator.
        return i == share ? path.substr(0, share - 1) : path.substr(0, i);
    }
    // What follows the colon is not looked at: "C:x" and "C:\x" both give "C:".
    if (path.size() >= 2 && path[1] == Char(':')) {
        return path.substr(0, 2);
    }
    return {};
}

// POSIX paths get an empty drive, so callers can subtract its size without a case of their own.
template <class Char> View<Char> drive_of(PathRules rules, View<Char> path)
{
    return rules == PathRules::windows ? windows_drive(path) : View<Char>{};
}

template <class Char> bool same_folded(View<Char> a, View<Char> b)
{
    return fold(a) == fold(b);
}

// Appends the pieces of text to segments, which must already hold the root as its first entry.
template <class Char> void add_segments(PathRules rules, View<Char> text, std::vector<String<Char>>& segments)
{
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_separator(rules, text[i])) {
            ++i;
        }
        std::size_t end = i;
        while (end < text.size() && !is_separator(rules, text[end])) {
            ++end;
        }
        const View<Char> piece = text.substr(i, end - i);
        if (piece.empty() || (piece.size() == 1 && piece[0] == Char('.'))) {
            // dropped
        } else if (piece.size() == 2 && piece[0] == Char('.') && piece[1] == Char('.')) {
            // The root stays whatever the number of "..": with "/" in place, "a/../../b" adds a,
            // removes it, ignores the second ".." and leaves "/", "b".
            if (segments.size() > 1) {
                segments.pop_back();
            }
        } else {
            segments.push_back(normalised_segment(rules, piece));
        }
        i = end;
    }
}

} // namespace

template <class Char> String<Char> join_path(PathRules rules, View<Char> base, View<Char> part)
{
    if (rules == PathRules::posix) {
        String<Char> out;
        if (!part.empty() && part[0] == Char('/')) {
            out = String<Char>(part);
            return out;
        }
        out.reserve(base.size() + part.size() + 1);
        out = base;
        // An empty part still gets the separator, so "a" and "" give "a/"; an empty base gives
        // part unchanged.
        if (!out.empty() && out.back() != Char('/')) {
            out += Char('/');
        }
        out += part;
        return out;
    }

    // Drive and path are settled separately and put together at the end, since part may replace
    // one and keep the other.
    View<Char> result_drive = windows_drive(base);
    String<Char> result_path(base.substr(result_drive.size()));
    String<Char> drive(result_drive);
    const View<Char> part_drive = windows_drive(part);
    const View<Char> part_path = part.substr(part_drive.size());
    if (!part_path.empty() && is_separator(rules, part_path[0])) {
        // A rooted part without a drive stays on the base's drive: "C:\a" and "\b" give "C:\b".
        if (!part_drive.empty() || drive.empty()) {
            drive = part_drive;
        }
        result_path = part_path;
    } else {
        // On another drive the base has no bearing: "C:\a" and "D:b" give "D:b". The same drive in
        // another case carries on, with part's spelling: "c:b" gives "c:\a\b".
        if (!part_drive.empty() && !same_folded(part_drive, View<Char>(drive))) {
            String<Char> out(part);
            return out;
        }
        if (!part_drive.empty()) {
            drive = part_drive;
        }
        // An empty path gets no separator, so "C:" and "x" give the drive-relative "C:x".
        if (!result_path.empty() && !is_separator(rules, result_path.back())) {
            result_path += Char('\\');
        }
        result_path += part_path;
    }
    // A UNC drive and a relative path need a separator between them.
    if (!result_path.empty() && !is_separator(rules, result_path[0]) && !drive.empty() &&
        drive.back() != Char(':')) {
        return drive + Char('\\') + result_path;
    }
    return drive + result_path;
}

template <class Char> String<Char> join_name(PathRules rules, View<Char> folder, View<Char> name)
{
    String<Char> out;
    out.reserve(folder.size() + name.size() + 1);
    out = folder;
    // "C:" alone means the working folder on that drive, and a separator would turn it into the
    // root. A UNC drive does not end with a colon and gets its separator.
    const bool drive_only = rules == PathRules::windows && !folder.empty() &&
                            windows_drive(folder).size() == folder.size() && folder.back() == Char(':');
    if (!out.empty() && !is_separator(rules, out.back()) && !drive_only) {
        out += rules == PathRules::windows ? Char('\\') : Char('/');
    }
    out += name;
    return out;
}

template <class Char> View<Char> last_component(PathRules rules, View<Char> path)
{
    // Without the drive cut off, "C:x" would come back whole instead of as "x". A path that ends
    // with a separator gives an empty view.
    const View<Char> rest = path.substr(drive_of(rules, path).size());
    std::size_t i = rest.size();
    while (i > 0 && !is_separator(rules, rest[i - 1])) {
        --i;
    }
    return rest.substr(i);
}

template <class Char> View<Char> parent_folder(PathRules rules, View<Char> path)
{
    const std::size_t drive = drive_of(rules, path).size();
    std::size_t end = path.size();
    // Trailing separators are passed over first, so "a/b/" has the same parent as "a/b".
    while (end > drive && is_separator(rules, path[end - 1])) {
        --end;
    }
    while (end > drive && !is_separator(rules, path[end - 1])) {
        --end;
    }
    if (end == drive) {
        return {}; // a bare name, or a root
    }
    std::size_t cut = end;
    while (cut > drive + 1 && is_separator(rules, path[cut - 1])) {
        --cut;
    }
    // "/b" and "a/b" both arrive here with cut at 1; the first character tells the root from the
    // folder "a".
    if (cut == drive + 1 && is_separator(rules, path[drive])) {
        return {}; // right below the root, which exists
    }
    return path.substr(0, cut);
}

template <class Char> View<Char> containing_folder(PathRules rules, View<Char> path)
{
    const View<Char> parent = parent_folder(rules, path);
    if (!parent.empty()) {
        return parent;
    }
    // With no parent to name, the drive and the separators right after it remain:
    // "\\server\share\x" gives "\\server\share\".
    std::size_t end = drive_of(rules, path).size();
    while (end < path.size() && is_separator(rules, path[end])) {
        ++end;
    }
    return path.substr(0, end);
}

template <class Char> NameProblem windows_name_problem(View<Char> name)
{
    for (const Char c : name) {
        // Where char is signed, bytes from 128 up are negative and would pass for control
        // characters without this cast.
        const auto code = static_cast<std::make_unsigned_t<Char>>(c);
        if (code < 32 || c == Char('<') || c == Char('>') || c == Char(':') || c == Char('"') ||
            c == Char('/') || c == Char('\\') || c == Char('|') || c == Char('?') || c == Char('*')) {
            return NameProblem::bad_character;
        }
    }
    // The device names stand before the first dot, trailing spaces aside.
    View<Char> stem = name.substr(0, std::min(name.find(Char('.')), name.size()));
    while (!stem.empty() && stem.back() == Char(' ')) {
        stem.remove_suffix(1);
    }
    // The length test also makes the first three characters and upper[3] valid to read below.
    if (stem.size() == 3 || stem.size() == 4) {
        String<Char> upper;
        for (const Char c : stem) {
            upper += c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
        }
        const auto is = [&](const char* word) { return std::equal(upper.begin(), upper.begin() + 3, word); };
        // "com1.tar.gz" has the stem "com1" and is reserved; "COM0" and "COM10" are not.
        const bool numbered = stem.size() == 4 && upper[3] >= Char('1') && upper[3] <= Char('9');
        if ((stem.size() == 3 && (is("CON") || is("PRN") || is("AUX") || is("NUL"))) ||
            (numbered && (is("COM") || is("LPT")))) {
            return NameProblem::reserved;
        }
    }
    // Tested last, so "con." is reported as reserved. An empty name has no problem here.
    if (!name.empty() && (name.back() == Char('.') || name.back() == Char(' '))) {
        return NameProblem::trailing_dot_or_space;
    }
    return NameProblem::none;
}

template <class Char> String<Char> normalised_segment(PathRules rules, View<Char> name)
{
    return rules == PathRules::windows ? fold(name) : String<Char>(name);
}

template <class Char>
std::vector<String<Char>> normalised_segments(PathRules rules, View<Char> path, View<Char> cwd)
{
    std::vector<String<Char>> segments;
    if (rules == PathRules::posix) {
        segments.push_back(String<Char>(1, Char('/')));
        // The working folder goes in before path, so that ".." can climb out of it: "/a/b" and
        // "../c" give "/", "a", "c".
        if (path.empty() || path[0] != Char('/')) {
            add_segments(rules, cwd, segments);
        }
        add_segments(rules, path, segments);
        return segments;
    }

    // A \\?\ path names what its plain form names.
    const auto starts = [&](const char* prefix) {
        const View<char> text(prefix);
        return path.size() >= text.size() && std::equal(text.begin(), text.end(), path.begin(),
                                                        [](char a, Char b) { return Char(a) == b; });
    };
    String<Char> plain;
    // The longer prefix is tested first because the shorter one matches it too. "\\?\UNC\s\h"
    // becomes "\\s\h". From here path views plain, which is therefore declared outside this block.
    if (starts("\\\\?\\UNC\\")) {
        plain = String<Char>(2, Char('\\')) + String<Char>(path.substr(8));
        path = plain;
    } else if (starts("\\\\?\\")) {
        path.remove_prefix(4);
    }
    View<Char> drive = windows_drive(path);
    View<Char> rest = path.substr(drive.size());
    const bool rooted = !rest.empty() && is_separator(rules, rest[0]);
    const bool unc = drive.size() > 2;
    const View<Char> cwd_drive = windows_drive(cwd);
    // With the working folder "C:\a", "C:x" continues from a, "\x" takes the drive but not the
    // folder, and "D:x" starts at the root of D:.
    const bool relative_to_cwd = !unc && !rooted && (drive.empty() || same_folded(drive, cwd_drive));
    if (drive.empty()) {
        drive = cwd_drive;
    }
    String<Char> root;
    // A UNC drive may be written with forward slashes; this gives "//s/h" and "\\s\h" the same
    // root.
    for (const Char c : drive) {
        root += is_separator(rules, c) ? Char('\\') : c;
    }
    root = fold(View<Char>(root));
    root += Char('\\');
    segments.push_back(root);
    if (relative_to_cwd) {
        add_segments(rules, cwd.substr(cwd_drive.size()), segments);
    }
    add_segments(rules, rest, segments);
    return segments;
}

// Compares whole segments, so "/ab" does not lie below "/a", while equal lists count as a match.
// The size test comes first because std::equal reads as many entries from path as prefix holds.
template <class Char>
bool starts_with_segments(const std::vector<String<Char>>& path, const std::vector<String<Char>>& prefix)
{
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The templates are defined in this source file, so each character type that callers use must be
// instantiated here.
#define QUILLOW_PATH_FUNCTIONS(Char)                                                                         \
    template String<Char> join_path<Char>(PathRules, View<Char>, View<Char>);                                \
    template String<Char> join_name<Char>(PathRules, View<Char>, View<Char>);                                \
    template View<Char> last_component<Char>(PathRules, View<Char>);                                         \
    template View<Char> containing_folder<Char>(PathRules, View<Char>);                                      \
    template NameProblem windows_name_problem<Char>(View<Char>);                                             \
    template View<Char> parent_folder<Char>(PathRules, View<Char>);                                          \
    template String<Char> normalised_segment<Char>(PathRules, View<Char>);                                   \
    template std::vector<String<Char>> normalised_segments<Char>(PathRules, View<Char>, View<Char>);         \
    template bool starts_with_segments<Char>(const std::vector<String<Char>>&,                               \
                                             const std::vector<String<Char>>&);

QUILLOW_PATH_FUNCTIONS(char)
QUILLOW_PATH_FUNCTIONS(wchar_t)

#undef QUILLOW_PATH_FUNCTIONS

} // namespace quillow::sorting
