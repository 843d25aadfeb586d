#include "widgets/dialogs.h"

#include <algorithm>
#include <utility>

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "widgets/input_grab.h"
#include "widgets/message_label.h"
#include "widgets/window_fit.h"

namespace quillow {

namespace {

std::optional<CustomDialog::Answer>& next_answer()
{
    static std::optional<CustomDialog::Answer> answer;
    return answer;
}

// The message wraps at this width; its label has padding around it, and the
// body has a margin around label and buttons.
constexpr int WRAP_LENGTH = 350;
constexpr int LABEL_PADDING = 10;
constexpr int BODY_MARGIN = 20;
constexpr int BUTTON_GAP = 10;
constexpr int BUTTON_SPACING = 20;
// The sizes a dialog is made with; a long message makes it taller.
constexpr QSize NOTICE_SIZE(350, 150);
constexpr QSize QUESTION_SIZE(400, 170);

const char* object_name_of(CustomDialog::Answer answer)
{
    switch (answer) {
    case CustomDialog::Answer::ok: return "ok_button";
    case CustomDialog::Answer::yes: return "yes_button";
    case CustomDialog::Answer::no: return "no_button";
    }
    return "";
}

bool is_bound_key(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter: return true;
    default: return false;
    }
}

} // namespace

void CustomDialog::set_next_answer(std::optional<Answer> answer)
{
    next_answer() = answer;
}

CustomDialog::CustomDialog(QWidget* master, const QString& object_name, const QString& title,
                           const QString& message, std::vector<Button> buttons, QSize size)
    : QDialog(master), buttons_(std::move(buttons))
{
    setObjectName(object_name);
    build_body(title, message, build_buttons(), size);

    if (const std::optional<Answer> answer = std::exchange(next_answer(), std::nullopt)) {
        for (std::size_t i = 0; i < buttons_.size(); ++i) {
            if (buttons_[i].answer == *answer)
                QTimer::singleShot(0, this, [this, i] { this->answer(i); });
        }
    }
}

QWidget* CustomDialog::build_buttons()
{
    auto* button_frame = new QFrame(this);
    button_frame->setObjectName(QStringLiteral("button_frame"));
    button_frame->setProperty("quillow_transparent", true);
    auto* row = new QHBoxLayout(button_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(BUTTON_SPACING);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto* button = new QPushButton(buttons_[i].text, button_frame);
        button->setObjectName(QLatin1String(object_name_of(buttons_[i].answer)));
        button->setFixedWidth(100);
        // Enter and Escape do nothing in our dialogs; only a click answers.
        button->setAutoDefault(false);
        button->setDefault(false);
        row->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, i] { answer(i); });
    }
    return button_frame;
}

// The message above, the buttons below; then the dialog is sized and shown.
void CustomDialog::build_body(const QString& title, const QString& message, QWidget* buttons, QSize size)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    auto* main_frame = new QFrame(this);
    main_frame->setObjectName(QStringLiteral("main_frame"));
    main_frame->setProperty("quillow_transparent", true);
    grid->addWidget(main_frame, 0, 0);

    auto* stack = new QVBoxLayout(main_frame);
    stack->setContentsMargins(BODY_MARGIN, BODY_MARGIN, BODY_MARGIN, BODY_MARGIN);
    stack->setSpacing(0);

    // The message takes the width the dialog gives it, up to the wrap
    // length. A message longer than the dialog's height makes the dialog
    // taller, as far as the screen allows, and scrolls beyond that.
    auto* message_label = new MessageLabel(message, WRAP_LENGTH, main_frame);
    message_label->setObjectName(QStringLiteral("message_label"));
    message_label->setContentsMargins(LABEL_PADDING, LABEL_PADDING, LABEL_PADDING, LABEL_PADDING);
    auto* message_area = new QScrollArea(main_frame);
    message_area->setObjectName(QStringLiteral("message_area"));
    message_area->setFrameShape(QFrame::NoFrame);
    message_area->setFocusPolicy(Qt::NoFocus);
    message_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message_area->setWidgetResizable(true);
    message_area->setWidget(message_label);
    message_area->viewport()->setAutoFillBackground(false);
    message_label->setAutoFillBackground(false);
    stack->addWidget(message_area, 1);

    stack->addSpacing(BUTTON_GAP);
    stack->addWidget(buttons, 0, Qt::AlignHCenter);

    setAccessibleName(title);
    setAccessibleDescription(message);
    size_and_show(message_label, message_area, buttons, size);
}

// The set size, taller where the message needs it and the screen has room,
// centred on the screen (not on the master); then shown with the input.
void CustomDialog::size_and_show(QLabel* message_label, QScrollArea* message_area, QWidget* buttons,
                                 QSize size)
{
    ensurePolished();
    message_label->ensurePolished();
    buttons->ensurePolished();
    const int width = size.width();
    int height = size.height();
    const ScreenArea screen = screen_area(parentWidget());
    const int needed = 2 * BODY_MARGIN + message_label->heightForWidth(width - 2 * BODY_MARGIN) + BUTTON_GAP +
                       buttons->sizeHint().height();
    if (needed > height) {
        const QRect& area = screen.available.isEmpty() ? screen.geometry : screen.available;
        const int room = area.height() - WINDOW_FRAME_ALLOWANCE;
        height = std::max(height, std::min(needed, room));
    }
    // A scroll bar only where the text is taller than the screen allows:
    // one shown by chance would narrow the text and so lengthen it.
    message_area->setVerticalScrollBarPolicy(needed > height ? Qt::ScrollBarAsNeeded
                                                             : Qt::ScrollBarAlwaysOff);

    const QRect& whole = screen.geometry;
    resize(width, height);
    move(whole.x() + whole.width() / 2 - width / 2, whole.y() + whole.height() / 2 - height / 2);

    // The keyboard focus goes to the dialog itself, not to a button: a key
    // pressed by chance answers nothing. Tab reaches the buttons.
    setFocusPolicy(Qt::StrongFocus);
    InputGrab::take(this);
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

// The callback runs first, while the dialog still exists. It may destroy
// the dialog's parent and so the dialog: the callback is copied out of the
// dialog beforehand and the dialog only destroyed if it is still there.
void CustomDialog::answer(std::size_t index)
{
    const QPointer<CustomDialog> guard(this);
    if (const Callback call = buttons_.at(index).callback)
        call();
    if (guard) {
        guard->hide();
        guard->deleteLater();
    }
}

void CustomDialog::keyPressEvent(QKeyEvent* event)
{
    if (is_bound_key(event))
        event->ignore();
    else
        QDialog::keyPressEvent(event);
}

CustomMessageBox::CustomMessageBox(QWidget* master, const QString& title, const QString& message,
                                   Callback on_close)
    : CustomDialog(master, QStringLiteral("CustomMessageBox"), title, message,
                   {{Answer::ok, QStringLiteral("OK"), std::move(on_close)}}, NOTICE_SIZE)
{
}

CustomQuestionBox::CustomQuestionBox(QWidget* master, const QString& title, const QString& message,
                                     Callback on_yes, Callback on_no)
    : CustomDialog(master, QStringLiteral("CustomQuestionBox"), title, message,
                   {{Answer::yes, QStringLiteral("Yes"), std::move(on_yes)},
                    {Answer::no, QStringLiteral("No"), std::move(on_no)}},
                   QUESTION_SIZE)
{
}

} // namespace quillow
