// Moves and copies to the first free name, on top of the platform's calls.
#include "sorting/file_system.h"
#include "sorting/paths.h"

namespace quillow::sorting {

namespace {

detail::MomentHook moment_hook = nullptr;

constexpr NativeChar TEMPORARY_PREFIX[] = {'.', 'q', 'u', 'i', 'l', 'l', 'o', 'w', '-', '\0'};

// Copies source into folder under a temporary name and places it under the
// first free name from `first` on; a move then deletes the source. A source
// that changes while it is copied is copied once more; a second change ends
// with a failure and leaves the source as it is. With single_target, only
// name_at(first) is tried and name_taken is returned when it is in use.
Placed transfer(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                unsigned long long first, bool move, bool flush, bool single_target)
{
    int changes = 0;
    int too_recent = 0;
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
            if (++changes >= 2) {
                fail_changed(source);
            }
            continue;
        }
        unsigned long long counter = first;
        NativeString target;
        PlaceResult result = PlaceResult::name_taken;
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
        if (staged->remove_source()) {
            return {PlaceResult::done, counter, target};
        }
        if (++changes >= 2) {
            fail_changed(source);
        }
    }
}

} // namespace

namespace detail {

void set_moment_hook(MomentHook hook)
{
    moment_hook = hook;
}

void at_moment(Moment moment, const NativeString& path)
{
    if (moment_hook != nullptr) {
        moment_hook(moment, path);
    }
}

PlaceResult move_across_volumes(const NativeString& source, const NativeString& target)
{
    if (is_link(source)) {
        return move_link(source, target);
    }
    const NativeString folder(parent_folder<NativeChar>(NATIVE_PATH_RULES, target));
    return transfer(
               source, folder, [&](unsigned long long) { return target; }, 0, true, true, true)
        .result;
}

} // namespace detail

bool is_temporary_name(NativeView name)
{
    return name.size() > 10 && name.starts_with(TEMPORARY_PREFIX) && name.back() == NativeChar(',');
}

NativeString detail::temporary_name(unsigned long long process, unsigned long long sequence)
{
    NativeString name(TEMPORARY_PREFIX);
    for (const std::string& part : {std::to_string(process), std::string("-"), std::to_string(sequence)}) {
        name.append(part.begin(), part.end());
    }
    name += NativeChar(',');
    return name;
}

void fail_changed(const NativeString& source)
{
    throw SortError("'" + to_display(last_component<NativeChar>(NATIVE_PATH_RULES, source)) +
                    "' changed while it was being copied");
}

PlaceResult move_file(const NativeString& source, const NativeString& target)
{
    const PlaceResult result = detail::rename_no_replace(source, target);
    if (result == PlaceResult::other_volume) {
        return detail::move_across_volumes(source, target);
    }
    return result;
}

PlaceResult copy_file(const NativeString& source, const NativeString& target, bool flush)
{
    const NativeString folder(parent_folder<NativeChar>(NATIVE_PATH_RULES, target));
    return transfer(
               source, folder, [&](unsigned long long) { return target; }, 0, false, flush, true)
        .result;
}

Placed move_to_free_name(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                         unsigned long long first)
{
    for (unsigned long long counter = first;; ++counter) {
        NativeString target = name_at(counter);
        switch (detail::rename_no_replace(source, target)) {
        case PlaceResult::done: return {PlaceResult::done, counter, std::move(target)};
        case PlaceResult::name_taken: break;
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
            return transfer(source, folder, name_at, counter, true, true, false);
        }
    }
}

Placed copy_to_free_name(const NativeString& source, const NativeString& folder, const NameAt& name_at,
                         unsigned long long first)
{
    return transfer(source, folder, name_at, first, false, false, false);
}

} // namespace quillow::sorting
