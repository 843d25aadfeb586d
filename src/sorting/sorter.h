#pragma once

#include <optional>
#include <string>

#include "sorting/file_date.h"
#include "sorting/form_values.h"
#include "sorting/native_text.h"
#include "sorting/run_observer.h"
#include "sorting/sorting_window.h"

namespace quillow::sorting {

// The form as a run starts from it.
struct RunForm {
    std::string origin{};
    std::string destination{};
    std::string file_types{};
    Structure structure = Structure::year_month;
    std::string custom_pattern{};
    std::string topic{};
};

// The checks made before a run starts, in their order: the message of the
// first that fails, or none when the run may start. Texts count as typed: a
// text of blanks only is not empty. The origin must name a folder (a link to
// one counts).
std::optional<std::string> check_form(const RunForm& form);

// The whole run on the calling (worker) thread: header, selection, one
// placement per file, progress, failure report, closing line, and finally
// enable_run_buttons(). Never throws. The options choose the date source,
// whether identical files are skipped and whether a dry run plans names;
// they may observe each placement (with the date read for it) and stop
// the run.
void sort_files(SortingWindow& window, bool dry_run, const RunOptions& options = {});

} // namespace quillow::sorting
