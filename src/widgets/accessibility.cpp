/*
 * Keeps a list of installed factories for the life of the process, compared by function pointer,
 * so that none is registered twice.
 */
#include "widgets/accessibility.h"

#include <algorithm>
#include <vector>

namespace quillow {

void install_accessible_factory(QAccessible::InterfaceFactory factory)
{
    static std::vector<QAccessible::InterfaceFactory> installed;
    if (std::find(installed.begin(), installed.end(), factory) != installed.end())
        return;
    installed.push_back(factory);
    QAccessible::installFactory(factory);
}

} // namespace quillow
