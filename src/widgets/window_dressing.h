#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace quillow {

// The absolute path of a resource file (relative path with forward slashes).
QString resource_path(const QString& relative_path);

// The resource folder of the package the program runs from, judged from the
// folder that holds the executable; empty when it runs from no package.
QString package_resource_dir(const QString& application_dir);

// Sets the program's icon on `window`; prints "Error setting icon: {e}" when
// the icon file is refused. Never throws.
void set_window_icon(QWidget* window);

// The logo label for the title row (light and dark pictures following the
// appearance), or, printing "Error loading logo: {e}", the bold size-20
// "Quillow" text label. Either is named "logo_label". The caller places it.
QLabel* make_logo_label(QWidget* parent);

// On Windows, darkens `window`'s title bar; elsewhere nothing. Never throws.
void apply_dark_title_bar(QWidget* window);

} // namespace quillow
