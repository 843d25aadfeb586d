// The capture time in PNG (eXIf chunk) and WebP (EXIF chunk), on any bytes.
#include "capture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using quillow::sorting::detail::Container;
    capture_fuzz::run(Container::png, data, size);
    capture_fuzz::run(Container::webp, data, size);
    capture_fuzz::run_any(data, size);
    return 0;
}
