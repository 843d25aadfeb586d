#pragma once

#include <functional>

#include <QDialog>
#include <QRect>
#include <QString>

class QKeyEvent;
class QPushButton;

namespace quillow {

using Callback = std::function<void()>;

// The screen the dialogs centre themselves on. Tests replace it to give a
// known size; by default it is the geometry of the master's screen.
using ScreenGeometryProvider = std::function<QRect(const QWidget* master)>;
void set_screen_geometry_provider(ScreenGeometryProvider provider);
QRect dialog_screen_geometry(const QWidget* master);

// Notice dialog: shown at once, holding the program's input grab, never
// waited for.
// "OK" runs the callback first, then closes; closing by the frame calls
// nothing. Deletes itself when closed. No key is bound.
class CustomMessageBox : public QDialog {
    Q_OBJECT
public:
    static constexpr int WIDTH = 350;
    static constexpr int HEIGHT = 150;

    explicit CustomMessageBox(QWidget* master, const QString& title = QStringLiteral("MessageBox"),
                              const QString& message = QStringLiteral("Message"), Callback on_close = {});

    Callback on_close_callback;
    QPushButton* ok_button = nullptr;

    void _close_and_callback();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Question dialog: as the notice dialog, with "Yes" and "No".
class CustomQuestionBox : public QDialog {
    Q_OBJECT
public:
    static constexpr int WIDTH = 400;
    static constexpr int HEIGHT = 170;

    explicit CustomQuestionBox(QWidget* master, const QString& title = QStringLiteral("Question"),
                               const QString& message = QStringLiteral("Message"), Callback on_yes = {},
                               Callback on_no = {});

    Callback on_yes_callback;
    Callback on_no_callback;
    QPushButton* yes_button = nullptr;
    QPushButton* no_button = nullptr;

    void _yes_action();
    void _no_action();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace quillow
