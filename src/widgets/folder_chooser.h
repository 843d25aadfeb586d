#pragma once

#include <functional>

#include <QString>

class QFileDialog;
class QWidget;

namespace quillow {

using FolderAnswer = std::function<void(const QString& folder)>;

// Opens the system's folder chooser over `parent` and returns at once, as
// the dialogs do: `answer` gets the chosen folder's path, or empty text when
// the chooser is cancelled or closed by its frame. The chooser is a child of
// `parent` and goes with it, unanswered.
//
// While open it holds the program's input grab like any dialog, not Qt's
// modality: under that, a notice shown over it could not be answered, and
// the window system's request to close the main window would be dropped.
// Where the platform's own chooser shows only as a modal dialog (Windows),
// it stays modal to `parent`: a notice that opens meanwhile waits for the
// chooser's answer. The main window on Windows asks the system's chooser
// directly instead (platform/folder_chooser_win.h), which is modal too.
QFileDialog* open_folder_chooser(QWidget* parent, FolderAnswer answer);

} // namespace quillow
