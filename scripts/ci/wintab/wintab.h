/* Qt's Windows platform plugin reads pen tablets through Wintab. Debian's
 * qt6-base source leaves out Wacom's Wintab headers; wine's (LGPL, from
 * libwine-dev) declare the same interface. They name the A/W variants with
 * wine's own macros, which the mingw-w64 headers do not have, and lack the
 * API macro of Wacom's header: defined here. */
#ifndef QUILLOW_WINTAB_SHIM_H
#define QUILLOW_WINTAB_SHIM_H
#include <windows.h>
#ifndef WINELIB_NAME_AW
#ifdef UNICODE
#define WINELIB_NAME_AW(name) name##W
#else
#define WINELIB_NAME_AW(name) name##A
#endif
#endif
#ifndef DECL_WINELIB_TYPE_AW
#define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
#endif
#include "/usr/include/wine/wine/windows/wintab.h"
/* Wacom's header names the calling convention of its entry points. */
#ifndef API
#define API WINAPI
#endif
#endif
