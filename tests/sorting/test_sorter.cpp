#include <gtest/gtest.h>

#include "sorting/sorter.h"

namespace {

struct RecordingWindow final : quillow::sorting::SortingWindow {
    std::string read_text(quillow::sorting::FormField) override { return {}; }
    bool read_subfolders() override { return false; }
    void log(const std::string&) override {}
    void set_progress(double) override {}
    void show_notice(const std::string&, const std::string&) override {}
    void enable_run_buttons() override { ++enabled; }
    int enabled = 0;
};

TEST(SortFiles, EnablesTheRunButtonsAtTheEnd)
{
    RecordingWindow window;
    quillow::sorting::sort_files(window, true);
    EXPECT_EQ(window.enabled, 1);
}

} // namespace
