// Path normalisation and the destination rule, under both rule sets, on any
// path, destination and working folder text.
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

#include "sorting/paths.h"
#include "sorting/selection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillow::sorting;
    FuzzedDataProvider input(data, size);
    const PathRules rules = input.ConsumeBool() ? PathRules::windows : PathRules::posix;
    // The working folder is always absolute.
    std::string cwd = (rules == PathRules::windows ? "C:\\" : "/") + input.ConsumeRandomLengthString(40);
    const std::string name = input.ConsumeRandomLengthString(24);
    const std::string destination = input.ConsumeRandomLengthString(64);
    const std::string path = input.ConsumeRemainingBytesAsString();

    const auto segments = normalised_segments<char>(rules, path, cwd);
    if (segments.empty()) {
        __builtin_trap(); // the root at least
    }
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const std::string& s = segments[i];
        if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos ||
            (rules == PathRules::windows && s.find('\\') != std::string::npos)) {
            __builtin_trap();
        }
    }
    if (!starts_with_segments(segments, segments)) {
        __builtin_trap();
    }
    // A folder is excluded by itself as the destination.
    if (!path.empty() && !is_excluded_folder(rules, path, path, cwd)) {
        __builtin_trap();
    }
    const bool excluded = is_excluded_folder(rules, path, destination, cwd);
    if (destination.empty() && excluded) {
        __builtin_trap();
    }

    // A name joined below an excluded folder is excluded too, and a plain
    // name joined to a path is its last component. (Not after an unfinished
    // network drive such as \\server\, where the name becomes the share.)
    const bool unc = rules == PathRules::windows && path.size() >= 2 && is_separator(rules, path[0]) &&
                     is_separator(rules, path[1]);
    if (!unc && excluded &&
        !is_excluded_folder(rules, join_path<char>(rules, path, "inner"), destination, cwd)) {
        __builtin_trap();
    }
    bool plain = !name.empty() && name != "." && name != "..";
    for (const char c : name) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_');
    }
    const std::string joined = join_path<char>(rules, path, name);
    if (plain && !unc && last_component<char>(rules, joined) != name) {
        __builtin_trap();
    }
    (void)parent_folder<char>(rules, joined);
    return 0;
}
