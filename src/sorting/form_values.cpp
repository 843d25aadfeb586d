#include "sorting/form_values.h"

#include <utility>

namespace quillow::sorting {

namespace {

constexpr std::array<std::pair<Structure, std::string_view>, 6> STRUCTURE_LABELS = {{
    {Structure::year_month, "Year/Month"},
    {Structure::year_month_day, "Year/Month/Day"},
    {Structure::file_type, "File Type"},
    {Structure::file_type_year_month, "File Type/Year/Month"},
    {Structure::topic_year_month, "Topic/Year/Month"},
    {Structure::custom, "Custom..."},
}};

} // namespace

std::string_view structure_label(Structure structure)
{
    for (const auto& [value, label] : STRUCTURE_LABELS) {
        if (value == structure) {
            return label;
        }
    }
    return {};
}

std::optional<Structure> parse_structure(std::string_view label)
{
    for (const auto& [value, text] : STRUCTURE_LABELS) {
        if (text == label) {
            return value;
        }
    }
    return std::nullopt;
}

bool shows_topic(Structure structure)
{
    return structure == Structure::topic_year_month || structure == Structure::custom;
}

std::string_view operation_label(Operation operation)
{
    return operation == Operation::copy ? "Copy" : "Move";
}

Operation parse_operation(std::string_view text)
{
    return text == "Copy" ? Operation::copy : Operation::move;
}

} // namespace quillow::sorting
