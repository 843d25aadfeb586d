#include "platform/restart.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quillow {

#ifdef _WIN32

std::error_code restart_process()
{
    std::wstring executable(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, executable.data(), static_cast<DWORD>(executable.size()));
        if (length == 0)
            return {static_cast<int>(GetLastError()), std::system_category()};
        if (length < executable.size()) {
            executable.resize(length);
            break;
        }
        executable.resize(executable.size() * 2);
    }
    // The command line exactly as this process got it; CreateProcessW may
    // write into its copy.
    std::wstring command_line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::cout.flush();
    std::fflush(nullptr);
    if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return {static_cast<int>(GetLastError()), std::system_category()};
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::_Exit(EXIT_SUCCESS);
}

#else

std::error_code restart_process()
{
    // The arguments as the kernel holds them: untouched by any option
    // parsing done since the start.
    std::string raw;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {errno, std::generic_category()};
    char buffer[4096];
    for (;;) {
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        raw.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < raw.size();) {
        const auto end = raw.find('\0', start);
        arguments.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (arguments.empty())
        return std::make_error_code(std::errc::invalid_argument);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::cout.flush();
    std::fflush(nullptr);
    // The program's own file by its real path, so that the new process is
    // listed under the program's name (a process started from
    // /proc/self/exe is named "exe"). That link still reaches the file
    // where its path no longer does (replaced or deleted meanwhile). The
    // working directory carries over through exec.
    std::string executable(4096, '\0');
    const auto length = ::readlink("/proc/self/exe", executable.data(), executable.size());
    if (length > 0 && static_cast<std::size_t>(length) < executable.size()) {
        executable.resize(static_cast<std::size_t>(length));
        ::execv(executable.c_str(), argv.data());
    }
    ::execv("/proc/self/exe", argv.data());
    return {errno, std::generic_category()};
}

#endif

} // namespace quillow
