#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillow::test {

// Whether this Windows program runs under wine rather than on Windows: wine's
// ntdll has functions of its own. Tests skip what wine does not do as
// Windows does, and say so.
inline bool running_under_wine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

} // namespace quillow::test
