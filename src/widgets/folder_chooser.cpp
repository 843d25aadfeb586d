/*
 * Builds a directory-only file dialog, shows it without blocking and passes the result to the
 * callback from the dialog's finished signal.
 */
#include "widgets/folder_chooser.h"

#include <utility>

#include <QFileDialog>
#include <QGuiApplication>
#include <QUrl>

#include "widgets/input_grab.h"

namespace quillow {

QFileDialog* open_folder_chooser(QWidget* parent, FolderAnswer answer)
{
    auto* chooser = new QFileDialog(parent);
    chooser->setObjectName(QStringLiteral("folder_chooser"));
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setSupportedSchemes({QStringLiteral("file")});
    // The Windows chooser refuses to show without modality, and Qt's own
    // would stand in for it.
    if (QGuiApplication::platformName() == QLatin1String("windows"))
        chooser->setWindowModality(Qt::WindowModal);
    QObject::connect(chooser, &QDialog::finished, chooser, [chooser, answer = std::move(answer)](int result) {
        // Deletion waits for the event loop, so the selection can still be read below; scheduled
        // first, it leaves nothing to do on the chooser once the callback has run.
        chooser->deleteLater();
        // With no selection, value(0) gives an empty URL, so an accepted chooser can also answer
        // with empty text.
        const QString folder =
            result == QDialog::Accepted ? chooser->selectedUrls().value(0).toLocalFile() : QString();
        if (answer)
            answer(folder);
    });
    InputGrab::take(chooser);
    chooser->show();
    return chooser;
}

} // namespace quillow
