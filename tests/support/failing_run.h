#pragma once

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/main_window.h"

namespace quillow::test {

// A run that fails at its first file: a file stands where its type folder
// must go.
inline bool start_failing_run(quillow::FileSorterApp& window, const QTemporaryDir& dir)
{
    const QString origin = dir.filePath(QStringLiteral("in"));
    const QString dest = dir.filePath(QStringLiteral("out"));
    QFile source(origin + QStringLiteral("/a.pdf"));
    QFile obstacle(dest + QStringLiteral("/pdf"));
    if (!QDir().mkpath(origin) || !QDir().mkpath(dest) || !source.open(QIODevice::WriteOnly) ||
        !obstacle.open(QIODevice::WriteOnly))
        return false;
    window.findChild<QLineEdit*>(QStringLiteral("origin_entry"))->setText(origin);
    window.findChild<QLineEdit*>(QStringLiteral("dest_entry"))->setText(dest);
    window.findChild<QComboBox*>(QStringLiteral("sorting_structure_menu"))
        ->setCurrentText(QStringLiteral("File Type"));
    window.start_sorting_thread(false);
    return true;
}

} // namespace quillow::test
