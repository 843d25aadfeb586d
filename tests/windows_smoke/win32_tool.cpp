// Win32 chores for the Windows smoke tests, run under wine beside the
// program; plain Win32, no Qt.
//
//   win32_tool close TITLE SECONDS
//       Waits for a visible top-level window titled TITLE, prints
//       "window: WIDTHxHEIGHT handle: HWND" (its client area, its handle
//       in hexadecimal), then asks it to close as its frame's close box
//       would (WM_CLOSE). Exits 1 if none shows in time.
//   win32_tool console PROGRAM ARGS...
//       Runs PROGRAM in a console of its own (standard output and error
//       are that console), waits for it, then prints what the console's
//       screen holds, line by line without trailing blanks, as UTF-8, and
//       "status: N" with PROGRAM's exit status.
//   win32_tool trust CERT.der | untrust CERT.der
//       Adds the certificate to, or removes it from, the user's trusted
//       root store, as the user would on Windows (wine asks nothing). The
//       machine's store is left alone: wine fills that one from the host's
//       certificates.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// wincrypt.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace {

struct Search {
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK match_window(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (IsWindowVisible(window) && GetParent(window) == nullptr && wcscmp(title, search->title) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

int close_window(const wchar_t* title, int seconds)
{
    Search search{title, nullptr};
    for (int waited = 0; search.found == nullptr; waited += 100) {
        if (waited > seconds * 1000) {
            std::printf("no window titled %ls within %d s\n", title, seconds);
            return 1;
        }
        Sleep(100);
        EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    }
    // Let the window finish its start-up before judging and closing it.
    Sleep(1000);
    RECT client{};
    GetClientRect(search.found, &client);
    std::printf("window: %ldx%ld handle: %016llX\n", client.right - client.left, client.bottom - client.top,
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(search.found)));
    std::fflush(stdout);
    PostMessageW(search.found, WM_CLOSE, 0, 0);
    return 0;
}

std::string utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

int run_in_console(int argc, wchar_t* argv[])
{
    HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    if (!AllocConsole()) {
        std::printf("cannot make a console: error %lu\n", GetLastError());
        return 1;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr);
    std::wstring command;
    for (int i = 2; i < argc; ++i) {
        command += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = screen;
    start.hStdError = screen;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                        &process)) {
        std::printf("cannot start %ls: error %lu\n", argv[2], GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) {
        std::fprintf(stderr, "cannot read the console: error %lu\n", GetLastError());
    }
    std::string text;
    for (SHORT row = 0; row < info.dwSize.Y; ++row) {
        std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()), COORD{0, row},
                                    &read);
        line.resize(read);
        while (!line.empty() && line.back() == L' ') {
            line.pop_back();
        }
        text += utf8(line) + "\n";
    }
    while (text.size() > 1 && text.ends_with("\n\n")) {
        text.pop_back();
    }
    text += "status: " + std::to_string(status) + "\n";
    DWORD written = 0;
    WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
}

int change_trust(bool add, const char* file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> der{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    if (der.empty()) {
        std::printf("cannot read %s\n", file);
        return 1;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) {
        std::printf("cannot open the root store: error %lu\n", GetLastError());
        return 1;
    }
    PCCERT_CONTEXT certificate = nullptr;
    BOOL done = FALSE;
    if (add) {
        done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else {
        PCCERT_CONTEXT wanted =
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        if (wanted != nullptr) {
            certificate =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
            CertFreeCertificateContext(wanted);
        }
        // Deleting frees the context; a certificate not in the store is no error.
        done = certificate == nullptr || CertDeleteCertificateFromStore(certificate);
    }
    if (!done)
        std::printf("cannot change the root store: error %lu\n", GetLastError());
    CertCloseStore(store, 0);
    return done ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"console" && argc >= 3)
        return run_in_console(argc, argv);
    if (command == L"close" && argc == 4)
        return close_window(argv[2], _wtoi(argv[3]));
    if ((command == L"trust" || command == L"untrust") && argc == 3) {
        const int size = WideCharToMultiByte(CP_ACP, 0, argv[2], -1, nullptr, 0, nullptr, nullptr);
        std::string file(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_ACP, 0, argv[2], -1, file.data(), size, nullptr, nullptr);
        return change_trust(command == L"trust", file.c_str());
    }
    std::printf("usage: win32_tool close TITLE SECONDS | console PROGRAM ARGS... | trust CERT.der | untrust "
                "CERT.der\n");
    return 2;
}
