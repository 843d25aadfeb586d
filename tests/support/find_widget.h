#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <QtGlobal>

// Widgets found the way a user's eye finds them: by their object names.
namespace quillow::test {

// The descendant of `parent` named `name`; a missing one ends the test run.
template <class T> T* widget(const QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    if (found == nullptr)
        qFatal("no widget named %s", name);
    return found;
}

// The open (visible) one of the windows below `parent` named `name`, or
// nullptr: a closed window counts as none while it waits for its deletion.
template <class T = QWidget> T* open_window(const QObject* parent, const char* name)
{
    const auto found = parent->findChildren<T*>(QLatin1String(name));
    for (T* window : found) {
        if (window->isVisible())
            return window;
    }
    return nullptr;
}

} // namespace quillow::test
