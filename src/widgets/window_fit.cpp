/*
 * Finds out how much room the screen under a window offers, from a replaceable function or else
 * from Qt, and cuts a wanted window size down to that room.
 */
#include "widgets/window_fit.h"

#include <algorithm>
#include <utility>

#include <QGuiApplication>
#include <QScreen>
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

QSize fit_to_screen(QSize wanted, const QRect& available)
{
    if (available.isEmpty())
        return wanted;
    // The frame's sides are thin; its title bar takes most of the allowance.
    const int width = available.width() - WINDOW_FRAME_ALLOWANCE / 4;
    const int height = available.height() - WINDOW_FRAME_ALLOWANCE;
    // A free area of 1280 by 680 gives limits of 1270 and 640, so 850 by 750 becomes 850 by 640.
    // The lower bound of 1 keeps the size valid on a tiny screen.
    return {std::max(1, std::min(wanted.width(), width)), std::max(1, std::min(wanted.height(), height))};
}

} // namespace quillow
