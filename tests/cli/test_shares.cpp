// Runs on network shares as a desktop opens them: an SMB share and an NFS
// export served on loopback and mounted through gvfs's FUSE bridge, set up
// by tests/sorting/with_shares.sh around this executable. The shares keep
// whole seconds, take their no-replace rename by a look and a rename, and
// the SMB share refuses permission bits.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_program.h"
#include "sorting/file_system.h"
#include "sorting/recording_window.h"
#include "sorting/sorter.h"
#include "support/test_names.h"

namespace quillow::cli {
namespace {

namespace fs = std::filesystem;
using sorting::FormField;
using sorting::testing::read_file;
using sorting::testing::RecordingWindow;
using sorting::testing::TempFolder;
using sorting::testing::text_of;
using sorting::testing::write_file;
using testing::Finished;
using testing::lines_of;
using testing::run_cli;

enum class Share { smb, nfs };

struct Mounted {
    fs::path mounted; // through the bridge, as the program sees it
    fs::path served;  // the server's own folder, as another user changes it
};

std::optional<Mounted> share_of(Share share)
{
    const char* mounted =
        std::getenv(share == Share::smb ? "QUILLOW_TEST_SMB_SHARE" : "QUILLOW_TEST_NFS_SHARE");
    const char* served =
        std::getenv(share == Share::smb ? "QUILLOW_TEST_SMB_SERVED" : "QUILLOW_TEST_NFS_SERVED");
    if (mounted == nullptr || served == nullptr) {
        return std::nullopt;
    }
    return Mounted{mounted, served};
}

std::string why_no_shares()
{
    const char* why = std::getenv("QUILLOW_TEST_SHARES_SKIP");
    return why != nullptr ? std::string("no shares: ") + why
                          : "no shares: run through tests/sorting/with_shares.sh (ctest does)";
}

#define SHARE_OR_SKIP(share, place)                                                                          \
    const std::optional<Mounted> place = share_of(share);                                                    \
    if (!(place)) {                                                                                          \
        GTEST_SKIP() << why_no_shares();                                                                     \
    }

std::string share_name(Share share)
{
    return share == Share::smb ? "smb" : "nfs";
}

// A folder of this test's own on the share, made afresh.
fs::path fresh_folder(const Mounted& share, const std::string& name)
{
    const fs::path folder = share.mounted / name;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    return folder;
}

enum class Case {
    copy,
    move_within,
    copy_from_local,
    move_from_local,
    move_to_local,
    clash,
    move_clash,
    in_place
};

struct Row {
    Share share;
    Case what;
};

std::string row_name(const ::testing::TestParamInfo<Row>& info)
{
    static const char* const CASES[] = {
        "Copy",        "MoveWithin",       "CopyFromLocal",    "MoveFromLocal",
        "MoveToLocal", "CopyToATakenName", "MoveToATakenName", "FileAlreadyInPlace"};
    return share_name(info.param.share) + "_" + CASES[static_cast<int>(info.param.what)];
}

// The date of a file as the server holds it: the bridge's attributes may
// be ones it keeps for a while, and the server may change them later.
time_t server_mtime(const Mounted& share, const fs::path& path)
{
    const fs::path inside = path.lexically_relative(share.mounted);
    const bool on_share = !inside.empty() && *inside.begin() != "..";
    struct stat st {};
    EXPECT_EQ(stat((on_share ? share.served / inside : path).c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
}

// Everything below folder, as relative paths, sorted.
std::vector<std::string> tree(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class OnEachShare : public ::testing::TestWithParam<Row> {};

// A run of quillow-cli, then its undo: the file lands whole, with its date
// (and its permission bits where the share keeps them), nothing else is
// left beside it, and the undo takes back exactly what the run did.
TEST_P(OnEachShare, PlacesTheFileAndTakesItBack)
{
    const Row row = GetParam();
    SHARE_OR_SKIP(row.share, share);
    TempFolder local;
    const fs::path here = fresh_folder(*share, row_name({row, 0}));
    const bool origin_local = row.what == Case::copy_from_local || row.what == Case::move_from_local;
    const fs::path origin = origin_local ? local / "origin" : here / "origin";
    const fs::path dest = row.what == Case::in_place        ? origin
                          : row.what == Case::move_to_local ? local / "sorted"
                                                            : here / "sorted";
    std::string content(300'000, 'x');
    for (std::size_t i = 0; i < content.size(); i += 4096) {
        content[i] = static_cast<char>('a' + i / 4096 % 26);
    }
    write_file(origin / "a.pdf", content);
    chmod((origin / "a.pdf").c_str(), 0640);
    struct stat origin_state {}; // the SMB share gives its own bits
    ASSERT_EQ(stat((origin / "a.pdf").c_str(), &origin_state), 0);
    const timespec times[2] = {{1'500'000'000, 0}, {1'400'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (origin / "a.pdf").c_str(), times, 0), 0);
    const bool clash = row.what == Case::clash || row.what == Case::move_clash;
    if (clash) {
        write_file(dest / "pdf" / "a.pdf", "there before");
    }
    const bool copy = row.what == Case::copy || row.what == Case::copy_from_local || row.what == Case::clash;

    const fs::path journal = local / "run.jsonl";
    std::vector<std::string> args = {"sort", text_of(origin), text_of(dest), "--types", "pdf"};
    // In place: the destination is the origin, whose subfolders are then left out.
    for (const char* arg : {"--structure", "Custom...", "--pattern", "/", "--no-subfolders"}) {
        if (row.what == Case::in_place) {
            args.emplace_back(arg);
        }
    }
    if (row.what != Case::in_place) {
        args.insert(args.end(), {"--structure", "File Type"});
    }
    args.insert(args.end(), {copy ? "--copy" : "--move", "--journal", text_of(journal)});
    const std::map<std::string, std::string> env = {{"XDG_STATE_HOME", text_of(local / "state")}};
    const Finished sorted = run_cli({args, local.path(), env});
    ASSERT_EQ(sorted.status, 0) << sorted.out << sorted.err;

    const fs::path placed = row.what == Case::in_place ? origin / "a.pdf"
                            : clash                    ? dest / "pdf" / "a_1.pdf"
                                                       : dest / "pdf" / "a.pdf";
    const std::vector<std::string> out = lines_of(sorted.out);
    EXPECT_NE(std::find(out.begin(), out.end(),
                        (copy ? "Copied: a.pdf -> " : "Moved: a.pdf -> ") + text_of(placed)),
              out.end())
        << sorted.out;
    EXPECT_EQ(read_file(placed), content);
    struct stat st {};
    ASSERT_EQ(stat(placed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'400'000'000) << "the copy keeps its date";
    EXPECT_EQ(server_mtime(*share, placed), 1'400'000'000) << "the copy keeps its date on the server";
    const bool onto_smb = row.share == Share::smb && row.what != Case::move_to_local;
    // A copy onto the SMB share cannot keep the bits, and says so once.
    const bool copied_onto_smb = onto_smb && row.what != Case::move_within && row.what != Case::move_clash &&
                                 row.what != Case::in_place;
    const std::string warning =
        "Warning: " + text_of(dest) + " does not keep file permissions; copies keep their content and dates.";
    EXPECT_EQ(std::count(out.begin(), out.end(), warning), copied_onto_smb ? 1 : 0) << sorted.out;
    if (!onto_smb) {
        EXPECT_EQ(st.st_mode & 07777, origin_state.st_mode & 07777);
    }
    EXPECT_EQ(fs::exists(origin / "a.pdf"), copy || row.what == Case::in_place);
    if (row.what == Case::in_place) {
        EXPECT_EQ(tree(origin), std::vector<std::string>{"a.pdf"});
    } else if (clash) {
        EXPECT_EQ(read_file(dest / "pdf" / "a.pdf"), "there before");
        EXPECT_EQ(tree(dest), (std::vector<std::string>{"pdf", "pdf/a.pdf", "pdf/a_1.pdf"}));
    } else {
        EXPECT_EQ(tree(dest), (std::vector<std::string>{"pdf", "pdf/a.pdf"}));
    }

    const Finished undone = run_cli({{"undo", text_of(journal)}, local.path(), env});
    // (A file that stayed in place counts as not taken back, on any disk.)
    if (row.what != Case::in_place) {
        EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    }
    EXPECT_EQ(read_file(origin / "a.pdf"), content);
    // Undo copies a file back onto the SMB share as well, and says so.
    const std::vector<std::string> undo_lines = lines_of(undone.out);
    const std::string undo_warning = "Warning: " + text_of(origin) +
                                     " does not keep file permissions; copies keep their content and dates.";
    EXPECT_EQ(std::count(undo_lines.begin(), undo_lines.end(), undo_warning),
              row.share == Share::smb && row.what == Case::move_to_local ? 1 : 0)
        << undone.out;
    if (row.what == Case::in_place) {
        EXPECT_EQ(tree(origin), std::vector<std::string>{"a.pdf"});
    } else {
        EXPECT_FALSE(fs::exists(placed)) << undone.out;
        if (clash) {
            EXPECT_EQ(read_file(dest / "pdf" / "a.pdf"), "there before");
        }
        EXPECT_EQ(tree(origin), std::vector<std::string>{"a.pdf"});
    }
}

std::vector<Row> all_rows()
{
    std::vector<Row> rows;
    for (const Share share : {Share::smb, Share::nfs}) {
        for (const Case what : {Case::copy, Case::move_within, Case::copy_from_local, Case::move_from_local,
                                Case::move_to_local, Case::clash, Case::move_clash, Case::in_place}) {
            rows.push_back({share, what});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Shares, OnEachShare, ::testing::ValuesIn(all_rows()), row_name);

class EachShare : public ::testing::TestWithParam<Share> {};

std::string share_row_name(const ::testing::TestParamInfo<Share>& info)
{
    return share_name(info.param);
}

// Another user of the share saves files of the same names, each as a new
// file, into the folder a Move within the share fills: none of theirs is
// replaced and none of ours is lost, over many rounds.
TEST_P(EachShare, ConcurrentSaverKeepsEveryFile)
{
    SHARE_OR_SKIP(GetParam(), share);
    if (GetParam() == Share::smb) {
        // Known limit, not a pass: the bridge renames over an existing name
        // on SMB by removing it first, and a saver's exclusive create in that
        // gap can be replaced, more often the busier the machine.
        GTEST_SKIP() << "gvfs renames over a name on SMB in two steps: the claim cannot keep another "
                        "user's file there";
    }
    constexpr int ROUNDS = 10;
    constexpr int FILES = 40;
    int replaced = 0;
    int lost = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const fs::path here = fresh_folder(*share, "saver");
        const fs::path served = share->served / "saver";
        for (int i = 0; i < FILES; ++i) {
            write_file(here / "origin" / ("f" + std::to_string(i) + ".pdf"), "ours " + std::to_string(i));
        }
        fs::create_directories(here / "sorted" / "pdf");
        // The order in which the run takes them: the share's listing.
        std::vector<std::string> order;
        for (const auto& entry : fs::directory_iterator(here / "origin")) {
            order.push_back(entry.path().filename().string());
        }
        std::map<std::string, std::string> theirs;
        std::atomic<bool> go{false};
        std::thread saver([&] {
            while (!go) {
                std::this_thread::yield();
            }
            // Each name just as the run comes to it: once the file before
            // has left the origin, after a pause of up to two round trips.
            for (std::size_t k = 0; k < order.size(); ++k) {
                const auto start = std::chrono::steady_clock::now();
                while (k > 0 && fs::exists(served / "origin" / order[k - 1]) &&
                       std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                std::this_thread::sleep_for(
                    std::chrono::microseconds((static_cast<long>(k) * 389 + round * 131) % 2500));
                const fs::path path = served / "sorted" / "pdf" / order[k];
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    const std::string text = "theirs " + order[k];
                    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
                    close(fd);
                    theirs[order[k]] = text;
                }
            }
        });
        RecordingWindow window;
        window.form[FormField::origin] = text_of(here / "origin");
        window.form[FormField::destination] = text_of(here / "sorted");
        window.form[FormField::file_types] = "pdf";
        go = true;
        sorting::sort_files(window, false);
        saver.join();
        ASSERT_TRUE(window.notices.empty()) << window.notices.front().second;
        std::map<std::string, int> ours;
        for (const auto& entry : fs::directory_iterator(served / "sorted" / "pdf")) {
            const std::string name = entry.path().filename().string();
            const std::string text = read_file(entry.path());
            if (const auto it = theirs.find(name); it != theirs.end() && text != it->second) {
                ++replaced;
            }
            if (text.starts_with("ours ")) {
                ++ours[text];
            }
        }
        for (int i = 0; i < FILES; ++i) {
            if (ours["ours " + std::to_string(i)] != 1) {
                ++lost;
            }
        }
    }
    EXPECT_EQ(replaced, 0) << "files of the other user replaced in " << ROUNDS << " rounds";
    EXPECT_EQ(lost, 0) << "files of ours lost or doubled";
}

// A Move from the share to the local disk copies each file once, though
// the share keeps whole seconds and the files were written just now.
TEST_P(EachShare, MoveToTheLocalDiskCopiesEachFileOnce)
{
    SHARE_OR_SKIP(GetParam(), share);
    const fs::path here = fresh_folder(*share, "once");
    constexpr int FILES = 6;
    for (int i = 0; i < FILES; ++i) {
        write_file(here / ("f" + std::to_string(i) + ".pdf"), "file " + std::to_string(i));
    }
    TempFolder local;
    static std::atomic<int> copies{0};
    copies = 0;
    sorting::detail::set_moment_hook([](sorting::detail::Moment moment, const sorting::NativeString&) {
        if (moment == sorting::detail::Moment::copied) {
            ++copies;
        }
    });
    RecordingWindow window;
    window.form[FormField::origin] = text_of(here);
    window.form[FormField::destination] = text_of(local / "sorted");
    window.form[FormField::file_types] = "pdf";
    sorting::sort_files(window, false);
    sorting::detail::set_moment_hook(nullptr);
    ASSERT_TRUE(window.notices.empty()) << window.notices.front().second;
    EXPECT_EQ(copies.load(), FILES);
    for (int i = 0; i < FILES; ++i) {
        EXPECT_EQ(read_file(local / "sorted" / "pdf" / ("f" + std::to_string(i) + ".pdf")),
                  "file " + std::to_string(i));
        EXPECT_FALSE(fs::exists(here / ("f" + std::to_string(i) + ".pdf")));
    }
}

// Another user rewrites a file on the share while it is copied, within the
// same second and to the same size, so that its time stamps may stay as
// they were: the Move still takes the new bytes, never the old ones.
TEST_P(EachShare, ChangeWithinTheSecondIsNotLost)
{
    SHARE_OR_SKIP(GetParam(), share);
    const fs::path here = fresh_folder(*share, "rewritten");
    write_file(here / "a.pdf", "old bytes");
    static fs::path served;
    static bool rewritten = false;
    served = share->served / "rewritten" / "a.pdf";
    rewritten = false;
    sorting::detail::set_moment_hook([](sorting::detail::Moment moment, const sorting::NativeString&) {
        if (moment == sorting::detail::Moment::copying && !rewritten) {
            rewritten = true;
            const int fd = open(served.c_str(), O_WRONLY | O_CLOEXEC);
            EXPECT_EQ(pwrite(fd, "new", 3, 0), 3);
            close(fd);
        }
    });
    TempFolder local;
    RecordingWindow window;
    window.form[FormField::origin] = text_of(here);
    window.form[FormField::destination] = text_of(local / "sorted");
    window.form[FormField::file_types] = "pdf";
    sorting::sort_files(window, false);
    sorting::detail::set_moment_hook(nullptr);
    ASSERT_TRUE(rewritten);
    ASSERT_TRUE(window.notices.empty()) << window.notices.front().second;
    EXPECT_EQ(read_file(local / "sorted" / "pdf" / "a.pdf"), "new bytes");
    EXPECT_FALSE(fs::exists(here / "a.pdf"));
}

// Copies onto the share keep their dates, the first of a run and the rest
// (which the run sets as it learnt from the first), on the server too and
// after a while: the bridge may close a file on the share only some time
// after the program did, and the server date it then.
TEST_P(EachShare, CopiesKeepTheirDates)
{
    SHARE_OR_SKIP(GetParam(), share);
    TempFolder local;
    for (int i = 0; i < 4; ++i) {
        const fs::path file = local / "origin" / ("f" + std::to_string(i) + ".pdf");
        write_file(file, "file " + std::to_string(i));
        const timespec times[2] = {{1'500'000'000, 0}, {1'400'000'000 + i, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    const fs::path here = fresh_folder(*share, "dates");
    RecordingWindow window;
    window.form[FormField::origin] = text_of(local / "origin");
    window.form[FormField::destination] = text_of(here);
    window.form[FormField::file_types] = "pdf";
    window.operation_mode = "Copy";
    sorting::sort_files(window, false);
    ASSERT_TRUE(window.notices.empty()) << window.notices.front().second;
    for (int i = 0; i < 4; ++i) {
        struct stat st {};
        ASSERT_EQ(stat((here / "pdf" / ("f" + std::to_string(i) + ".pdf")).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1'400'000'000 + i);
    }
    // Longer than the server waits to date a file that is still open.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(server_mtime(*share, here / "pdf" / ("f" + std::to_string(i) + ".pdf")), 1'400'000'000 + i)
            << "f" << i << ".pdf on the server";
    }
}

// With --json the refusal comes as one warning event, on the share that
// refuses permission bits only.
TEST_P(EachShare, JsonOutputCarriesTheWarning)
{
    SHARE_OR_SKIP(GetParam(), share);
    TempFolder local;
    write_file(local / "origin" / "a.pdf", "a");
    write_file(local / "origin" / "b.pdf", "b");
    const fs::path here = fresh_folder(*share, "json");
    const Finished sorted =
        run_cli({{"sort", text_of(local / "origin"), text_of(here), "--types", "pdf", "--copy", "--json"},
                 local.path(),
                 {{"XDG_STATE_HOME", text_of(local / "state")}}});
    ASSERT_EQ(sorted.status, 0) << sorted.out << sorted.err;
    int warnings = 0;
    for (const std::string& line : lines_of(sorted.out)) {
        if (line.find("\"event\":\"warning\"") != std::string::npos &&
            line.find("does not keep file permissions") != std::string::npos) {
            ++warnings;
        }
    }
    EXPECT_EQ(warnings, GetParam() == Share::smb ? 1 : 0) << sorted.out;
}

INSTANTIATE_TEST_SUITE_P(Shares, EachShare, ::testing::Values(Share::smb, Share::nfs), share_row_name);

} // namespace
} // namespace quillow::cli
