#pragma once

#include <QAccessible>

namespace quillow {

// Installs a factory of accessible interfaces with Qt the first time it is
// asked for; later calls with the same factory do nothing. UI thread only.
void install_accessible_factory(QAccessible::InterfaceFactory factory);

} // namespace quillow
