#pragma once

#include <QPointer>
#include <QSize>
#include <QString>

class QWidget;

namespace quillow {

// The window in `field` while it is open. A closed one counts as none, also
// in the moment between its closing and its deletion.
QWidget* open_window(const QPointer<QWidget>& field);

// Shows and focuses the window in `field` if it is open; tells whether it was.
bool focus_open_window(const QPointer<QWidget>& field);

// Makes `window` (made with Qt::Window and a parent) a secondary window: it
// stays above its parent, takes the program's input grab while open and is
// deleted when closed.
void make_secondary_window(QWidget* window, const QString& object_name, const QString& title, QSize size);

} // namespace quillow
