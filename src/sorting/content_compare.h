#pragma once

#include <memory>
#include <optional>

#include "sorting/native_text.h"

namespace quillow::sorting {

// A file opened once to be compared byte for byte with others: whether a
// file of the same bytes already stands under a name. Nothing is written.
class ContentComparison {
public:
    // Empty when source cannot be opened, or is not a regular file.
    static std::optional<ContentComparison> open(const NativeString& source);

    ContentComparison(ContentComparison&&) noexcept;
    ContentComparison& operator=(ContentComparison&&) noexcept;
    ContentComparison(const ContentComparison&) = delete;
    ContentComparison& operator=(const ContentComparison&) = delete;
    ~ContentComparison();

    enum class Result {
        same,      // a regular file of the same size and bytes
        different, // anything else that stands there: other bytes, a folder, a link, what cannot be read
        missing,   // nothing stands there
        same_file, // the source itself
    };
    // What stands at other, which is not followed when it is a link: a link
    // is never the same.
    Result compare(const NativeString& other);

    struct State;

private:
    explicit ContentComparison(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace quillow::sorting
