/*
 * Runs a helper program once and judges it from two sides: the text that reaches a pipe, and the
 * lines its runs append to a record file. The pipe is drained before the exit code is read, and
 * only then is the file polled, since the second run is no child of this process and leaves no
 * handle to wait on. Text is compared as UTF-8, the form the helper writes.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace fs = std::filesystem;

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

// The probe lies beside this test's executable.
fs::path probe_path()
{
    wchar_t self[4096] = {};
    GetModuleFileNameW(nullptr, self, 4096);
    return fs::path(self).parent_path() / L"restart_probe_win.exe";
}

std::vector<std::string> read_lines(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

// On Windows the restart is a new process: the same executable, the same
// command line to the letter and the same working folder, while the first
// process ends at once with its buffered output written out.
TEST(RestartOnWindows, StartsTheSameProgramAnewAndEnds)
{
    // The record is only ever appended to, so a fresh folder keeps earlier runs out of the line
    // count.
    const auto folder =
        fs::temp_directory_path() / (L"quillow-restart-caf\u00e9-" + std::to_wstring(std::random_device{}()));
    fs::create_directories(folder);
    const auto record = folder / L"runs.txt";
    const auto probe = probe_path();

    // The first word differs from the executable's path, so a command line rebuilt from that path
    // would fail the last comparison.
    std::wstring command_line =
        L"\"not-the-path\" \"" + record.wstring() + L"\" \"two words\" caf\u00e9 \"\" --flag";

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into this buffer; the untouched command_line is compared later.
    std::wstring writable = command_line;
    ASSERT_TRUE(CreateProcessW(probe.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               folder.c_str(), &startup, &process))
        << "cannot start " << probe.string() << ": error " << GetLastError();
    // While this process holds a write end, the read loop below would never see the pipe end.
    CloseHandle(out_write);
    CloseHandle(process.hThread);

    std::string output;
    char buffer[256];
    DWORD count = 0;
    while (ReadFile(out_read, buffer, sizeof buffer, &count, nullptr) && count > 0)
        output.append(buffer, count);
    CloseHandle(out_read);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exit_code = 99;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exit_code, 0u);
    EXPECT_EQ(output, "first run;");

    // The new run records itself on its own time.
    std::vector<std::string> runs;
    for (int waited = 0; waited < 600; ++waited) {
        runs = read_lines(record);
        if (runs.size() >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Stops here on a missing line, as runs[1] is read below.
    ASSERT_EQ(runs.size(), 2u);
    const auto first_bar = runs[0].find('|');
    ASSERT_NE(first_bar, std::string::npos);
    EXPECT_NE(runs[0].substr(0, first_bar), runs[1].substr(0, runs[1].find('|')))
        << "the second run should be a process of its own";
    // Skips only the process id: "12|exe|cwd|args" is compared from "|exe" on.
    EXPECT_EQ(runs[0].substr(first_bar), runs[1].substr(runs[1].find('|')));
    EXPECT_EQ(runs[0].substr(first_bar),
              "|" + utf8(probe.wstring()) + "|" + utf8(folder.wstring()) + "|" + utf8(command_line));

    // The second run may still be ending; its record is complete already.
    std::error_code ignored;
    // Windows won't delete a running process's working folder, so this retries for about 5
    // seconds; leftovers don't fail the test.
    for (int attempt = 0; attempt < 50 && fs::exists(folder); ++attempt) {
        fs::remove_all(folder, ignored);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
