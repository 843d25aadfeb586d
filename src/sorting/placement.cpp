/*
 * Works out the folder and name each sorted file gets, then copies, moves or merely reports it.
 * process_file handles a single file; for a group, start_group must come first, as it fixes the
 * folder and clash number that process_member then uses for each member. Both routes end in put,
 * which skips identical files if asked, describes a dry run or calls place to claim a free name.
 * The date fields carry one file's or group's date from read_date to the observer, while folders
 * made and counters used are remembered across files.
 */
#include "sorting/placement.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "sorting/content_compare.h"
#include "sorting/file_system.h"
#include "sorting/paths.h"
#include "sorting/text_rules.h"

namespace quillow::sorting {

namespace {

constexpr const char* MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The search goes on behind the inserted value, so a value that contains its own placeholder does
// not make the loop endless.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value)
{
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

// Decimal digits are plain ASCII, so each can be widened to the native character type by itself.
NativeString native_number(unsigned long long n)
{
    const std::string digits = std::to_string(n);
    return NativeString(digits.begin(), digits.end());
}

} // namespace

// Splits at the last dot: "a.tar.gz" gives "a.tar" and ".gz". When nothing but dots stands before
// that dot, as in ".profile", the whole name is the stem. Both parts are views into filename.
NameParts split_name(NativeView filename)
{
    const std::size_t dot = filename.rfind(NativeChar('.'));
    if (dot == NativeView::npos || filename.find_first_not_of(NativeChar('.')) >= dot) {
        return {filename, {}};
    }
    return {filename.substr(0, dot), filename.substr(dot)};
}

// "Photo.JPG" gives "jpg" and a name without an extension gives "other". A name that ends in a
// dot, such as "a.", gives an empty type, for which preset_levels adds no folder.
std::string file_type_of(NativeView filename)
{
    const NameParts parts = split_name(filename);
    if (parts.extension.empty()) {
        return "other";
    }
    return unicode_lower(to_utf8(parts.extension.substr(1)));
}

// The number goes before the extension, so the file keeps its type: "a.jpg" with 2 gives
// "a_2.jpg", and ".profile" gives ".profile_2".
NativeString candidate_name(NativeView filename, unsigned long long counter)
{
    const NameParts parts = split_name(filename);
    NativeString name(parts.stem);
    name += NativeChar('_');
    name += native_number(counter);
    name += parts.extension;
    return name;
}

std::optional<FileDate> local_date(long long seconds)
{
    const std::optional<LocalTime> time = local_time(seconds);
    if (!time) {
        return std::nullopt;
    }
    return date_parts(*time);
}

// The order is fixed: topic, type, then date from year down to day. A part that is empty or
// missing adds no level, so the file lands further up instead of in a folder without a name.
std::vector<std::string> preset_levels(Structure structure, std::string_view trimmed_topic,
                                       std::string_view type, const FileDate* date, MonthForm month_form)
{
    const StructureTraits& traits = traits_of(structure);
    std::vector<std::string> levels;
    if (traits.topic_required && !trimmed_topic.empty()) {
        levels.emplace_back(trimmed_topic);
    }
    if (traits.type_level && !type.empty()) {
        levels.emplace_back(type);
    }
    if (date != nullptr) {
        // date_levels counts from the year: 2 gives year and month. The limit of 3 keeps the index
        // inside parts whatever the traits say.
        const std::string* const parts[] = {
            &date->year, month_form == MonthForm::number ? &date->month_number : &date->month, &date->day};
        for (int i = 0; i < traits.date_levels && i < 3; ++i) {
            levels.push_back(*parts[i]);
        }
    }
    return levels;
}

std::vector<std::string> pattern_levels(std::string_view pattern, const FileDate* date, std::string_view type,
                                        std::string_view trimmed_topic)
{
    std::string text(pattern);
    // Without a date its placeholders stay in the text as written, so "{year}" becomes a folder
    // name.
    if (date != nullptr) {
        replace_all(text, "{year}", date->year);
        replace_all(text, "{month}", date->month);
        replace_all(text, "{month_number}", date->month_number);
        replace_all(text, "{day}", date->day);
    }
    replace_all(text, "{type}", type);
    // The topic goes in last, so "{year}" typed into a topic stays as it is. Splitting comes after
    // that, so the topic "a/b" gives two levels.
    replace_all(text, "{topic}", trimmed_topic);
    std::vector<std::string> levels;
    std::size_t start = 0;
    // The loop runs one step past the last character to close the final level. Empty levels are
    // dropped: "2024//jpg/" gives "2024" and "jpg".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/' || text[i] == '\\') {
            if (i > start) {
                levels.push_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return levels;
}

// Day and month number are padded to two digits so that folders sort in calendar order: day 7
// gives "07".
FileDate date_parts(const LocalTime& time)
{
    const char day[3] = {static_cast<char>('0' + time.day / 10), static_cast<char>('0' + time.day % 10),
                         '\0'};
    // Turns a month counted from 1 into an index: 3 gives 14 % 12 = 2, "MAR", and 12 gives 11,
    // "DEC". The remainder keeps a month of 0 inside the table as well.
    const int month = (time.month + 11) % 12;
    const char month_number[3] = {static_cast<char>('0' + (month + 1) / 10),
                                  static_cast<char>('0' + (month + 1) % 10), '\0'};
    return FileDate{std::to_string(time.year), MONTHS[month], day, month_number};
}

FilePlacement::FilePlacement(SortingWindow& window, DateSource date_source)
    : FilePlacement(window, RunOptions{.date_source = date_source})
{
}

// plan_ exists just for runs with plan_names, and its presence is what later switches place from
// acting on the disk to claiming names. The clash mark in the log is for such plans when clashes
// are not counted instead.
FilePlacement::FilePlacement(SortingWindow& window, const RunOptions& options)
    : window_(window), date_source_(options.date_source), video_time_(options.video_time),
      month_form_(options.month_form), observer_(options.observer),
      mark_clashes_(options.plan_names && !options.count_clashes), skip_identical_(options.skip_identical)
{
    if (options.plan_names) {
        plan_.emplace();
    }
    take_metadata_refused(); // what an earlier run on this thread left
}

void FilePlacement::expect_files(const std::vector<NativeString>& files)
{
    if (plan_) {
        plan_->expect_files(files);
    }
}

// Uses a date that was handed over before it opens the file. Call it once per file: the move
// leaves pending_date_ set but emptied, and process_file and start_group set it afresh. A failed
// read is logged and the file is still placed, without date levels.
std::optional<FileDate> FilePlacement::read_date(const NativeString& source_path, NativeView filename)
{
    // The full result is kept, failure included, because the observer gets it later with the
    // placement.
    last_date_ =
        pending_date_ ? std::move(*pending_date_) : file_date(source_path, date_source_, video_time_);
    if (last_date_->time) {
        return date_parts(*last_date_->time);
    }
    const std::string line =
        "Warning: Could not get date for " + to_display(filename) + ": " + last_date_->failure + ".";
    window_.log(line);
    if (observer_ != nullptr) {
        observer_->date_unreadable(source_path, line);
    }
    return std::nullopt;
}

void FilePlacement::process_file(const NativeString& source_path, const std::string& dest_folder,
                                 bool dry_run)
{
    const NativeView filename = last_component<NativeChar>(NATIVE_PATH_RULES, source_path);
    check_usable_name(filename);
    if (plan_) {
        plan_->expect(filename);
    }
    last_date_.reset();
    // The exchange clears next_date_, so a date handed over for this file cannot be used for the
    // next one.
    pending_date_ = std::exchange(next_date_, std::nullopt);
    std::size_t destination_size = 0;
    const NativeString target_base = target_folder(source_path, filename, dest_folder, destination_size);
    put(source_path, filename, target_base, destination_size, dest_folder, dry_run, 0);
}

namespace {

// Whether anything stands at path, a dangling link included. One that
// cannot be looked at counts as free: the placement itself then judges.
bool occupied(const NativeString& path)
{
    return read_identity(path).has_value();
}

} // namespace

// Settles what the group shares and returns its members, main files first, for process_member to
// place one by one. group.files must not be empty. Without dates, read_date opens the first file
// itself.
std::vector<Sidecar> FilePlacement::start_group(const FileGroup& group, std::vector<FileDateResult> dates,
                                                const std::string& dest_folder, bool dry_run)
{
    const NativeString& first = group.files.front();
    const NativeView filename = last_component<NativeChar>(NATIVE_PATH_RULES, first);
    last_date_.reset();
    next_date_.reset();
    pending_date_.reset();
    if (!dates.empty()) {
        // The photo's capture time, else the first that the metadata or a
        // name tells, else the first file's.
        std::size_t chosen = 0;
        // One full pass for each origin, so a capture time in a later file wins over a name date
        // in an earlier one. If neither is found, entry 0 is used even when it holds no time, and
        // read_date then warns.
        for (const DateOrigin wanted : {DateOrigin::taken, DateOrigin::name}) {
            const auto found = std::find_if(dates.begin(), dates.end(), [&](const FileDateResult& date) {
                return date.time && date.origin == wanted;
            });
            if (found != dates.end()) {
                chosen = static_cast<std::size_t>(found - dates.begin());
                break;
            }
        }
        pending_date_ = std::move(dates[chosen]);
    }
    group_.dest_folder = dest_folder;
    // The folder comes from the first file alone, its type level included, so the group stays
    // together: "a.jpg" and "a.png" both go under "jpg".
    group_.target_base = target_folder(first, filename, dest_folder, group_.destination_size);
    const NativeString& target_base = group_.target_base;

    std::vector<Sidecar> members;
    for (const NativeString& file : group.files) {
        members.push_back({file, 0});
    }
    members.insert(members.end(), group.sidecars.begin(), group.sidecars.end());
    // One clash number for the whole group: the first at which every name
    // is free. Should another process take one of them meanwhile, that
    // file gets the next free name of its own: nothing is ever replaced.
    group_.counter = 0;
    // A single member needs no shared number, as place finds one for it. A dry run without a plan
    // does not look for free names, so the number stays 0.
    if (members.size() > 1 && (!dry_run || plan_)) {
        // If "a.jpg" is taken but "a.png" is free, 0 fails for both and the next try is "a_1.jpg"
        // with "a_1.png".
        for (;; ++group_.counter) {
            const bool all_free = std::none_of(members.begin(), members.end(), [&](const Sidecar& member) {
                const NativeView name =
                    last_component<NativeChar>(NATIVE_PATH_RULES, NativeView(member.path));
                return occupied(entry_path(target_base, member_name(name, member.tail, group_.counter)));
            });
            if (all_free) {
                break;
            }
        }
    }
    return members;
}

// Needs a preceding start_group, whose results sit in group_. The date is not reset here, so the
// observer gets the group's date with each member.
void FilePlacement::process_member(const Sidecar& member, bool dry_run)
{
    const NativeView name = last_component<NativeChar>(NATIVE_PATH_RULES, NativeView(member.path));
    check_usable_name(name);
    if (plan_) {
        plan_->expect(name);
    }
    put(member.path, name, group_.target_base, group_.destination_size, group_.dest_folder, dry_run,
        group_.counter, member.tail);
}

NativeString FilePlacement::target_folder(const NativeString& source_path, NativeView filename,
                                          const std::string& dest_folder, std::size_t& destination_size)
{
    const Structure structure = window_.read_structure();
    const StructureTraits& traits = traits_of(structure);

    std::vector<std::string> levels;
    // A pattern reads the date whether or not it holds a date placeholder, so an unreadable date
    // is logged here in either case.
    if (traits.pattern) {
        const std::string pattern = window_.read_text(FormField::custom_pattern);
        const std::optional<FileDate> date = read_date(source_path, filename);
        const std::string type = file_type_of(filename);
        const std::string topic = trim_white_space(window_.read_text(FormField::topic));
        levels = pattern_levels(pattern, date ? &*date : nullptr, type, topic);
    } else {
        // Only what the preset uses is read: a preset without date levels
        // never reads the file's date, and so never warns about it.
        std::string topic;
        if (traits.topic_required) {
            topic = trim_white_space(window_.read_text(FormField::topic));
        }
        std::string type;
        if (traits.type_level) {
            type = file_type_of(filename);
        }
        std::optional<FileDate> date;
        if (traits.date_levels > 0) {
            date = read_date(source_path, filename);
        }
        // The month form applies to presets; a pattern chooses through {month} or {month_number}.
        levels = preset_levels(structure, topic, type, date ? &*date : nullptr, month_form_);
    }

    NativeString target_base = to_native(dest_folder);
    // Levels hold no separators, so each join keeps the destination's text
    // in front (on POSIX; a plan on Windows does not rely on it).
    destination_size = target_base.size();
    // Without levels the file goes straight into the destination folder.
    for (const std::string& level : levels) {
        target_base = join_path<NativeChar>(NATIVE_PATH_RULES, target_base, to_native(level));
    }
    return target_base;
}

// The first destination_size characters of target_base are the destination folder itself; the rest
// are the levels below it. at_least is the lowest clash number to try.
void FilePlacement::put(const NativeString& source_path, NativeView filename, const NativeString& target_base,
                        std::size_t destination_size, const std::string& dest_folder, bool dry_run,
                        unsigned long long at_least, std::size_t tail)
{
    // These flags describe one file, so they are cleared before any early return can leave the
    // last file's values standing.
    clash_ = false;
    renamed_ = false;
    skipped_ = false;
    const NativeView destination = NativeView(target_base).substr(0, destination_size);
    std::string line;
    NativeString final_dest;
    bool copy = false;
    // The folder is made and cleared of stale temporaries before the comparison, so even a skipped
    // file leaves its folder behind. The later call for the same folder then finds it remembered
    // and does nothing.
    if (!dry_run && skip_identical_) {
        ensure_folder(target_base);
    }
    if (skip_identical_) {
        // A skipped file stays at its source, in a move as well as in a copy.
        if (std::optional<NativeString> there = identical_target(source_path, target_base, filename)) {
            skipped_ = true;
            line = dry_run ? "[DRY RUN] Skipped (already there): " : "Skipped (already there): ";
            line += to_display(filename);
            line += " -> ";
            line += to_display(*there);
            if (observer_ != nullptr) {
                observer_->skipped(source_path, *there);
            }
            window_.log(line);
            return;
        }
    }
    if (dry_run) {
        copy = window_.read_operation().operation == Operation::copy;
        // Without a plan the line shows the name for at_least without a look at whether it is
        // taken; with one, place finds a name that no earlier file has claimed.
        final_dest = plan_ ? place(source_path, destination, target_base, filename, copy, at_least, tail)
                           : join_path<NativeChar>(NATIVE_PATH_RULES, target_base,
                                                   member_name(filename, tail, at_least));
        line = copy ? "[DRY RUN] Would copy: " : "[DRY RUN] Would move: ";
    } else {
        ensure_folder(target_base);
        copy = window_.read_operation().operation == Operation::copy;
        final_dest = place(source_path, destination, target_base, filename, copy, at_least, tail);
        warn_of_refusals(dest_folder);
        line = copy ? "Copied: " : "Moved: ";
    }
    line += to_display(filename);
    line += " -> ";
    line += to_display(final_dest);
    if (mark_clashes_ && clash_) {
        line += " [clash]";
    }
    // A planned target has no content on disk yet. Remembering its source lets identical_target
    // compare later files with the bytes that would be there.
    if (plan_ && skip_identical_) {
        planned_sources_.insert_or_assign(final_dest, source_path);
    }
    if (observer_ != nullptr) {
        observer_->placed({source_path, final_dest, copy ? Operation::copy : Operation::move, dry_run,
                           last_date_ ? &*last_date_ : nullptr, clash_, renamed_});
    }
    window_.log(line);
}

void FilePlacement::warn_of_refusals(const std::string& dest_folder)
{
    // refused_ is kept from file to file, so the warning comes when something new is refused and
    // not after each file.
    if (take_new_refusals(refused_)) {
        const std::string line = metadata_warning(dest_folder, refused_);
        window_.log(line);
        if (observer_ != nullptr) {
            observer_->metadata_refused(line);
        }
    }
}

// Makes a folder and clears its leftovers on first use, then remembers it so that later files cost
// no disk access. The observer hears just of folders that this call created.
void FilePlacement::ensure_folder(const NativeString& folder)
{
    if (made_folders_.count(folder) == 0) {
        if (observer_ == nullptr) {
            make_folders(folder);
        } else {
            std::vector<NativeString> made;
            make_folders(folder, &made);
            if (!made.empty()) {
                observer_->folders_made(made);
            }
        }
        remove_stale_temporaries(folder); // left by runs that were killed
        // Remembered last: if a step above throws, the next file for this folder tries again.
        made_folders_.insert(folder);
    }
}

// Walks the names this file could have been given, its own, then "_1", "_2" and so on, until one
// holds the same content or is free. If "a.jpg" differs and "a_1.jpg" matches, the latter is
// returned. A source that cannot be opened counts as having no duplicate, and the placement goes
// ahead.
std::optional<NativeString> FilePlacement::identical_target(const NativeString& source_path,
                                                            const NativeString& target_base,
                                                            NativeView filename)
{
    std::optional<ContentComparison> source = ContentComparison::open(source_path);
    if (!source) {
        return std::nullopt;
    }
    for (unsigned long long counter = 0;; ++counter) {
        NativeString candidate =
            join_path<NativeChar>(NATIVE_PATH_RULES, target_base,
                                  counter == 0 ? NativeString(filename) : candidate_name(filename, counter));
        const NativeString* bytes_of = &candidate;
        if (plan_) {
            if (const auto planned = planned_sources_.find(candidate); planned != planned_sources_.end()) {
                bytes_of = &planned->second;
            }
        }
        // A break leaves the switch and not the loop, so different content moves on to the next
        // number.
        switch (source->compare(*bytes_of)) {
        case ContentComparison::Result::same: return candidate;
        case ContentComparison::Result::different: break;
        case ContentComparison::Result::missing:
            // A missing source behind a planned name does not end the search, because that name is
            // still claimed.
            if (bytes_of == &candidate) {
                return std::nullopt; // the first free name: nothing more to compare
            }
            break;
        // A file already at its own target is no duplicate of itself.
        case ContentComparison::Result::same_file: return std::nullopt;
        }
    }
}

NativeString FilePlacement::place(const NativeString& source_path, NativeView destination,
                                  const NativeString& target_base, NativeView filename, bool copy,
                                  unsigned long long at_least, std::size_t tail)
{
    const NameAt name_at = [&](unsigned long long counter) {
        const NativeString name = member_name(filename, tail, counter);
        // Longer than any file system takes (255 UTF-16 units on Windows,
        // 255 bytes elsewhere): no free name is left to try.
        if (counter > 0 && name.size() > 255) {
            throw PassedOver("'" + to_display(filename) + (copy ? "' was not copied" : "' was not moved") +
                             ": the free name would be longer than the file system allows");
        }
        return entry_path(target_base, name);
    };
    // With a plan the name is claimed and the method ends here, before the counters, the placing
    // notice and the copy or move below.
    if (plan_) {
        Placed placed =
            plan_->claim(source_path, filename, destination, target_base, name_at, !copy, at_least);
        clash_ = placed.counter > 0;
        // A member of a local object is not moved on return by itself, so without std::move the
        // text would be copied.
        return std::move(placed.target);
    }
    // Where the last file of this name went in this folder: the names up to
    // its counter were all in use then, so the search starts after it. The
    // rename that cannot replace still judges every name it tries.
    NativeString& key = counter_key_;
    // The zero character cannot occur in a path, so folder "a" with name "bc" and folder "ab" with
    // name "c" get different keys. The member string is reused to save an allocation for each
    // file.
    key.assign(target_base);
    key += NativeChar('\0');
    key += filename;
    const auto known = next_counters_.find(NativeView(key));
    // After "a_3.jpg" the stored value is 4, so the next "a.jpg" starts there, unless the group's
    // number is higher.
    const unsigned long long first = std::max(known == next_counters_.end() ? 0 : known->second, at_least);
    // Sent before the disk is touched. The name is the first one to be tried; if it turns out to
    // be taken, the later placed notice carries the final one.
    if (observer_ != nullptr) {
        const NativeString planned = name_at(first);
        observer_->placing({source_path, planned, first, copy ? Operation::copy : Operation::move,
                            last_date_ ? &*last_date_ : nullptr});
    }
    // Ends by returning or throwing after at most two attempts. known stays valid throughout, as
    // next_counters_ is not changed before the result is in.
    for (bool folder_made_again = false;;) {
        Placed placed = copy ? copy_to_free_name(source_path, target_base, name_at, first)
                             : move_to_free_name(source_path, target_base, name_at, first);
        if (placed.result == PlaceResult::done) {
            clash_ = placed.counter > 0;
            renamed_ = placed.renamed;
            // A name placed without a clash gets no entry, which keeps the map small when most
            // names are unique. The next file of that name starts at 0 and meets the clash there.
            if (known != next_counters_.end()) {
                known->second = placed.counter + 1;
            } else if (placed.counter > 0) {
                next_counters_.emplace(key, placed.counter + 1);
            }
            return std::move(placed.target);
        }
        // The folder was removed since this run made it: make it again, once.
        if (folder_made_again) {
            throw SortError("Cannot use folder '" + to_display(target_base) + "': it keeps disappearing");
        }
        folder_made_again = true;
        // Without this, ensure_folder would find the folder remembered and not make it again.
        made_folders_.erase(target_base);
        ensure_folder(target_base);
    }
}

} // namespace quillow::sorting
