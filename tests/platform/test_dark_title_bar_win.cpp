/*
 * Opens real Win32 windows to check how the title bar code picks its window and copes with bad
 * handles. The fixture builds a top-level frame with a child inside it, which gives the tests both
 * kinds of handle. The darkening tests look at survival only: the windows must still exist, and a
 * missing or dead handle must not crash the call.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/dark_title_bar_win.h"

namespace {

// A plain window class; the tests need handles, not a visible window.
HWND make_window(HWND parent)
{
    // The static initialiser registers the class on the first call only; registering the same name
    // again would fail.
    static const wchar_t* class_name = [] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"QuillowTitleBarTest";
        RegisterClassW(&window_class);
        return L"QuillowTitleBarTest";
    }();
    const DWORD style = parent != nullptr ? WS_CHILD : WS_OVERLAPPEDWINDOW;
    return CreateWindowExW(0, class_name, L"Quillow", style, 0, 0, 200, 100, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

class DarkTitleBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = make_window(nullptr);
        if (frame == nullptr)
            GTEST_SKIP() << "no window could be created here (no display for the Win32 layer)";
        inner = make_window(frame);
        ASSERT_NE(inner, nullptr);
    }
    void TearDown() override
    {
        // Also runs after a skipped SetUp, when frame is still null. Destroying the frame destroys
        // its child, so inner needs no call.
        if (frame != nullptr)
            DestroyWindow(frame);
    }
    HWND frame = nullptr;
    HWND inner = nullptr;
};

TEST_F(DarkTitleBar, FindsTheFrameThatCarriesTheTitleBar)
{
    // A handle wrapped in a frame window: its parent; a top-level window: itself.
    EXPECT_EQ(quillow::title_bar_window(inner), frame);
    EXPECT_EQ(quillow::title_bar_window(frame), frame);
}

TEST_F(DarkTitleBar, LeavesTheWindowWorking)
{
    quillow::darken_title_bar(frame);
    quillow::darken_title_bar(inner);
    EXPECT_TRUE(IsWindow(frame));
    EXPECT_TRUE(IsWindow(inner));
}

TEST(DarkTitleBarWithoutWindow, IgnoresAMissingOrDeadHandle)
{
    quillow::darken_title_bar(nullptr);
    quillow::darken_title_bar(reinterpret_cast<void*>(static_cast<INT_PTR>(0x1234)));
    SUCCEED();
}

} // namespace
