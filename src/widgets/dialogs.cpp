#include "widgets/dialogs.h"

#include <algorithm>
#include <utility>

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "widgets/input_grab.h"
#include "widgets/message_label.h"
#include "widgets/window_fit.h"

namespace quillow {

namespace {

ScreenGeometryProvider& screen_geometry_provider()
{
    static ScreenGeometryProvider provider;
    return provider;
}

// The message wraps at this width; its label has padding around it, and the
// body has a margin around label and buttons.
constexpr int WRAP_LENGTH = 350;
constexpr int LABEL_PADDING = 10;
constexpr int BODY_MARGIN = 20;
constexpr int BUTTON_GAP = 10;

// The screen area a dialog may cover: the whole screen where a test gave
// one, else the screen without its task bars.
QRect dialog_available_geometry(const QWidget* master)
{
    if (const auto& provider = screen_geometry_provider())
        return provider(master);
    QScreen* screen = master ? master->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

QPushButton* make_button(const QString& text, const char* object_name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(object_name));
    button->setFixedWidth(100);
    // Enter and Escape do nothing in our dialogs; only a click answers.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Builds the common body: the message above, `buttons` below, then sizes
// the dialog and centres it on the screen (not on the master).
void build_dialog(QDialog* dialog, const QString& title, const QString& message, QWidget* buttons, int width,
                  int height)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);

    auto* grid = new QGridLayout(dialog);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    auto* main_frame = new QFrame(dialog);
    main_frame->setObjectName(QStringLiteral("main_frame"));
    main_frame->setProperty("quillow_transparent", true);
    grid->addWidget(main_frame, 0, 0);

    auto* stack = new QVBoxLayout(main_frame);
    stack->setContentsMargins(20, 20, 20, 20);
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

    dialog->setAccessibleName(title);
    dialog->setAccessibleDescription(message);

    dialog->ensurePolished();
    message_label->ensurePolished();
    buttons->ensurePolished();
    const int needed = 2 * BODY_MARGIN + message_label->heightForWidth(width - 2 * BODY_MARGIN) + BUTTON_GAP +
                       buttons->sizeHint().height();
    if (needed > height) {
        const int room = dialog_available_geometry(dialog->parentWidget()).height() - WINDOW_FRAME_ALLOWANCE;
        height = std::max(height, std::min(needed, room));
    }
    // A scroll bar only where the text is taller than the screen allows:
    // one shown by chance would narrow the text and so lengthen it.
    message_area->setVerticalScrollBarPolicy(needed > height ? Qt::ScrollBarAsNeeded
                                                             : Qt::ScrollBarAlwaysOff);

    const QRect screen = dialog_screen_geometry(dialog->parentWidget());
    dialog->resize(width, height);
    dialog->move(screen.x() + screen.width() / 2 - width / 2, screen.y() + screen.height() / 2 - height / 2);

    // The keyboard focus goes to the dialog itself, not to a button: a key
    // pressed by chance answers nothing. Tab reaches the buttons.
    dialog->setFocusPolicy(Qt::StrongFocus);
    InputGrab::take(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    dialog->setFocus(Qt::ActiveWindowFocusReason);
}

// The callback runs first, while the dialog still exists. It may destroy
// the dialog's parent and so the dialog: the callback is copied out of the
// dialog beforehand and the dialog only destroyed if it is still there.
void answer(QDialog* dialog, const Callback& callback)
{
    const QPointer<QDialog> guard(dialog);
    if (callback) {
        const Callback call = callback;
        call();
    }
    if (guard) {
        guard->hide();
        guard->deleteLater();
    }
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

void set_screen_geometry_provider(ScreenGeometryProvider provider)
{
    screen_geometry_provider() = std::move(provider);
}

QRect dialog_screen_geometry(const QWidget* master)
{
    if (const auto& provider = screen_geometry_provider())
        return provider(master);
    QScreen* screen = master ? master->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 800, 600);
}

CustomMessageBox::CustomMessageBox(QWidget* master, const QString& title, const QString& message,
                                   Callback on_close)
    : QDialog(master), on_close_callback(std::move(on_close))
{
    setObjectName(QStringLiteral("CustomMessageBox"));
    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    ok_button = make_button(QStringLiteral("OK"), "ok_button", buttons);
    row->addWidget(ok_button);
    connect(ok_button, &QPushButton::clicked, this, &CustomMessageBox::_close_and_callback);
    build_dialog(this, title, message, buttons, WIDTH, HEIGHT);
}

void CustomMessageBox::_close_and_callback()
{
    answer(this, on_close_callback);
}

void CustomMessageBox::keyPressEvent(QKeyEvent* event)
{
    if (is_bound_key(event))
        event->ignore();
    else
        QDialog::keyPressEvent(event);
}

CustomQuestionBox::CustomQuestionBox(QWidget* master, const QString& title, const QString& message,
                                     Callback on_yes, Callback on_no)
    : QDialog(master), on_yes_callback(std::move(on_yes)), on_no_callback(std::move(on_no))
{
    setObjectName(QStringLiteral("CustomQuestionBox"));
    auto* button_frame = new QFrame(this);
    button_frame->setObjectName(QStringLiteral("button_frame"));
    button_frame->setProperty("quillow_transparent", true);
    auto* row = new QHBoxLayout(button_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    yes_button = make_button(QStringLiteral("Yes"), "yes_button", button_frame);
    no_button = make_button(QStringLiteral("No"), "no_button", button_frame);
    row->addWidget(yes_button);
    row->addWidget(no_button);
    connect(yes_button, &QPushButton::clicked, this, &CustomQuestionBox::_yes_action);
    connect(no_button, &QPushButton::clicked, this, &CustomQuestionBox::_no_action);
    build_dialog(this, title, message, button_frame, WIDTH, HEIGHT);
}

void CustomQuestionBox::_yes_action()
{
    answer(this, on_yes_callback);
}
void CustomQuestionBox::_no_action()
{
    answer(this, on_no_callback);
}

void CustomQuestionBox::keyPressEvent(QKeyEvent* event)
{
    if (is_bound_key(event))
        event->ignore();
    else
        QDialog::keyPressEvent(event);
}

} // namespace quillow
