#pragma once

// Windows only, and free of Qt so that the Windows build of the plain core
// compiles and tests it too.

namespace quillow {

// The window that carries the title bar of the native window `handle`: its
// parent when it is wrapped in a frame window, else the window itself.
void* title_bar_window(void* handle);

// Asks the desktop window manager for a dark title bar on the frame of
// `handle`. Any failure, a missing dwmapi.dll included, is ignored.
void darken_title_bar(void* handle);

} // namespace quillow
