// The placement's name, pattern and preset rules and the operation's parse
// on any file name, operation text, pattern and topic text.
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>

#include "sorting/form_values.h"
#include "sorting/placement.h"
#include "sorting/text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillow::sorting;
    FuzzedDataProvider input(data, size);
    const std::string filename = input.ConsumeRandomLengthString(64);
    const std::string operation_text = input.ConsumeRandomLengthString(48);
    const std::string topic_text = input.ConsumeRandomLengthString(48);
    const bool has_date = input.ConsumeBool();
    const long long seconds = input.ConsumeIntegral<long long>();
    const unsigned long long counter = input.ConsumeIntegral<unsigned long long>();
    const std::string pattern = input.ConsumeRemainingBytesAsString();

    // Names: stem and extension make up the name; a candidate keeps both.
    const NameParts parts = split_name(filename);
    if (NativeString(parts.stem) + NativeString(parts.extension) != filename) {
        __builtin_trap();
    }
    if (!parts.extension.empty() && parts.extension[0] != '.') {
        __builtin_trap();
    }
    const std::string type = file_type_of(filename);
    const NativeString candidate = candidate_name(filename, counter);
    if (!candidate.starts_with(parts.stem) || !candidate.ends_with(parts.extension)) {
        __builtin_trap();
    }

    const std::string topic = trim_white_space(topic_text);
    if (topic.size() > topic_text.size()) {
        __builtin_trap();
    }
    std::optional<FileDate> date;
    if (has_date) {
        date = local_date(seconds);
    }
    const FileDate* when = date ? &*date : nullptr;

    for (const std::string& level : pattern_levels(pattern, when, type, topic)) {
        if (level.empty() || level.find('/') != std::string::npos || level.find('\\') != std::string::npos) {
            __builtin_trap();
        }
    }
    // Any text a settings file may hold as the operation parses, and is
    // kept as it stands.
    if (operation_mode_of(operation_text).text != operation_text) {
        __builtin_trap();
    }
    // Every structure is tried with the fuzzed topic, type and date.
    for (const StructureTraits& row : STRUCTURE_TABLE) {
        for (const std::string& level : preset_levels(row.structure, topic, type, when)) {
            if (level.empty()) {
                __builtin_trap();
            }
        }
    }

    // The type list and its matcher, with the pattern as a list of types.
    const std::vector<std::string> types = parse_type_list(pattern);
    const TypeMatcher matcher(types);
    const bool matches = matcher.matches(filename);
    if (types.empty() && matches) {
        __builtin_trap();
    }
    return 0;
}
