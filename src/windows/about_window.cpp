/*
 * Builds the About window in its constructor as one column: labels and the source link at the top,
 * the credit and two buttons at the bottom. "Close" shuts the window, which also deletes it, while
 * the update button only passes its press on as a signal.
 */
#include "windows/about_window.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/build_info.h"
#include "widgets/browser.h"
#include "widgets/fonts.h"
#include "widgets/link_label.h"
#include "windows/secondary_window.h"

namespace quillow {

namespace {

// The label starts without a parent; adding it to the window's layout gives it one, and with it an
// owner.
QLabel* centred_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    make_secondary_window(this, QStringLiteral("about_window"), QStringLiteral("About"), {400, 320});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    // The layout adds no gaps of its own; the labels' contents margins set the distances between
    // rows.
    layout->setSpacing(0);

    auto* title = centred_label(QStringLiteral("Quillow v") + QString::fromLatin1(APP_VERSION));
    title->setObjectName(QStringLiteral("about_title"));
    title->setFont(font_of_size(QFont(), 16, true));
    layout->addWidget(title);

    auto* description = centred_label(QStringLiteral("A utility to efficiently organize your files."));
    description->setWordWrap(true);
    description->setContentsMargins(0, 5, 0, 5);
    layout->addWidget(description);

    auto* author = centred_label(QStringLiteral("Created by: kestrowe"));
    author->setWordWrap(true);
    author->setContentsMargins(0, 10, 0, 5);
    layout->addWidget(author);

    auto* link = new LinkLabel(QStringLiteral("View Source on GitHub"),
                               [] { open_in_browser(QUrl(QString::fromUtf8(repo_link))); });
    link->setObjectName(QStringLiteral("about_link"));
    link->setAlignment(Qt::AlignCenter);
    link->setStyleSheet(QStringLiteral("color: #6A8EDD;"));
    // The alignment keeps the link at its own width instead of stretching it over the whole row.
    layout->addWidget(link, 0, Qt::AlignHCenter);

    // Takes up the spare height, so the credit and the buttons stay at the bottom when the window
    // grows.
    layout->addStretch(1);

    auto* credit = centred_label(QStringLiteral("Built with C++ and Qt"));
    credit->setObjectName(QStringLiteral("about_credit"));
    credit->setFont(font_of_size(QFont(), 10, false));
    credit->setContentsMargins(0, 10, 0, 0);
    layout->addWidget(credit);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 15, 0, 0);
    buttons->setSpacing(20);
    auto* check = new QPushButton(QStringLiteral("Check for Updates"));
    check->setObjectName(QStringLiteral("check_for_updates_button"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("about_close_button"));
    buttons->addStretch(1);
    buttons->addWidget(check);
    buttons->addWidget(close);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Signal to signal: the press goes straight on, and this connection leaves the window open.
    connect(check, &QPushButton::clicked, this, &AboutWindow::check_for_updates_requested);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    // The window opens with the focus on itself, not on "Check for Updates":
    // a key pressed by chance must not start a check. Tab reaches the link
    // and the buttons.
    setFocusPolicy(Qt::StrongFocus);
    // The window is not shown yet; Qt remembers the request and gives the focus when the window
    // appears.
    setFocus(Qt::ActiveWindowFocusReason);
}

} // namespace quillow
