// The Windows calls under wine or Windows: what counts as a link in a walk,
// a link moved as a link, copies that leave no temporary behind, and a
// move's source held against writers until it is deleted.
#include <filesystem>
#include <gtest/gtest.h>
#include <windows.h>

#include "recording_window.h"
#include "sorting/file_system.h"
#include "sorting/sorter.h"

namespace quillow::sorting {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RecordingWindow;
using testing::TempFolder;
using testing::text_of;
using testing::write_file;

// Tests the Windows file calls at three levels: links as the listing and the calls for a single
// path see them, whole runs of sort_files that copy and then move the same files, and one staged
// move driven by hand. That last test calls stage, check_source, place and remove_source in this
// order, while a hook tries to open the source for writing at the checked moment. The hook hands
// its result back through a global, which the test clears first and reads at the end.
TEST(WindowsLinks, SymbolicLinkIsWalkedAsALinkAndMovedAsOne)
{
    TempFolder tmp;
    write_file(tmp / "target.pdf", "x");
    if (!CreateSymbolicLinkW((tmp / "link.pdf").c_str(), L"target.pdf",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "cannot make symbolic links here (error " << GetLastError() << ")";
    }
    for (const FolderEntry& entry : list_folder(tmp.path().native())) {
        EXPECT_EQ(entry.kind, entry.name == L"link.pdf" ? EntryKind::link : EntryKind::file);
    }
    // wine answers for a single path as if through the link; Windows does not.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "under wine only the listing tells a link from its target";
    }
    EXPECT_TRUE(detail::is_link(tmp / "link.pdf"));
    EXPECT_FALSE(detail::is_link(tmp / "target.pdf"));

    // The taken name is tried first: the refusal must leave the link where it was, since the next
    // line moves it.
    EXPECT_EQ(detail::move_link(tmp / "link.pdf", tmp / "target.pdf"), PlaceResult::name_taken);
    ASSERT_EQ(detail::move_link(tmp / "link.pdf", tmp / "moved.pdf"), PlaceResult::done);
    EXPECT_TRUE(detail::is_link(tmp / "moved.pdf"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link.pdf")));
    // The link holds a relative target and has stayed in the same folder, so it still leads to
    // target.pdf.
    EXPECT_EQ(read_file(tmp / "moved.pdf"), "x");
}

TEST(WindowsCopies, CopyAndMoveLeaveNoTemporaryAndReplaceNothing)
{
    TempFolder tmp;
    write_file(tmp / "origin" / "one" / "a.pdf", "first");
    write_file(tmp / "origin" / "two" / "a.pdf", "second");
    write_file(tmp / "dest" / "pdf" / "a.pdf", "there before");
    // Copy has to come first, because Move takes the sources away. Beside the a.pdf already there,
    // Copy fills a_1 and a_2, and Move then a_3 and a_4.
    for (const char* mode : {"Copy", "Move"}) {
        RecordingWindow window;
        window.subfolders = true;
        window.form[FormField::origin] = text_of(tmp / "origin");
        window.form[FormField::destination] = text_of(tmp / "dest");
        window.operation_mode = mode;
        sort_files(window, false);
        ASSERT_TRUE(window.notices.empty()) << window.lines[7];
    }
    const fs::path pdf = tmp / "dest" / "pdf";
    EXPECT_EQ(read_file(pdf / "a.pdf"), "there before");
    for (const char* name : {"a_1.pdf", "a_2.pdf", "a_3.pdf", "a_4.pdf"}) {
        EXPECT_TRUE(fs::exists(pdf / name)) << name;
        const DWORD attributes = GetFileAttributesW((pdf / name).c_str());
        // A failed query returns a value with all bits set, so it fails this check too.
        EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0U) << name << " is still hidden";
    }
    // The file from before and the four placed ones; a sixth entry would be a temporary left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(pdf), fs::directory_iterator()), 5);
    EXPECT_FALSE(fs::exists(tmp / "origin" / "one" / "a.pdf"));
}

// Holds 0 when the open succeeded and the Windows error code otherwise.
DWORD write_open_error = 0;

void open_for_writing_once_checked(detail::Moment moment, const NativeString& path)
{
    if (moment == detail::Moment::checked) {
        // Shares everything and asks only to append, so a sharing refusal must come from the
        // handle that already holds the source. OPEN_EXISTING keeps the attempt from creating a
        // file.
        const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        write_open_error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
}

// Between the last check of a move's source and its delete no program can
// open it for writing: the handle that holds it deletes it.
TEST(WindowsMoves, SourceIsHeldAgainstWritersUntilItsHandleDeletesIt)
{
    TempFolder tmp;
    const fs::path source = tmp / "origin" / "a.pdf";
    write_file(source, "whole");
    fs::create_directories(tmp / "dest");
    write_open_error = 0;
    detail::set_moment_hook(&open_for_writing_once_checked);
    std::optional<StagedCopy> staged = StagedCopy::stage(source.native(), (tmp / "dest").native(), true);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->check_source(), StagedCopy::Source::unchanged);
    ASSERT_EQ(staged->place((tmp / "dest" / "a.pdf").native()), PlaceResult::done);
    EXPECT_EQ(staged->remove_source(), StagedCopy::Source::unchanged);
    detail::set_moment_hook(nullptr);
    // The value was 0 before, so this shows both that the hook ran and that its open was refused.
    EXPECT_EQ(write_open_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(read_file(tmp / "dest" / "a.pdf"), "whole");
}

} // namespace
} // namespace quillow::sorting
