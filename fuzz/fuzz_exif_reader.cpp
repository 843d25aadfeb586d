// The capture time in JPEG (APP1 segments) and TIFF (IFD chains, the Exif
// IFD, the raw formats' headers), on any bytes.
#include "capture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using quillow::sorting::detail::Container;
    capture_fuzz::run(Container::jpeg, data, size);
    capture_fuzz::run(Container::tiff, data, size);
    capture_fuzz::run_any(data, size);
    return 0;
}
