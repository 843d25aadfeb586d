/*
 * Answers a sorting run's questions from a form held in memory and boils its log down to two
 * totals.
 */
#include "fixed_form_window.h"

#include <cstdio>
#include <utility>

namespace quillow::bench {

using sorting::FormField;

// The mode is parsed from form_, as the parameter is already moved from; form_ must stay declared
// before operation_.
FixedFormWindow::FixedFormWindow(FixedForm form)
    : form_(std::move(form)), operation_(sorting::operation_mode_of(form_.operation_mode))
{
}

std::string FixedFormWindow::read_text(FormField field)
{
    switch (field) {
    case FormField::origin: return form_.origin;
    case FormField::destination: return form_.destination;
    case FormField::file_types: return form_.file_types;
    case FormField::custom_pattern:
    case FormField::topic: break;
    }
    // FixedForm holds no custom pattern or topic, so both read as empty text.
    return {};
}

sorting::OperationMode FixedFormWindow::read_operation()
{
    return operation_;
}

bool FixedFormWindow::read_subfolders()
{
    return form_.subfolders;
}

void FixedFormWindow::log(const std::string& line)
{
    ++lines;
    // Bytes without a line end: "abc" adds 3.
    bytes_logged += line.size();
}

void FixedFormWindow::show_notice(const std::string& title, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    failed = true;
}

} // namespace quillow::bench
