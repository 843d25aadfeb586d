/*
 * Changes size and weight on a by-value copy, keeping the family.
 */
#include "widgets/fonts.h"

namespace quillow {

QFont font_of_size(QFont base, int pixel_size, bool bold)
{
    base.setPixelSize(pixel_size);
    base.setBold(bold);
    return base;
}

} // namespace quillow
