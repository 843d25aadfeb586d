#pragma once

#include <array>
#include <optional>
#include <string_view>

// The form's choices as the engine knows them. The labels are the form's
// own words; they are parsed here once, and everything past this point
// switches on the enums.
namespace quillow::sorting {

// The entries of the sorting structure menu, in menu order.
enum class Structure {
    year_month,
    year_month_day,
    file_type,
    file_type_year_month,
    topic_year_month,
    custom,
};

inline constexpr std::array<Structure, 6> STRUCTURES = {
    Structure::year_month,           Structure::year_month_day,   Structure::file_type,
    Structure::file_type_year_month, Structure::topic_year_month, Structure::custom,
};

// "Year/Month", "Year/Month/Day", "File Type", "File Type/Year/Month",
// "Topic/Year/Month" and "Custom...".
std::string_view structure_label(Structure structure);

// The structure of a menu label; none for any other text, which gives no
// folder levels.
std::optional<Structure> parse_structure(std::string_view label);

// Whether the structure puts a topic level in front (a preset that names
// it, or a custom pattern, which may use {topic}).
bool shows_topic(Structure structure);

// The Move/Copy toggle.
enum class Operation { move, copy };

// "Move" or "Copy".
std::string_view operation_label(Operation operation);

// "Copy" copies; any other text moves.
Operation parse_operation(std::string_view text);

} // namespace quillow::sorting
