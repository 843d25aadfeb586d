#include "sorting/run_observer.h"

#include <filesystem>
#include <system_error>

#include "sorting/file_system.h"

namespace quillow::sorting {

namespace {

// Whether anything stands at path, a dangling link included: the rename
// that never replaces judges a name the same way.
bool in_use(const NativeString& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

} // namespace

bool NamePlan::taken(const NativeString& path) const
{
    if (claimed_.count(path) != 0) {
        return true;
    }
    return vacated_.count(path) == 0 && in_use(path);
}

Placed NamePlan::claim(const NativeString& source, const NameAt& name_at, unsigned long long first, bool move)
{
    // A file that already stands at its own target stays where it is, as
    // the real run leaves it.
    NativeString own = name_at(0);
    if (claimed_.count(own) == 0 && vacated_.count(own) == 0 && same_file(source, own)) {
        claimed_.insert(own);
        return {PlaceResult::done, 0, std::move(own)};
    }
    for (unsigned long long counter = first;; ++counter) {
        NativeString target = name_at(counter);
        if (taken(target)) {
            continue;
        }
        claimed_.insert(target);
        if (move) {
            claimed_.erase(source);
            vacated_.insert(source);
        }
        return {PlaceResult::done, counter, std::move(target)};
    }
}

} // namespace quillow::sorting
