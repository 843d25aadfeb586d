#include "platform/dark_title_bar_win.h"

#include <windows.h>

namespace quillow {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20;
using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
} // namespace

void* title_bar_window(void* handle)
{
    HWND window = static_cast<HWND>(handle);
    // Qt's top-level windows are frame windows themselves and have no parent.
    HWND parent = GetParent(window);
    return parent != nullptr ? parent : window;
}

void darken_title_bar(void* handle)
{
    if (handle == nullptr)
        return;
    // Loaded at run time so that a system without it only keeps its title bar.
    HMODULE dwmapi = LoadLibraryW(L"dwmapi.dll");
    if (dwmapi == nullptr)
        return;
    FARPROC proc = GetProcAddress(dwmapi, "DwmSetWindowAttribute");
    if (proc != nullptr) {
        const auto set_attribute = reinterpret_cast<SetWindowAttribute>(reinterpret_cast<void*>(proc));
        const INT32 value = 2;
        set_attribute(static_cast<HWND>(title_bar_window(handle)), USE_IMMERSIVE_DARK_MODE, &value,
                      sizeof value);
    }
    FreeLibrary(dwmapi);
}

} // namespace quillow
