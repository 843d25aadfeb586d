#pragma once

#include <optional>
#include <string>

#include "sorting/file_date.h"
#include "sorting/form_values.h"

namespace quillow::cli {

// The form, as the command line fills it in.
struct SortRequest {
    std::string origin;
    std::string destination;
    std::string types;
    sorting::Structure structure = sorting::Structure::year_month;
    std::string topic;
    std::string pattern;
    sorting::Operation operation = sorting::Operation::move;
    bool subfolders = true;
    bool dry_run = false;
    sorting::DateSource date_source = sorting::DateSource::created;
    bool skip_identical = false;
    std::optional<std::string> journal; // --journal FILE
    bool json = false;
    bool quiet = false;
};

// Exit status: 0 when the run ended, 1 when it failed, 2 when the form's
// checks refused it.
int run_sort(const SortRequest& request);

} // namespace quillow::cli
