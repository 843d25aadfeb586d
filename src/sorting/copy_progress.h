#pragma once

namespace quillow::sorting {

// Told, on the thread that copies, how far the copy of one file has come,
// so that a run can show the bytes of a large file move. It may throw to
// abandon the copy: the copy's temporary goes with it, and the source is
// left as it was.
class CopyListener {
public:
    virtual ~CopyListener() = default;
    // copied bytes of size so far; not called once the last chunk is in.
    virtual void copied(long long copied, long long size) = 0;
};

// While it lives, copies on the calling thread report to listener.
class CopyListening {
public:
    explicit CopyListening(CopyListener* listener);
    ~CopyListening();
    CopyListening(const CopyListening&) = delete;
    CopyListening& operator=(const CopyListening&) = delete;

private:
    CopyListener* previous_;
};

namespace detail {
// Called by the copy loops after each chunk.
void report_copied(long long copied, long long size);
} // namespace detail

} // namespace quillow::sorting
