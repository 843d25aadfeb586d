#include "sorting/copy_progress.h"

namespace quillow::sorting {

namespace {
thread_local CopyListener* listener_here = nullptr;
} // namespace

CopyListening::CopyListening(CopyListener* listener) : previous_(listener_here)
{
    listener_here = listener;
}

CopyListening::~CopyListening()
{
    listener_here = previous_;
}

void detail::report_copied(long long copied, long long size)
{
    // A file copied in one chunk has nothing to show between its start and
    // its end: small files cost no call.
    if (listener_here != nullptr && copied < size) {
        listener_here->copied(copied, size);
    }
}

} // namespace quillow::sorting
