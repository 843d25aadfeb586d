#pragma once

#include <QFont>

namespace quillow {

// Every font size the program sets is in pixels, like every other size of
// its windows (widths, padding, the logo), so that a size means the same on
// every screen and at every scale factor. Sizes are never given in points.

// `base` at `pixel_size` pixels, bold or in normal weight.
QFont font_of_size(QFont base, int pixel_size, bool bold);

} // namespace quillow
