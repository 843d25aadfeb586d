#pragma once

#include <functional>

#include <QDialog>
#include <QString>

namespace quillow {

using Callback = std::function<void()>;

// Notice dialog: shown at once, modal to the program, never waited for.
// "OK" runs the callback first, then closes; closing by the frame calls
// nothing. Deletes itself when closed.
class CustomMessageBox : public QDialog {
    Q_OBJECT
public:
    explicit CustomMessageBox(QWidget* master, const QString& title = QStringLiteral("MessageBox"),
                              const QString& message = QStringLiteral("Message"), Callback on_close = {});

    Callback on_close_callback;
};

// Question dialog: as the notice dialog, with "Yes" and "No".
class CustomQuestionBox : public QDialog {
    Q_OBJECT
public:
    explicit CustomQuestionBox(QWidget* master, const QString& title = QStringLiteral("Question"),
                               const QString& message = QStringLiteral("Message"), Callback on_yes = {},
                               Callback on_no = {});

    Callback on_yes_callback;
    Callback on_no_callback;
};

} // namespace quillow
