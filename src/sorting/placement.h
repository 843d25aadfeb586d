#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sorting/companions.h"
#include "sorting/file_date.h"
#include "sorting/file_system.h"
#include "sorting/form_values.h"
#include "sorting/native_text.h"
#include "sorting/run_observer.h"
#include "sorting/sorting_window.h"

namespace quillow::sorting {

// The name rules. The extension starts at the last dot and keeps it; a
// name whose dots all lead (".profile", "..pdf") has none.
struct NameParts {
    NativeView stem;
    NativeView extension;
};
NameParts split_name(NativeView filename);

// The extension without its dot, lower-cased; "other" without extension,
// empty when the extension is a lone dot. UTF-8 (the name's bytes on POSIX).
std::string file_type_of(NativeView filename);

// stem + "_" + counter + extension.
NativeString candidate_name(NativeView filename, unsigned long long counter);

struct FileDate {
    std::string year;         // no leading zeros
    std::string month;        // JAN ... DEC, whatever the language
    std::string day;          // 01 ... 31
    std::string month_number; // 01 ... 12
};

// The local calendar date of a time stamp in seconds.
std::optional<FileDate> local_date(long long seconds);

// Levels of the preset structures: topic, type, year, month, day, each
// when the structure has it and the value is there; the month as month_form
// says.
std::vector<std::string> preset_levels(Structure structure, std::string_view trimmed_topic,
                                       std::string_view type, const FileDate* date,
                                       MonthForm month_form = MonthForm::name);

// Levels of a custom pattern: the placeholders {year}, {month},
// {month_number} and {day} (only when the date is known), {type} and
// {topic} are replaced, then the
// text is split at slashes and backslashes and empty pieces dropped.
std::vector<std::string> pattern_levels(std::string_view pattern, const FileDate* date, std::string_view type,
                                        std::string_view trimmed_topic);

// The date parts of a local time.
FileDate date_parts(const LocalTime& time);

// Places one file after the form's current values, or in a dry run reports
// where it would go; logs its line. Throws SortError on failure. Keeps
// what it learns about the target folders for the rest of the run. The
// date levels and placeholders take the file's date from date_source.
class FilePlacement {
public:
    explicit FilePlacement(SortingWindow& window, DateSource date_source = DateSource::created);
    FilePlacement(SortingWindow& window, const RunOptions& options);

    void process_file(const NativeString& source_path, const std::string& dest_folder, bool dry_run);

    // Readies a group of companions to be placed as one: every file and
    // sidecar into the folder of the first file, dated by the first of
    // dates (one for each of its files, or none to read the first file's)
    // that is a capture time, all under one clash number where the names
    // are free. Returns the members, files before sidecars, to be placed
    // in that order by process_member.
    std::vector<Sidecar> start_group(const FileGroup& group, std::vector<FileDateResult> dates,
                                     const std::string& dest_folder, bool dry_run);
    // Places one member of the group started last, as process_file a file
    // (its line, last_skipped, last_clashed); throws PassedOver for that
    // member alone.
    void process_member(const Sidecar& member, bool dry_run);

    // The date of the file of the next process_file call, read beforehand
    // from the same source; used when its structure needs a date.
    void set_next_date(FileDateResult date) { next_date_ = std::move(date); }

    // Every file the run will place, before the first: a dry run that plans
    // names learns from them which names need no record.
    void expect_files(const std::vector<NativeString>& files);

    // The date read for the file of the last process_file call, with its
    // origin; empty when that file's structure needed no date.
    const std::optional<FileDateResult>& last_date() const { return last_date_; }

    // Of the last process_file or process_member call: the file was left where it is, its
    // bytes already at a name it would take (skip_identical); or its own
    // name was taken and it got another.
    bool last_skipped() const { return skipped_; }
    bool last_clashed() const { return clash_; }

private:
    // The folder that receives the file, after the form's values; sets
    // last_date_ where the structure reads a date.
    NativeString target_folder(const NativeString& source_path, NativeView filename,
                               const std::string& dest_folder, std::size_t& destination_size);
    // Places or reports one file into target_base, its counter at least
    // at_least; tail as member_name() takes it.
    void put(const NativeString& source_path, NativeView filename, const NativeString& target_base,
             std::size_t destination_size, const std::string& dest_folder, bool dry_run,
             unsigned long long at_least, std::size_t tail = 0);
    std::optional<FileDate> read_date(const NativeString& source_path, NativeView filename);
    // destination: the destination's text, with which target_base begins.
    NativeString place(const NativeString& source_path, NativeView destination,
                       const NativeString& target_base, NativeView filename, bool copy,
                       unsigned long long at_least = 0, std::size_t tail = 0);
    void ensure_folder(const NativeString& folder);
    // The warning, once a run, for a destination that refuses what copies carry.
    void warn_of_refusals(const std::string& dest_folder);
    // The name, among those the file's own name and its clashes give in
    // target_base up to the first free one, of a file with source's bytes;
    // in a dry run that plans names, a name planned counts with the bytes
    // of the file planned there.
    std::optional<NativeString> identical_target(const NativeString& source_path,
                                                 const NativeString& target_base, NativeView filename);

    SortingWindow& window_;
    DateSource date_source_;
    VideoTime video_time_;
    MonthForm month_form_;
    std::optional<FileDateResult> last_date_;
    RunObserver* observer_;
    std::optional<NamePlan> plan_; // a dry run that plans names
    bool clash_ = false;           // of the current file
    bool renamed_ = false;         // the current file was moved by a rename
    bool mark_clashes_ = false;    // a planned line ends in " [clash]"
    bool skip_identical_ = false;
    bool skipped_ = false; // of the current file
    // With skip_identical in a dry run that plans names: the source of the
    // file planned under each name.
    std::unordered_map<NativeString, NativeString, NativeHash, std::equal_to<>> planned_sources_;
    std::optional<FileDateResult> next_date_;
    std::optional<FileDateResult> pending_date_; // next_date_ during process_file
    std::unordered_set<NativeString> made_folders_;
    // Per target folder and file name (folder, NUL, name): the counter at
    // which the free-name search starts, kept once a name has clashed.
    std::unordered_map<NativeString, unsigned long long, NativeHash, std::equal_to<>> next_counters_;
    NativeString counter_key_; // the key of the current file, its buffer kept
    MetadataRefused refused_;  // what the destination refused so far
    struct Group {
        std::string dest_folder;
        NativeString target_base;
        std::size_t destination_size = 0;
        unsigned long long counter = 0;
    } group_; // the group started last
};

} // namespace quillow::sorting
