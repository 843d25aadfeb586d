#pragma once

#include <optional>
#include <string>

#include "journal/json_line.h"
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
    sorting::VideoTime video_time = sorting::VideoTime::utc;
    sorting::MonthForm month_form = sorting::MonthForm::name;
    bool companions = true; // --no-companions turns it off
    bool skip_identical = false;
    std::optional<std::string> journal; // --journal FILE
    bool json = false;
    bool quiet = false;
};

// The structure the options choose: the one named by --structure, else
// "Custom..." for a pattern and "Topic/Year/Month" for a topic alone; set
// in request. Returns why the options cannot be meant, empty when they can:
// a pattern or a topic (not empty) that the structure does not use.
std::string choose_structure(SortRequest& request, std::optional<sorting::Structure> named,
                             bool pattern_given, bool topic_given);

// What the run could not do, told before it starts: the exit status and
// the message; status 0 when it may start. A destination that is not a
// folder (2), an origin that cannot be listed (1).
struct Refusal {
    int status = 0;
    std::string message;
};
Refusal refusal(const SortRequest& request);

// The folder relative paths are taken from; empty where it cannot be read.
sorting::NativeString working_folder();
// The request's form and options, as a run's first journal line and its
// JSON start event give them.
void describe_request(journal::JsonLine& line, const SortRequest& request);

// Exit status: 0 when the run ended, 1 when it failed or the origin cannot
// be read, 2 when the form's checks refused it or the destination is not a
// folder, 3 when the run ended but standard output was closed before all
// its lines were written.
int run_sort(const SortRequest& request);

} // namespace quillow::cli
