#pragma once

#include <cstddef>
#include <string>

#include "sorting/sorting_window.h"

namespace quillow::bench {

// The form a benchmark run reads: fixed for the whole run.
struct FixedForm {
    std::string origin;
    std::string destination;
    std::string file_types;
    sorting::Structure structure = sorting::Structure::file_type;
    std::string operation_mode = "Move";
    bool subfolders = false;
};

// A window that answers at once and keeps nothing but counts: the cost of
// the run itself. A notice (the run failed) is printed and remembered.
class FixedFormWindow final : public sorting::SortingWindow {
public:
    explicit FixedFormWindow(FixedForm form);

    std::string read_text(sorting::FormField field) override;
    sorting::Structure read_structure() override { return form_.structure; }
    sorting::OperationMode read_operation() override;
    bool read_subfolders() override;
    void log(const std::string& line) override;
    void set_progress(double) override {}
    void show_notice(const std::string& title, const std::string& message) override;
    void enable_run_buttons() override {}

    std::size_t lines = 0;
    std::size_t bytes_logged = 0;
    bool failed = false;

private:
    FixedForm form_;
    sorting::OperationMode operation_;
};

} // namespace quillow::bench
