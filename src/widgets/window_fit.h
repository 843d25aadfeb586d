#pragma once

#include <functional>

#include <QRect>
#include <QSize>

class QWidget;

namespace quillow {

// Room kept for a window's frame (title bar and borders) when a window's
// size is fitted to the screen before the window system has framed it.
inline constexpr int WINDOW_FRAME_ALLOWANCE = 40;

// The screen a window shows on: its whole area, and the part the window may
// cover (without task bars and docks; empty when there is no screen).
struct ScreenArea {
    QRect geometry;
    QRect available;
};

// The one seam for the screen: tests put their own in place to give a known
// size; an empty function restores the window's own screen.
using ScreenProvider = std::function<ScreenArea(const QWidget* window)>;
void set_screen_provider(ScreenProvider provider);
ScreenArea screen_area(const QWidget* window);

// `wanted`, made smaller where needed so that the window with its frame
// fits into `available`; never larger than `wanted`.
QSize fit_to_screen(QSize wanted, const QRect& available);

} // namespace quillow
