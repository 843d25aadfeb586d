// The capture time in ISO base media files: HEIF's Exif item (iinf, iloc,
// idat), CR3's CMT boxes and the movie header of MP4 and QuickTime.
#include "capture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    capture_fuzz::run(quillow::sorting::detail::Container::iso_media, data, size);
    capture_fuzz::run_any(data, size);
    return 0;
}
