#pragma once

#include <cstddef>
#include <string>

#include "sorting/form_values.h"

namespace quillow::sorting {

// The texts of the sorting form that a run reads, as typed.
enum class FormField {
    origin,         // origin folder text
    destination,    // destination folder text
    file_types,     // comma-separated file types text
    custom_pattern, // custom structure pattern
    topic,          // topic name
};

// Everything a sorting run needs of the main window, and nothing more.
// The run calls these from its worker thread; the implementation is
// responsible for getting each call to the UI thread in the order issued.
// All texts are UTF-8.
class SortingWindow {
public:
    virtual ~SortingWindow() = default;

    // The form's values at the moment of the call.
    virtual std::string read_text(FormField field) = 0;
    virtual Structure read_structure() = 0;
    virtual OperationMode read_operation() = 0;
    virtual bool read_subfolders() = 0;

    // Appends one line to the log (the line may itself hold line breaks).
    virtual void log(const std::string& line) = 0;
    // Progress fraction from 0 to 1.
    virtual void set_progress(double fraction) = 0;
    // The files of the selection done so far, for the progress text; each
    // comes just before the set_progress of the same moment.
    virtual void set_files_done(std::size_t /*done*/, std::size_t /*total*/) {}
    // Opens a notice dialog over the main window; does not wait for it.
    virtual void show_notice(const std::string& title, const std::string& message) = 0;
    // Enables "Start Sorting" and "Dry Run (Preview)" again.
    virtual void enable_run_buttons() = 0;
};

} // namespace quillow::sorting
