// Helper for test_restart_win: records how it was started (process id,
// executable, working folder, command line) as one UTF-8 line, then
// restarts itself once through restart_process.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <windows.h>

#include "platform/restart.h"

namespace {

std::string utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc < 2)
        return 2;
    const std::filesystem::path record = argv[1];

    wchar_t exe[4096] = {};
    wchar_t cwd[4096] = {};
    if (GetModuleFileNameW(nullptr, exe, 4096) == 0 || GetCurrentDirectoryW(4096, cwd) == 0)
        return 4;
    {
        std::ofstream out(record, std::ios::app | std::ios::binary);
        out << GetCurrentProcessId() << '|' << utf8(exe) << '|' << utf8(cwd) << '|' << utf8(GetCommandLineW())
            << '\n';
    }

    int runs = 0;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        ++runs;
    if (runs > 1)
        return 0;

    // Left in the buffer on purpose: the restart must not lose it.
    std::printf("first run;");
    const auto error = quillow::restart_process();
    std::fprintf(stderr, "restart failed: %s\n", error.message().c_str());
    return 3;
}
