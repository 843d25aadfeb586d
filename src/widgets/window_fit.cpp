#include "widgets/window_fit.h"

#include <algorithm>
#include <utility>

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace quillow {

namespace {

ScreenProvider& provider()
{
    static ScreenProvider current;
    return current;
}

} // namespace

void set_screen_provider(ScreenProvider replacement)
{
    provider() = std::move(replacement);
}

ScreenArea screen_area(const QWidget* window)
{
    if (const auto& current = provider())
        return current(window);
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {QRect(0, 0, 800, 600), QRect()};
    return {screen->geometry(), screen->availableGeometry()};
}

QWidget* make_scrolling_content(QWidget* window)
{
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("content_scroll_area"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // The window's own background shows through.
    area->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(area->viewport());
    content->setObjectName(QStringLiteral("content"));
    content->setAutoFillBackground(false);
    area->setWidget(content);
    layout->addWidget(area);
    return content;
}

QSize fit_to_screen(QSize wanted, const QRect& available)
{
    if (available.isEmpty())
        return wanted;
    // The frame's sides are thin; its title bar takes most of the allowance.
    const int width = available.width() - WINDOW_FRAME_ALLOWANCE / 4;
    const int height = available.height() - WINDOW_FRAME_ALLOWANCE;
    return {std::max(1, std::min(wanted.width(), width)), std::max(1, std::min(wanted.height(), height))};
}

} // namespace quillow
