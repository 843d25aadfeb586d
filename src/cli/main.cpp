// quillow-cli: Quillow's sorting run from the command line, with a preview
// that is the plan, a journal of every real run, and an undo.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/sort_command.h"
#include "cli/undo_command.h"
#include "cli/watch_command.h"
#include "config/build_info.h"
#include "sorting/form_values.h"
#include "sorting/native_text.h"

namespace {

using quillow::cli::SortRequest;
using quillow::cli::UndoRequest;
namespace sorting = quillow::sorting;

// Serves both as the starting value of sort.types and as the default that the help shows, so the
// two cannot differ.
constexpr const char* DEFAULT_TYPES = "pdf, docx, xlsx, jpg, png, txt";

// Lists the labels of STRUCTURE_TABLE in table order, quoted and separated by commas, for the help
// of --structure and for the error after a wrong value.
std::string structure_choices()
{
    std::string text;
    for (const sorting::StructureTraits& traits : sorting::STRUCTURE_TABLE) {
        // Tested before the label is added, so the first label alone goes without a comma.
        text += text.empty() ? "" : ", ";
        text += '"';
        text += traits.label;
        text += '"';
    }
    return text;
}

// The structure of a menu label, as the menu offers them.
std::optional<sorting::Structure> structure_of(std::string_view label)
{
    for (const sorting::StructureTraits& traits : sorting::STRUCTURE_TABLE) {
        // The whole label has to match, case included: "Year/Month" is found, "year/month" is not.
        if (traits.label == label) {
            return traits.structure;
        }
    }
    return std::nullopt;
}

// Declares the options, parses the arguments, checks what CLI11 cannot check alone, and hands the
// filled request to one command, whose result becomes the exit status. The options write into the
// local variables below by reference, so these have to live until parse() is done. Values that
// need turning into enums are kept as text or flags first and converted after the parse.
int run(int argc, char** argv)
{
#ifdef _WIN32
    // CLI11's own help and errors are UTF-8; the log goes to a console as UTF-16.
    SetConsoleOutputCP(CP_UTF8);
#endif
    CLI::App app("Sorts files into folders by date, type, topic or a pattern, as Quillow's window does.",
                 "quillow-cli");
    app.set_version_flag("--version", std::string("quillow-cli ") + quillow::APP_VERSION);
    // Exactly one subcommand has to be given, which the chain of parsed() tests at the end relies
    // on.
    app.require_subcommand(1);
    app.footer("Exit status: 0 when the run ended, 1 when it failed, 2 for a usage error, 3 when standard "
               "output was closed before the end. See quillow-cli(1).");

    SortRequest sort;
    sort.types = DEFAULT_TYPES;
    // Has to stay equal to the default_str() of --structure, which changes only the help text and
    // not this variable. The same holds for date and video_time.
    std::string structure = "Year/Month";
    bool copy = false;
    bool move = false;
    bool no_subfolders = false;
    bool subfolders = false;
    std::string date = "created";
    bool month_numbers = false;
    std::string video_time = "utc";
    // The form's options, shared by sort and watch; only one of them is
    // parsed, so both fill in the same values. Returns the options the
    // structure is chosen from.
    struct StructureOptions {
        // Kept for their count(), which tells an option that was given from one left at its
        // default; the variables alone cannot show that.
        CLI::Option* structure;
        CLI::Option* pattern;
        CLI::Option* topic;
    };
    auto add_form_options = [&](CLI::App* command) {
        command->add_option("ORIGIN", sort.origin, "The folder to sort")->required();
        command->add_option("DEST", sort.destination, "The folder that receives the sorted files")
            ->required();
        command->add_option("--types", sort.types, "File types, separated by commas")
            ->default_str(DEFAULT_TYPES);
        CLI::Option* structure_option = command->add_option(
            "--structure", structure, "The folder structure, one of " + structure_choices());
        // CLI11 takes an empty string from a check as success and any other text as the error to
        // print.
        structure_option->default_str("Year/Month")->check([](const std::string& label) {
            return structure_of(label) ? std::string() : "not one of " + structure_choices();
        });
        CLI::Option* topic_option = command->add_option(
            "--topic", sort.topic, "The topic name (\"Topic/Year/Month\" when alone, {topic} in a pattern)");
        CLI::Option* pattern_option =
            command->add_option("--pattern", sort.pattern,
                                "The custom pattern of \"Custom...\" (the structure it implies): {year}, "
                                "{month}, {month_number}, {day}, {type}, {topic}");
        // Only copy is read later. The variable behind --move exists so that the default can be
        // spelled out and a clash with --copy refused; --subfolders works the same way beside
        // --no-subfolders.
        CLI::Option* copy_flag = command->add_flag("--copy", copy, "Copy the files");
        CLI::Option* move_flag = command->add_flag("--move", move, "Move the files (the default)");
        copy_flag->excludes(move_flag);
        CLI::Option* sub_flag =
            command->add_flag("--subfolders", subfolders, "Include subfolders (the default)");
        CLI::Option* no_sub_flag =
            command->add_flag("--no-subfolders", no_subfolders, "Only ORIGIN's own files");
        sub_flag->excludes(no_sub_flag);
        command->add_option("--date", date, "Where a file's date comes from: created, modified or taken")
            ->check(CLI::IsMember({"created", "modified", "taken"}))
            ->default_str("created");
        command->add_flag("--month-numbers", month_numbers,
                          "Month folders of the presets as 01 ... 12 rather than JAN ... DEC");
        command
            ->add_option("--video-time", video_time,
                         "What a movie header's creation time is: utc (converted to this machine's zone) or "
                         "local (the camera wrote its own clock)")
            ->check(CLI::IsMember({"utc", "local"}))
            ->default_str("utc");
        command->add_flag(
            "--skip-identical", sort.skip_identical,
            "Leave a file where it is when a file with the same bytes already stands under its name "
            "or one a clash gives it");
        CLI::Option* json = command->add_flag("--json", sort.json, "One JSON object a line per event");
        command->add_flag("-q,--quiet", sort.quiet, "No log lines and no progress; errors only")
            ->excludes(json);
        return StructureOptions{
            .structure = structure_option, .pattern = pattern_option, .topic = topic_option};
    };
    CLI::App* sort_app = app.add_subcommand("sort", "Move or copy the matching files of ORIGIN into DEST.");
    // sort and watch each get their own set of options writing to the same variables, so the
    // handles of the command that was parsed have to be used for count().
    const StructureOptions sort_structure = add_form_options(sort_app);
    // The watcher places each file on its own: companions are sort's alone.
    bool no_companions = false;
    sort_app->add_flag("--no-companions", no_companions,
                       "Sort each file on its own: sidecars (.xmp, .aae, .json, .thm) stay, and a raw and "
                       "its JPEG are dated and numbered apart");
    // A dry run excludes --journal, since it changes nothing that a journal could record.
    CLI::Option* sort_dry = sort_app->add_flag(
        "--dry-run", sort.dry_run, "Show the plan, names taken by clashes included; change nothing");
    sort_app->add_option("--journal", sort.journal, "Write the run's journal to FILE (a new file)")
        ->excludes(sort_dry);

    quillow::cli::WatchRequest watch;
    CLI::App* watch_app = app.add_subcommand(
        "watch", "Sort ORIGIN into DEST, then each file that arrives once it has settled; until stopped.");
    const StructureOptions watch_structure = add_form_options(watch_app);
    // The default_str() values of the watch options are help text only. The values used when an
    // option is left out come from WatchRequest itself, so a change there has to be repeated here.
    watch_app
        ->add_option("--settle", watch.settle_seconds,
                     "Seconds a file must stay unchanged and closed before it is sorted")
        ->default_str("5")
        ->check(CLI::Range(0.1, 86400.0));
    // The range keeps 0 from being given by hand; without the option poll_seconds stays as
    // WatchRequest sets it. The least value, 0.1, looks every 100 ms.
    watch_app->add_option("--poll", watch.poll_seconds, "Look through ORIGIN every SECONDS instead of events")
        ->check(CLI::Range(0.1, 86400.0));
    // The leading "!" makes this a negative flag: giving --no-initial stores false in
    // watch.initial.
    watch_app->add_flag("!--no-initial", watch.initial, "Leave the files already there; sort only arrivals");
    watch_app->add_flag("--hidden", watch.hidden, "Sort names starting with a dot too");
    watch_app->add_option("--batch-files", watch.batch_files, "At most this many files in one run")
        ->default_str("500")
        ->check(CLI::Range(1, 1000000));
    watch_app->add_option("--batch-seconds", watch.batch_seconds, "A run takes at most this long")
        ->default_str("10")
        ->check(CLI::Range(0.1, 86400.0));
    watch_app->add_option("--log", watch.log_file,
                          "Append the lines to FILE instead of the standard streams");

    UndoRequest undo;
    // Not passed on to run_undo(). The check after the parse lets a request without a run through
    // only when --last was given, so an empty undo.run stands for the newest run.
    bool last = false;
    CLI::App* undo_app = app.add_subcommand(
        "undo", "Take a run back, newest file first: a run's id (see runs), a journal, or --last.");
    CLI::Option* run_arg =
        undo_app->add_option("RUN", undo.run, "The run's id as runs lists it, or the path of its journal");
    CLI::Option* last_flag =
        undo_app->add_flag("--last", last, "The newest run that placed files and is not wholly undone");
    run_arg->excludes(last_flag);
    CLI::Option* undo_dry = undo_app->add_flag("--dry-run", undo.dry_run, "Show what would be done");
    undo_app->add_option("--journal", undo.journal, "Write the undo's own journal to FILE (a new file)")
        ->excludes(undo_dry);
    undo_app->add_flag("--accept-foreign", undo.accept_foreign,
                       "Take a journal your own Quillow did not write; every other check still holds");
    CLI::Option* undo_json = undo_app->add_flag("--json", undo.json, "One JSON object a line per event");
    undo_app->add_flag("-q,--quiet", undo.quiet, "No log lines; errors only")->excludes(undo_json);

    quillow::cli::RunsRequest runs;
    CLI::App* runs_app =
        app.add_subcommand("runs", "List the runs of the window and the command line, newest first.");
    runs_app->add_flag("--json", runs.json, "One JSON object a line per run");

    try {
        // Throws for --help and --version too, not only for errors; the handler below tells them
        // apart by the exit code.
        app.parse(argc, argv);
        // CLI11 has no rule here that one of the two must be given. Thrown inside the try, the
        // error is printed and counted like CLI11's own.
        if (undo_app->parsed() && !undo.run && !last) {
            throw CLI::RequiredError("RUN or --last");
        }
        if (sort_app->parsed() || watch_app->parsed()) {
            const StructureOptions& given = sort_app->parsed() ? sort_structure : watch_structure;
            // The structure is passed only when it was given. With a pattern and no --structure,
            // the variable still holds "Year/Month", and passing that would look like a choice the
            // user made.
            const std::string problem = quillow::cli::choose_structure(
                sort, given.structure->count() > 0 ? structure_of(structure) : std::nullopt,
                given.pattern->count() > 0, given.topic->count() > 0);
            if (!problem.empty()) {
                throw CLI::ValidationError(problem);
            }
        }
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        // CLI11 has a code for each kind of error, such as 106 for a missing required option; they
        // all become 2, while help and version stay 0.
        return code == 0 ? 0 : 2;
    }

    if (sort_app->parsed() || watch_app->parsed()) {
        // Without either flag copy is false, so the files are moved.
        sort.operation = copy ? sorting::Operation::copy : sorting::Operation::move;
        sort.subfolders = !no_subfolders;
        // The IsMember check has already limited the text to three words, so the fallback only
        // satisfies the optional.
        sort.date_source = sorting::parse_date_source(date).value_or(sorting::DateSource::created);
        sort.month_form = month_numbers ? sorting::MonthForm::number : sorting::MonthForm::name;
        sort.video_time = video_time == "local" ? sorting::VideoTime::local : sorting::VideoTime::utc;
    }
    if (sort_app->parsed()) {
        sort.companions = !no_companions;
        return quillow::cli::run_sort(sort);
    }
    if (watch_app->parsed()) {
        sort.companions = false;
        // Comes after the conversions above and after companions is set; a field of sort changed
        // later would not reach the watcher.
        watch.form = sort;
        return quillow::cli::run_watch(watch);
    }
    if (runs_app->parsed()) {
        return quillow::cli::run_runs(runs);
    }
    // Reached only for undo, as the other three subcommands have returned by now.
    return quillow::cli::run_undo(undo);
}

} // namespace

#ifdef _WIN32
// Windows gives the arguments as UTF-16, whatever the code page: they are
// converted to UTF-8 once, here, as the rest of the program takes them.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(sorting::to_utf8(argv[i]));
    }
    // Filled only once arguments is complete: a vector that grows moves its strings, and the
    // pointers to short ones would then dangle. The strings have to outlive run(), which reads
    // through these pointers.
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    // Ends the array with a null pointer as main()'s argv does; argc does not count it.
    pointers.push_back(nullptr);
    return run(argc, pointers.data());
}
#else
int main(int argc, char** argv)
{
    return run(argc, argv);
}
#endif
