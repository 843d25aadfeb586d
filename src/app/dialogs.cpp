/*
 * Sets up the notice and question dialogs as children of the given master, with their titles, and
 * moves the callbacks into public members.
 */
#include "app/dialogs.h"

namespace quillow {

CustomMessageBox::CustomMessageBox(QWidget* master, const QString& title, const QString&, Callback on_close)
    : QDialog(master), on_close_callback(std::move(on_close))
{
    setWindowTitle(title);
}

CustomQuestionBox::CustomQuestionBox(QWidget* master, const QString& title, const QString&, Callback on_yes,
                                     Callback on_no)
    : QDialog(master), on_yes_callback(std::move(on_yes)), on_no_callback(std::move(on_no))
{
    setWindowTitle(title);
}

} // namespace quillow
