// Moves and copies to the first free name, on top of the platform's calls.
#include <atomic>
#include <climits>
#include <iterator>
#include <utility>

#include "sorting/file_system.h"
#include "sorting/paths.h"
#include "sorting/placement.h"

namespace quillow::sorting {

namespace {

detail::MomentHook moment_hook = nullptr;
thread_local MetadataRefused metadata_refused;

// Spelled out character by character so that the array suits both narrow and wide NativeChar. The
// prefix is 9 characters long; the closing NUL makes std::size 10.
constexpr NativeChar TEMPORARY_PREFIX[] = {'.', 'q', 'u', 'i', 'l', 'l', 'o', 'w', '-', '\0'};

// Copies source into folder under a temporary name and places it under the
// first free name from `first` on; a move then deletes the source. A source
// that changes while it is copied is copied once more; a second change ends
// with a failure and leaves the source as it is. With single_target, only
// name_at(first) is tried and name_taken is returned when it is in use.
Placed transfer(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                unsigned long long first, bool move, bool flush, bool single_target)
{
    // Both counters outlive a pass of the outer loop, and each pass stages a fresh copy. The first
    // two too_recent answers simply repeat the pass; the third and fourth count as changes, so a
    // source that stays too recent fails on the fourth pass.
    int changes = 0;
    int too_recent = 0;
    // A second change ends the run, in the words of the last one seen.
    const auto changed = [&](StagedCopy::Source state) {
        // Returns on the first change, so that the caller can start another pass, and throws on
        // the second.
        if (++changes >= 2) {
            if (state == StagedCopy::Source::opened_for_writing) {
                fail_open_for_writing(source);
            }
            fail_changed(source);
        }
    };
    while (true) {
        std::optional<StagedCopy> staged = StagedCopy::stage(source, folder, flush);
        if (!staged) {
            return {PlaceResult::folder_missing, first, {}};
        }
        const StagedCopy::Source state = staged->check_source();
        if (state == StagedCopy::Source::too_recent && ++too_recent <= 2) {
            continue;
        }
        if (state != StagedCopy::Source::unchanged) {
            changed(state);
            continue;
        }
        unsigned long long counter = first;
        NativeString target;
        PlaceResult result = PlaceResult::name_taken;
        // Only the placing is repeated when a name is taken; the staged copy is kept, so the file
        // is not copied again for each name. Callers whose name_at ignores the counter must pass
        // single_target, or a taken name would be tried forever.
        while (true) {
            target = name_at(counter);
            result = staged->place(target);
            if (result != PlaceResult::name_taken || single_target) {
                break;
            }
            ++counter;
        }
        if (result != PlaceResult::done) {
            return {result, counter, {}};
        }
        if (!move) {
            return {PlaceResult::done, counter, target};
        }
        detail::at_moment(detail::Moment::placed, target);
        // Comes only after the copy stands under its target name, so a failure before this point
        // leaves the source undeleted. Any answer but unchanged counts as a change: the first
        // leads to a new pass, which starts again from the name for first.
        const StagedCopy::Source removed = staged->remove_source();
        if (removed == StagedCopy::Source::unchanged) {
            return {PlaceResult::done, counter, target};
        }
        changed(removed);
    }
}

} // namespace

namespace detail {

void set_moment_hook(MomentHook hook)
{
    moment_hook = hook;
}

void note_metadata_refused(bool permissions, bool times)
{
    metadata_refused.permissions = metadata_refused.permissions || permissions;
    metadata_refused.times = metadata_refused.times || times;
}

void at_moment(Moment moment, const NativeString& path)
{
    if (moment_hook != nullptr) {
        moment_hook(moment, path);
    }
}

NativeString set_aside(const NativeString& path)
{
    static std::atomic<unsigned long long> sequence = 0;
    const NativeView folder = parent_folder<NativeChar>(NATIVE_PATH_RULES, path);
    while (true) {
        const NativeString name = temporary_name(this_process().process, this_process().started, ++sequence);
        NativeString aside = folder.empty() ? name : join_path<NativeChar>(NATIVE_PATH_RULES, folder, name);
        switch (rename_no_replace(path, aside)) {
        case PlaceResult::done: return aside;
        case PlaceResult::name_taken: break;
        default: return {};
        }
    }
}

bool put_back(const NativeString& aside, const NativeString& path)
{
    const NativeView folder = parent_folder<NativeChar>(NATIVE_PATH_RULES, path);
    const NativeView filename = last_component<NativeChar>(NATIVE_PATH_RULES, path);
    const NameAt name_at = [&](unsigned long long counter) {
        if (counter == 0) {
            return path;
        }
        const NativeString name = candidate_name(filename, counter);
        return folder.empty() ? name : join_path<NativeChar>(NATIVE_PATH_RULES, folder, name);
    };
    try {
        return move_to_free_name(aside, NativeString(folder), name_at, 0).result == PlaceResult::done;
    } catch (const SortError&) {
        return false;
    }
}

PlaceResult move_across_volumes(const NativeString& source, const NativeString& target)
{
    if (is_link(source)) {
        return move_link(source, target);
    }
    // The temporary goes beside the target, at a drive's root too.
    const NativeString folder(containing_folder<NativeChar>(NATIVE_PATH_RULES, target));
    return transfer(
               source, folder, [&](unsigned long long) { return target; }, 0, true, true, true)
        .result;
}

} // namespace detail

MetadataRefused take_metadata_refused()
{
    return std::exchange(metadata_refused, MetadataRefused{});
}

bool take_new_refusals(MetadataRefused& seen)
{
    const MetadataRefused now = take_metadata_refused();
    const bool fresh = (now.permissions && !seen.permissions) || (now.times && !seen.times);
    seen.permissions = seen.permissions || now.permissions;
    seen.times = seen.times || now.times;
    return fresh;
}

std::string metadata_warning(const std::string& destination, const MetadataRefused& refused)
{
    if (refused.permissions && refused.times) {
        return "Warning: " + destination +
               " does not keep file permissions or times; copies keep their content.";
    }
    if (refused.permissions) {
        return "Warning: " + destination +
               " does not keep file permissions; copies keep their content and dates.";
    }
    return "Warning: " + destination +
           " does not keep file times; copies keep their content and permissions.";
}

// Checks the outer form only: the 9-character prefix, at least one character more and the closing
// comma, hence a size above 10. A name with letters between prefix and comma passes here, though
// temporary_owner refuses it.
bool is_temporary_name(NativeView name)
{
    return name.size() > 10 && name.starts_with(TEMPORARY_PREFIX) && name.back() == NativeChar(',');
}

// Process 12, start 34 and sequence 5 give the prefix followed by "12-34-5,". temporary_owner
// reads 12 and 34 back from that, so the two must change together.
NativeString detail::temporary_name(unsigned long long process, unsigned long long started,
                                    unsigned long long sequence)
{
    NativeString name(TEMPORARY_PREFIX);
    const std::string parts =
        std::to_string(process) + "-" + std::to_string(started) + "-" + std::to_string(sequence);
    name.append(parts.begin(), parts.end());
    name += NativeChar(',');
    return name;
}

// .quillow-<process>-<started>-<sequence>, and the earlier form without the
// start time, .quillow-<process>-<sequence>,
std::optional<detail::TemporaryOwner> detail::temporary_owner(NativeView name)
{
    if (!is_temporary_name(name)) {
        return std::nullopt;
    }
    name.remove_prefix(std::size(TEMPORARY_PREFIX) - 1);
    name.remove_suffix(1);
    unsigned long long numbers[3] = {};
    std::size_t count = 0;
    bool digit_seen = false;
    for (const NativeChar c : name) {
        if (c >= NativeChar('0') && c <= NativeChar('9')) {
            // Up to 20 digits: a start time on Windows is a FILETIME, 18 of them.
            const auto digit = static_cast<unsigned long long>(c - NativeChar('0'));
            if (count == 3 || numbers[count] > (ULLONG_MAX - digit) / 10) {
                return std::nullopt;
            }
            numbers[count] = numbers[count] * 10 + digit;
            digit_seen = true;
        } else if (c == NativeChar('-') && digit_seen && count < 2) {
            ++count;
            digit_seen = false;
        } else {
            return std::nullopt;
        }
    }
    if (!digit_seen || count == 0) {
        return std::nullopt;
    }
    return TemporaryOwner{numbers[0], count == 2 ? numbers[1] : 0};
}

void check_usable_name(NativeView filename)
{
    if constexpr (NATIVE_PATH_RULES == PathRules::windows) {
        const std::string shown = "'" + to_display(filename) + "': Windows cannot use this name";
        switch (windows_name_problem<NativeChar>(filename)) {
        case NameProblem::reserved: throw PassedOver(shown + " (a name Windows reserves)");
        case NameProblem::bad_character: throw PassedOver(shown + " (a character it does not allow)");
        case NameProblem::none:
        case NameProblem::trailing_dot_or_space: break; // reached through a \\?\ path
        }
    }
}

void fail_changed(const NativeString& source)
{
    throw SortError("'" + to_display(last_component<NativeChar>(NATIVE_PATH_RULES, source)) +
                    "' changed while it was being copied");
}

void fail_open_for_writing(const NativeString& source)
{
    throw SortError("'" + to_display(last_component<NativeChar>(NATIVE_PATH_RULES, source)) +
                    "' was not moved: another program has it open for writing");
}

PlaceResult move_file(const NativeString& source, const NativeString& target)
{
    bool renamed = false;
    return move_file_telling_how(source, target, renamed);
}

PlaceResult move_file_telling_how(const NativeString& source, const NativeString& target, bool& renamed)
{
    const PlaceResult result = detail::rename_no_replace(source, target);
    // Tells whether rename_no_replace settled the outcome, not whether the file moved: it is true
    // for name_taken as well. It is set before the fallback runs, so the caller has it even if
    // that throws.
    renamed = result != PlaceResult::other_volume;
    if (result == PlaceResult::other_volume) {
        return detail::move_across_volumes(source, target);
    }
    return result;
}

PlaceResult copy_file(const NativeString& source, const NativeString& target, bool flush)
{
    // The temporary goes beside the target, at a drive's root too.
    const NativeString folder(containing_folder<NativeChar>(NATIVE_PATH_RULES, target));
    return transfer(
               source, folder, [&](unsigned long long) { return target; }, 0, false, flush, true)
        .result;
}

bool other_link_of(const NativeString& a, const NativeString& b)
{
    if (detail::link_count(a) < 2) {
        return false;
    }
    const auto folder_of = [](const NativeString& path) {
        const NativeView folder = parent_folder<NativeChar>(NATIVE_PATH_RULES, path);
        return folder.empty() ? NativeString(1, NativeChar('.')) : NativeString(folder);
    };
    // A name lives in one folder only. In one folder, a target has the
    // source's own name, and two spellings may be one name where the folder
    // folds case: the file stays.
    const std::optional<FileIdentity> first = detail::folder_identity(folder_of(a));
    const std::optional<FileIdentity> second = detail::folder_identity(folder_of(b));
    return first && second && (first->device != second->device || first->inode != second->inode);
}

namespace {

// The file already stands under its own name in the folder: a move ends
// there. Where that name is another of its hard links, the move ends by
// removing the source's name, so that the file is no longer found there.
// The name is first set aside, so that only the file itself is removed,
// whatever takes the name meanwhile.
std::optional<Placed> already_in_place(const NativeString& source, const NameAt& name_at)
{
    NativeString own = name_at(0);
    if (!same_file(source, own)) {
        return std::nullopt;
    }
    if (!other_link_of(source, own)) {
        return Placed{PlaceResult::done, 0, std::move(own)};
    }
    const NativeString aside = detail::set_aside(source);
    if (aside.empty()) {
        throw SortError("Cannot move '" + to_display(source) + "' to '" + to_display(own) +
                        "': its name cannot be removed here");
    }
    const auto put_back = [&] {
        if (!detail::put_back(aside, source)) {
            throw SortError("Cannot move '" + to_display(source) + "' to '" + to_display(own) +
                            "': it is kept as '" + to_display(aside) + "'");
        }
    };
    if (!same_file(aside, own)) {
        // Another file took the source's name meanwhile, or own has gone.
        put_back();
        return std::nullopt;
    }
    if (const int error = detail::remove_name(aside); error != 0) {
        put_back();
        throw SortError("Cannot move '" + to_display(source) + "' to '" + to_display(own) +
                        "': " + describe_error(error));
    }
    return Placed{PlaceResult::done, 0, std::move(own), true};
}

} // namespace

Placed move_to_free_name(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                         unsigned long long first)
{
    // Starting above 0, the loop never tries name 0, so a file already standing there would be
    // moved to a numbered name. Starting at 0, the loop makes the same check itself when that name
    // turns out to be taken.
    if (first > 0) {
        if (auto placed = already_in_place(source, name_at)) {
            return std::move(*placed);
        }
    }
    // Trying the rename is itself the test for a free name, so there is no gap between a check and
    // its use in which another program could take the name.
    for (unsigned long long counter = first;; ++counter) {
        NativeString target = name_at(counter);
        switch (detail::rename_no_replace(source, target)) {
        case PlaceResult::done: return {PlaceResult::done, counter, std::move(target), true};
        case PlaceResult::name_taken:
            if (counter == 0) {
                if (auto placed = already_in_place(source, name_at)) {
                    return std::move(*placed);
                }
            }
            // Leaves only the switch; the for loop then goes on to the next counter.
            break;
        case PlaceResult::folder_missing: return {PlaceResult::folder_missing, counter, {}};
        case PlaceResult::other_volume:
            if (detail::is_link(source)) {
                // A link moves as a link; there is nothing to copy.
                for (;; ++counter) {
                    target = name_at(counter);
                    const PlaceResult result = detail::move_link(source, target);
                    if (result != PlaceResult::name_taken) {
                        return {result, counter, result == PlaceResult::done ? target : NativeString()};
                    }
                }
            }
            // Starts at the current counter, since the renames have already found the lower names
            // they tried to be taken.
            return transfer(source, folder, name_at, counter, true, true, false);
        }
    }
}

Placed copy_to_free_name(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                         unsigned long long first)
{
    // A copy onto the file itself takes the next free name like any clash.
    return transfer(source, folder, name_at, first, false, false, false);
}

} // namespace quillow::sorting
