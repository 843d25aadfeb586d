/*
 * Turns menu choices and settings text into the values a run works with, by finding rows in
 * STRUCTURE_TABLE and comparing trimmed, lower-case words.
 */
#include "sorting/form_values.h"

#include <utility>

#include "sorting/text_rules.h"

namespace quillow::sorting {

namespace {

// Every structure has exactly one row.
constexpr bool every_structure_once()
{
    // Takes each index as an enumeration value and counts its rows. If two rows share a value,
    // another value within the table's size has none, and the build stops.
    for (std::size_t i = 0; i < STRUCTURE_TABLE.size(); ++i) {
        int rows = 0;
        for (const StructureTraits& traits : STRUCTURE_TABLE) {
            rows += static_cast<std::size_t>(traits.structure) == i ? 1 : 0;
        }
        if (rows != 1) {
            return false;
        }
    }
    return true;
}
static_assert(every_structure_once(), "one row per structure, and no gaps in the enumeration");

} // namespace

const StructureTraits& traits_of(Structure structure)
{
    for (const StructureTraits& traits : STRUCTURE_TABLE) {
        if (traits.structure == structure) {
            return traits;
        }
    }
    return STRUCTURE_TABLE.back(); // not reached: every structure has its row
}

std::string_view operation_label(Operation operation)
{
    return operation == Operation::copy ? "Copy" : "Move";
}

Operation parse_operation(std::string_view text)
{
    return ascii_lower(trim_white_space(text)) == "copy" ? Operation::copy : Operation::move;
}

OperationMode operation_mode_of(std::string text)
{
    // Parsed before the text is moved into the result, while the view still has characters to
    // read.
    const Operation operation = parse_operation(text);
    return {operation, std::move(text)};
}

} // namespace quillow::sorting
