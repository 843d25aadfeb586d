#pragma once

#include <functional>

#include <QRect>
#include <QSize>

class QWidget;

namespace quillow {

// Room kept for a window's frame (title bar and borders) when a window's
// size is fitted to the screen before the window system has framed it.
inline constexpr int WINDOW_FRAME_ALLOWANCE = 40;

// The part of the screen that `window` may cover: its screen without task
// bars and docks. Tests put their own in place; an empty function restores
// the screen's.
using AvailableGeometryProvider = std::function<QRect(const QWidget* window)>;
void set_available_geometry_provider(AvailableGeometryProvider provider);
QRect available_geometry(const QWidget* window);

// Gives `window` a scrolling area that fills it and returns the widget to
// build the window's content in. Where the window is smaller than the
// content's minimum (a small screen, a large scale), the content keeps its
// minimum size and scrolls, rather than every control being squeezed;
// elsewhere it fills the window and no scroll bar shows.
QWidget* make_scrolling_content(QWidget* window);

// `wanted`, made smaller where needed so that the window with its frame
// fits into `available`; never larger than `wanted`.
QSize fit_to_screen(QSize wanted, const QRect& available);

} // namespace quillow
