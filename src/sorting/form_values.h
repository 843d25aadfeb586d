#pragma once

#include <array>
#include <string>
#include <string_view>

// The form's choices as the engine knows them. The menu carries the
// structure as a value and the toggle its operation, so nothing past the
// form reads their words; every trait of a structure is a column of the one
// table below.
namespace quillow::sorting {

// The entries of the sorting structure menu.
enum class Structure {
    year_month,
    year_month_day,
    file_type,
    file_type_year_month,
    topic_year_month,
    custom,
};

// What a structure makes of a file. A preset's folder levels come from its
// columns, always in the order topic, type, year, month, day; the custom
// structure takes its levels from the user's pattern instead.
struct StructureTraits {
    Structure structure = Structure::custom;
    // The menu's text.
    std::string_view label{};
    // The topic row shows while the structure is chosen.
    bool shows_topic = false;
    // The levels start with the topic, so a run cannot start without one.
    bool topic_required = false;
    // A level named after the file's type.
    bool type_level = false;
    // How many of year, month and day (in that order) make levels.
    int date_levels = 0;
    // The levels come from the custom pattern, whose row shows; a run needs
    // a pattern, and a topic when the pattern holds "{topic}".
    bool pattern = false;
};

// The structures in menu order.
inline constexpr auto STRUCTURE_TABLE = std::to_array<StructureTraits>({
    {.structure = Structure::year_month, .label = "Year/Month", .date_levels = 2},
    {.structure = Structure::year_month_day, .label = "Year/Month/Day", .date_levels = 3},
    {.structure = Structure::file_type, .label = "File Type", .type_level = true},
    {.structure = Structure::file_type_year_month,
     .label = "File Type/Year/Month",
     .type_level = true,
     .date_levels = 2},
    {.structure = Structure::topic_year_month,
     .label = "Topic/Year/Month",
     .shows_topic = true,
     .topic_required = true,
     .date_levels = 2},
    {.structure = Structure::custom, .label = "Custom...", .shows_topic = true, .pattern = true},
});

const StructureTraits& traits_of(Structure structure);

// How the presets write a month level: JAN ... DEC, or 01 ... 12 so that
// the folders list in time order. A pattern chooses with {month} or
// {month_number}.
enum class MonthForm { name, number };

struct MonthFormTraits {
    MonthForm form = MonthForm::name;
    // The Settings window's text.
    std::string_view label{};
    // The settings file's value.
    std::string_view key{};
};

// The month forms, the default first.
inline constexpr auto MONTH_FORM_TABLE = std::to_array<MonthFormTraits>({
    {.form = MonthForm::name, .label = "JAN \u2026 DEC", .key = "names"},
    {.form = MonthForm::number, .label = "01 \u2026 12", .key = "numbers"},
});

// The Move/Copy toggle.
enum class Operation { move, copy };

// "Move" or "Copy".
std::string_view operation_label(Operation operation);

// "copy" in any letter case, white space around it aside, copies; every
// other text moves. A settings file may hold any text.
Operation parse_operation(std::string_view text);

// The operation as the form holds it: the mode a run uses, and the text it
// came from, which the run's header shows as it stands.
struct OperationMode {
    Operation operation = Operation::move;
    std::string text = "Move";
};

// The mode of a text: {parse_operation(text), text}.
OperationMode operation_mode_of(std::string text);

} // namespace quillow::sorting
