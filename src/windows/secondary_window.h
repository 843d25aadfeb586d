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

// A new secondary window: a child of `parent` that stays above it, takes the
// program's input while open and is deleted when closed.
QWidget* make_secondary_window(QWidget* parent, const QString& object_name, const QString& title, QSize size);

} // namespace quillow
