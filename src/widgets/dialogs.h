#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QDialog>
#include <QSize>
#include <QString>

class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollArea;

namespace quillow {

using Callback = std::function<void()>;

// The body the notice and the question share: the message above a row of
// buttons, each answering with its callback. Shown at once, holding the
// program's input grab, centred on the screen (not on the master), never
// waited for.
// A button runs its callback first, then the dialog closes; closing by the
// frame calls nothing. Deletes itself when closed. No key is bound: only a
// click, or Space on a button the user moved to with Tab, answers.
class CustomDialog : public QDialog {
    Q_OBJECT
public:
    // The buttons, by the object names tests and automation find them by.
    enum class Answer { ok, yes, no };

    // Makes the next dialog answer by itself with `answer` as soon as the
    // event loop runs, as if the user had clicked that button; a dialog
    // without that button stays open. For tests of code that asks; none
    // (the default) leaves the answering to the user.
    static void set_next_answer(std::optional<Answer> answer);

protected:
    struct Button {
        Answer answer;
        QString text;
        Callback callback;
    };

    CustomDialog(QWidget* master, const QString& object_name, const QString& title, const QString& message,
                 std::vector<Button> buttons, QSize size);

    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* build_buttons();
    void build_body(const QString& title, const QString& message, QWidget* buttons, QSize size);
    void size_and_show(QLabel* message_label, QScrollArea* message_area, QWidget* buttons, QSize size);
    void answer(std::size_t index);

    std::vector<Button> buttons_;
};

// Notice dialog: "OK".
class CustomMessageBox final : public CustomDialog {
    Q_OBJECT
public:
    explicit CustomMessageBox(QWidget* master, const QString& title = QStringLiteral("MessageBox"),
                              const QString& message = QStringLiteral("Message"), Callback on_close = {});
};

// Question dialog: "Yes" and "No".
class CustomQuestionBox final : public CustomDialog {
    Q_OBJECT
public:
    explicit CustomQuestionBox(QWidget* master, const QString& title = QStringLiteral("Question"),
                               const QString& message = QStringLiteral("Message"), Callback on_yes = {},
                               Callback on_no = {});
};

} // namespace quillow
