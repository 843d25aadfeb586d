#include "sorting/run_observer.h"

#include <filesystem>
#include <system_error>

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
