#pragma once

#include <string>
#include <string_view>
#include <vector>

// Path rules as pure text functions, for both rule sets, so that the
// Windows rules are tested on Linux too. Instantiated for char and wchar_t.
namespace quillow::sorting {

enum class PathRules { posix, windows };

#ifdef _WIN32
inline constexpr PathRules NATIVE_PATH_RULES = PathRules::windows;
#else
inline constexpr PathRules NATIVE_PATH_RULES = PathRules::posix;
#endif

template <class Char> bool is_separator(PathRules rules, Char c)
{
    return c == Char('/') || (rules == PathRules::windows && c == Char('\\'));
}

// Joins base and part the platform's way: one separator between them,
// none after a base that already ends with one; a part with a root (or,
// on Windows, another drive) replaces what stands before it.
template <class Char>
std::basic_string<Char> join_path(PathRules rules, std::basic_string_view<Char> base,
                                  std::basic_string_view<Char> part);

// Joins a name read from a folder's listing to that folder as one
// component: unlike join_path, a name that looks like a drive ("d:") or a
// root never replaces the folder, since a listing never holds a path.
template <class Char>
std::basic_string<Char> join_name(PathRules rules, std::basic_string_view<Char> folder,
                                  std::basic_string_view<Char> name);

// The last component: what follows the last separator (or a drive).
template <class Char>
std::basic_string_view<Char> last_component(PathRules rules, std::basic_string_view<Char> path);

// The folder above path, by its text; empty when there is none to create.
template <class Char>
std::basic_string_view<Char> parent_folder(PathRules rules, std::basic_string_view<Char> path);

// The folder that holds path, as a text the system opens: the root itself
// ("/", "D:\\") for what stands right below it, the drive ("D:") for a
// drive-relative name, empty for a bare name (the working folder).
template <class Char>
std::basic_string_view<Char> containing_folder(PathRules rules, std::basic_string_view<Char> path);

// Why Windows cannot use name as the name of a file it creates, if it
// cannot: a device name it reserves ("CON", "aux.txt"), a character it
// does not allow (a colon names a stream there), or a trailing dot or
// space, which its path rules drop (such a name is reached only through a
// \\?\ path).
enum class NameProblem { none, reserved, bad_character, trailing_dot_or_space };
template <class Char> NameProblem windows_name_problem(std::basic_string_view<Char> name);

// The absolute, normalised form of path as segments, the root (or drive)
// first: relative paths are taken against cwd, "." is dropped, ".."
// removes the segment before it, separators may repeat or trail. On
// Windows, both slashes separate and letters are folded to lower case.
template <class Char>
std::vector<std::basic_string<Char>> normalised_segments(PathRules rules, std::basic_string_view<Char> path,
                                                         std::basic_string_view<Char> cwd);

// One further segment as normalised_segments would give it.
template <class Char>
std::basic_string<Char> normalised_segment(PathRules rules, std::basic_string_view<Char> name);

// Whether path lies at or below prefix.
template <class Char>
bool starts_with_segments(const std::vector<std::basic_string<Char>>& path,
                          const std::vector<std::basic_string<Char>>& prefix);

} // namespace quillow::sorting
