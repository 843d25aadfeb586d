// The watcher as a program: files that are still being written, downloads
// in progress, lost events, new folders, a stop in the middle of a batch
// and a destination that fills up. Waits poll for what must happen with a
// generous limit; nothing asserts a fixed time.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "run_program.h"
#include "sorting/disk_image.h"
#include "sorting/recording_window.h"

namespace quillow::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sorting::testing::DiskImage;
using sorting::testing::read_file;
using sorting::testing::TempFolder;
using sorting::testing::text_of;
using sorting::testing::write_file;
using testing::lines_of;
using testing::run_cli;

// What must happen within a minute, even on a loaded machine.
constexpr auto PATIENCE = 60s;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = PATIENCE)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names of the files below a folder, relative to it.
std::vector<std::string> files_below(const fs::path& root)
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) {
            names.push_back(fs::relative(it->path(), root).generic_string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The file names (without folders) below a folder.
std::vector<std::string> names_below(const fs::path& root)
{
    std::vector<std::string> names;
    for (const std::string& file : files_below(root)) {
        names.push_back(fs::path(file).filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A watcher running in a child, its lines in files.
class Watcher {
public:
    Watcher(const fs::path& root, std::vector<std::string> args, std::map<std::string, std::string> env = {})
        : out_(root / "out.txt"), err_(root / "err.txt")
    {
        env["XDG_STATE_HOME"] = text_of(root / "state");
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int null = open("/dev/null", O_RDONLY);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            dup2(null, STDIN_FILENO);
            if (chdir(root.c_str()) != 0) {
                _exit(126);
            }
            for (const auto& [name, value] : env) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            std::string program = QUILLOW_CLI;
            std::string watch = "watch";
            std::vector<char*> argv{program.data(), watch.data()};
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Watcher()
    {
        if (pid_ > 0 && status_ < -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }
    bool started() const
    {
        return eventually([&] { return out().find("Watching") != std::string::npos; });
    }
    // Sends signal and waits for the end: the exit status, -1 for a kill.
    int stop(int signal = SIGTERM)
    {
        kill(pid_, signal);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }
    pid_t pid() const { return pid_; }

private:
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    int status_ = -2;
};

// Where a file of today lands with the default structure.
fs::path landed(const fs::path& destination, const std::string& name)
{
    for (const std::string& file : files_below(destination)) {
        if (fs::path(file).filename() == name) {
            return destination / file;
        }
    }
    return {};
}

struct WriterCase {
    std::string name;
    bool keeps_writing; // appends all the while; else writes once and only holds it open
};

void PrintTo(const WriterCase& test, std::ostream* out)
{
    *out << test.name;
}

class WatchWriterTest : public ::testing::TestWithParam<WriterCase> {};

// A file still being written (or still open for writing) is never moved,
// however long it has been quiet; once closed it is placed whole.
TEST_P(WatchWriterTest, waits_for_the_writer_to_close_and_settle)
{
    TempFolder root;
    fs::create_directories(root / "in");
    Watcher watcher(root.path(), {"in", "out", "--types", "pdf", "--settle", "1"});
    ASSERT_TRUE(watcher.started()) << watcher.err();

    const fs::path file = root / "in" / "growing.pdf";
    std::string written;
    {
        std::ofstream out(file, std::ios::binary);
        const auto end = std::chrono::steady_clock::now() + 3500ms;
        while (std::chrono::steady_clock::now() < end) {
            if (GetParam().keeps_writing || written.empty()) {
                const std::string chunk(4096, static_cast<char>('a' + written.size() % 26));
                out << chunk << std::flush;
                written += chunk;
            }
            std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(fs::exists(file)) << "moved while open for writing";
            ASSERT_TRUE(files_below(root / "out").empty());
        }
    }
    ASSERT_TRUE(eventually([&] { return !landed(root / "out", "growing.pdf").empty(); })) << watcher.out();
    EXPECT_EQ(read_file(landed(root / "out", "growing.pdf")), written);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(watcher.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, WatchWriterTest,
                         ::testing::Values(WriterCase{.name = "appending", .keeps_writing = true},
                                           WriterCase{.name = "held_open_quiet", .keeps_writing = false}),
                         [](const auto& test) { return test.param.name; });

// Downloads in progress, temporaries and lock files stay where they are even
// when their type is asked for; a download renamed to its final name is
// sorted once.
TEST(WatchTest, names_of_partial_files_are_left_and_a_finished_download_is_sorted_once)
{
    TempFolder root;
    fs::create_directories(root / "in");
    Watcher watcher(root.path(), {"in", "out", "--types", "pdf,part,crdownload,download,partial,tmp,docx",
                                  "--settle", "1"});
    ASSERT_TRUE(watcher.started()) << watcher.err();

    const std::vector<std::string> left = {"report.pdf.crdownload", "film.pdf.part", "a.pdf.download",
                                           "b.pdf.PARTIAL",         "c.tmp",         "~$letter.docx",
                                           ".~lock.letter.docx#",   ".hidden.pdf"};
    for (const std::string& name : left) {
        write_file(root / "in" / name, "partial " + name);
    }
    // Written after the others: once it is placed, they had their chance.
    write_file(root / "in" / "marker.pdf", "marker");
    ASSERT_TRUE(eventually([&] { return !landed(root / "out", "marker.pdf").empty(); })) << watcher.out();
    for (const std::string& name : left) {
        EXPECT_TRUE(fs::exists(root / "in" / name)) << name;
    }

    fs::rename(root / "in" / "report.pdf.crdownload", root / "in" / "report.pdf");
    ASSERT_TRUE(eventually([&] { return !landed(root / "out", "report.pdf").empty(); })) << watcher.out();
    EXPECT_EQ(read_file(landed(root / "out", "report.pdf")), "partial report.pdf.crdownload");
    EXPECT_EQ(watcher.stop(), 0);
    EXPECT_EQ(names_below(root / "out"), (std::vector<std::string>{"marker.pdf", "report.pdf"}));
}

struct ArrivalCase {
    std::string name;
    bool lose_events; // every event lost, as after an overflow of the queue
};

void PrintTo(const ArrivalCase& test, std::ostream* out)
{
    *out << test.name;
}

class WatchArrivalTest : public ::testing::TestWithParam<ArrivalCase> {};

// Files in folders made after the start, in a folder moved in whole, and a
// burst of them: all sorted, also when the events are lost.
TEST_P(WatchArrivalTest, sorts_every_arrival_in_new_and_moved_in_folders)
{
    TempFolder root;
    fs::create_directories(root / "in");
    std::map<std::string, std::string> env;
    if (GetParam().lose_events) {
        env["QUILLOW_WATCH_LOSE_EVENTS"] = "1";
    }
    Watcher watcher(root.path(), {"in", "out", "--types", "pdf", "--settle", "1"}, env);
    ASSERT_TRUE(watcher.started()) << watcher.err();

    std::vector<std::string> expected;
    fs::create_directories(root / "in" / "new" / "deeper");
    for (int i = 0; i < 300; ++i) {
        const std::string name = "burst" + std::to_string(i) + ".pdf";
        write_file(root / "in" / (i % 3 == 0 ? "" : i % 3 == 1 ? "new" : "new/deeper") / name, name);
        expected.push_back(name);
    }
    fs::create_directories(root / "elsewhere" / "album" / "inner");
    write_file(root / "elsewhere" / "album" / "one.pdf", "one");
    write_file(root / "elsewhere" / "album" / "inner" / "two.pdf", "two");
    fs::rename(root / "elsewhere" / "album", root / "in" / "album");
    expected.push_back("one.pdf");
    expected.push_back("two.pdf");
    std::sort(expected.begin(), expected.end());

    EXPECT_TRUE(eventually([&] { return names_below(root / "out") == expected; }))
        << names_below(root / "out").size() << " of " << expected.size() << "\n"
        << watcher.out();
    EXPECT_EQ(watcher.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Events, WatchArrivalTest,
                         ::testing::Values(ArrivalCase{.name = "with_events", .lose_events = false},
                                           ArrivalCase{.name = "events_lost", .lose_events = true}),
                         [](const auto& test) { return test.param.name; });

std::vector<nlohmann::json> json_lines(const std::string& text)
{
    std::vector<nlohmann::json> values;
    for (const std::string& line : lines_of(text)) {
        values.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return values;
}

// The options of sort hold in watch: a pattern alone chooses "Custom...",
// the month and movie time options are taken, and with --skip-identical a
// file whose bytes are in the destination already stays where it is, is
// told once, and is not tried again until it changes; a file of the same
// name with other bytes takes a free name.
TEST(WatchTest, a_pattern_alone_is_custom_and_identical_files_are_left_once)
{
    TempFolder root;
    fs::create_directories(root / "in");
    Watcher watcher(root.path(), {"in", "out", "--types", "pdf", "--settle", "1", "--pattern", "{type}/x",
                                  "--skip-identical", "--month-numbers", "--video-time", "local", "--json"});
    ASSERT_TRUE(eventually([&] { return watcher.out().find("\"watching\"") != std::string::npos; }))
        << watcher.err();
    const auto events = [&](const std::string& kind) {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& line : json_lines(watcher.out())) {
            // A line still being written is not one yet.
            if (line.is_object() && line.value("event", "") == kind) {
                found.push_back(line);
            }
        }
        return found;
    };
    ASSERT_EQ(events("watching").size(), 1U);
    EXPECT_EQ(events("watching").front().value("structure", ""), "Custom...");
    EXPECT_TRUE(events("watching").front().value("skip_identical", false));
    EXPECT_TRUE(events("watching").front().value("month_numbers", false));
    EXPECT_EQ(events("watching").front().value("video_time", ""), "local");

    write_file(root / "in" / "a.pdf", "same bytes");
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "out" / "pdf" / "x" / "a.pdf"); }))
        << watcher.out();
    write_file(root / "in" / "a.pdf", "same bytes");
    ASSERT_TRUE(eventually([&] { return events("skipped").size() == 1; })) << watcher.out();
    // Later arrivals are placed; the identical file is not tried again.
    write_file(root / "in" / "b.pdf", "b");
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "out" / "pdf" / "x" / "b.pdf"); }))
        << watcher.out();
    EXPECT_TRUE(fs::exists(root / "in" / "a.pdf"));
    EXPECT_EQ(events("skipped").size(), 1U) << watcher.out();
    std::size_t skipped = 0;
    for (const nlohmann::json& batch : events("batch")) {
        skipped += batch.value("skipped", std::size_t{0});
    }
    EXPECT_EQ(skipped, 1U);

    // Changed, it is no longer identical: it takes a free name.
    write_file(root / "in" / "a.pdf", "other bytes");
    ASSERT_TRUE(eventually([&] { return !fs::exists(root / "in" / "a.pdf"); })) << watcher.out();
    EXPECT_EQ(watcher.stop(), 0) << watcher.err();
    EXPECT_EQ(read_file(root / "out" / "pdf" / "x" / "a.pdf"), "same bytes");
    EXPECT_EQ(read_file(root / "out" / "pdf" / "x" / "a_1.pdf"), "other bytes");
}

// SIGTERM while a batch is being placed: the watcher ends after the file
// in hand with status 0, every journal proven and ended, no file lost, and
// undo of the last batch brings its files back.
TEST(WatchTest, a_stop_during_a_batch_leaves_whole_journals_that_undo_takes_back)
{
    TempFolder root;
    fs::create_directories(root / "in");
    constexpr int count = 600;
    for (int i = 0; i < count; ++i) {
        const fs::path file = root / "in" / ("f" + std::to_string(i) + ".pdf");
        write_file(file, std::string(2048, 'x'));
        // Long settled: they all make full batches at once.
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    }
    Watcher watcher(root.path(),
                    {"in", "out", "--types", "pdf", "--settle", "1", "--batch-files", "100", "--json"});
    ASSERT_TRUE(eventually([&] { return watcher.out().find("\"event\":\"file\"") != std::string::npos; }))
        << watcher.err();
    ASSERT_EQ(watcher.stop(), 0) << watcher.err();
    EXPECT_EQ(files_below(root / "in").size() + files_below(root / "out").size(),
              static_cast<std::size_t>(count));

    const testing::Finished runs = run_cli({.args = {"runs", "--json"},
                                            .cwd = root.path(),
                                            .env = {{"XDG_STATE_HOME", text_of(root / "state")}}});
    ASSERT_EQ(runs.status, 0) << runs.err;
    std::size_t placed = 0;
    std::string last;
    for (const nlohmann::json& run : json_lines(runs.out)) {
        EXPECT_EQ(run.value("face", ""), "watch");
        EXPECT_TRUE(run.value("ended", false)) << run.dump();
        EXPECT_TRUE(run.value("proven", false)) << run.dump();
        placed += run.value("placed", std::size_t{0});
        // Newest first: the run undo --last takes.
        if (last.empty() && run.value("placed", std::size_t{0}) > 0) {
            last = run.value("run", "");
        }
    }
    EXPECT_EQ(placed, files_below(root / "out").size());

    std::size_t in_last = 0;
    for (const nlohmann::json& line : json_lines(watcher.out())) {
        if (line.value("event", "") == "file" && line.value("run", "") == last) {
            ++in_last;
        }
    }
    const std::size_t before = files_below(root / "in").size();
    const testing::Finished undo = run_cli({.args = {"undo", "--last"},
                                            .cwd = root.path(),
                                            .env = {{"XDG_STATE_HOME", text_of(root / "state")}}});
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_GT(in_last, 0U);
    EXPECT_EQ(files_below(root / "in").size(), before + in_last);
    EXPECT_EQ(files_below(root / "in").size() + files_below(root / "out").size(),
              static_cast<std::size_t>(count));
}

// A destination volume that fills up: nothing is torn or lost, the watcher
// says so and waits, and places the file once there is room again.
TEST(WatchTest, a_full_destination_stops_placing_until_there_is_room)
{
    std::random_device random;
    const fs::path where = fs::path("/tmp") / ("wt-watch-full-" + std::to_string(random()));
    // Removed after the disk is taken down (members end in reverse order).
    struct Folder {
        fs::path path;
        ~Folder()
        {
            std::error_code error;
            fs::remove_all(path, error);
        }
    } const folder{where};
    DiskImage disk(DiskImage::Kind::tmpfs, where);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    TempFolder root;
    fs::create_directories(root / "in");
    const fs::path destination = disk.path() / "sorted";
    fs::create_directories(destination);
    // Fill the volume to its last block.
    {
        std::ofstream filler(disk.path() / "filler", std::ios::binary);
        const std::string block(1 << 20, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    {
        std::ofstream tail(disk.path() / "tail", std::ios::binary);
        while (tail.put('t')) {
            tail.flush();
        }
    }

    Watcher watcher(root.path(), {"in", text_of(destination), "--types", "pdf", "--settle", "1"});
    ASSERT_TRUE(watcher.started()) << watcher.err();
    const std::string content(512 * 1024, 'p');
    write_file(root / "in" / "big.pdf", content);
    ASSERT_TRUE(eventually([&] { return watcher.out().find("trying again") != std::string::npos; }))
        << watcher.out() << watcher.err();
    EXPECT_EQ(read_file(root / "in" / "big.pdf"), content);
    EXPECT_TRUE(landed(destination, "big.pdf").empty());

    fs::remove(disk.path() / "filler");
    ASSERT_TRUE(eventually([&] { return !landed(destination, "big.pdf").empty(); })) << watcher.out();
    EXPECT_EQ(read_file(landed(destination, "big.pdf")), content);
    EXPECT_FALSE(fs::exists(root / "in" / "big.pdf"));
    EXPECT_EQ(watcher.stop(), 0);
}

} // namespace
} // namespace quillow::cli
