// A second Copy with "Skip identical files" against a plain comparison of
// each pair of files, as cmp makes it.
//
//   skip_bench [--files N] [--repeat R] [--dir DIR]   (defaults 100000, 3)
//
// The engine benchmark's corpus is copied once ("File Type", subfolders
// on); then each round times, taking turns at going first, the second Copy
// with skip_identical (every file is found already there, after the names
// its clashes gave it where its name is shared) and a loop that opens each
// source and its target, compares the sizes and reads both side by side in
// 64 KiB chunks until they differ or end: what cmp does for each pair,
// without starting a process for each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "corpus.h"
#include "fixed_form_window.h"
#include "sorting/run_observer.h"
#include "sorting/sorter.h"

namespace fs = std::filesystem;
using namespace quillow;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The pairs a Copy made.
class PairRecorder final : public sorting::RunObserver {
public:
    void placed(const sorting::PlacementEvent& event) override
    {
        pairs.emplace_back(std::string(event.source), std::string(event.target));
    }
    std::vector<std::pair<std::string, std::string>> pairs;
};

bench::FixedFormWindow copy_window(const fs::path& origin, const fs::path& dest)
{
    return bench::FixedFormWindow({.origin = origin.string(),
                                   .destination = dest.string(),
                                   .file_types = bench::TYPES_TEXT,
                                   .structure = sorting::Structure::file_type,
                                   .operation_mode = "Copy",
                                   .subfolders = true});
}

bool same_bytes(const std::string& a, const std::string& b)
{
    const int one = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int two = open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = one >= 0 && two >= 0;
    struct stat first {};
    struct stat second {};
    if (same) {
        same = fstat(one, &first) == 0 && fstat(two, &second) == 0 && first.st_size == second.st_size;
    }
    static char buffer_one[1 << 16];
    static char buffer_two[1 << 16];
    while (same) {
        const ssize_t got = read(one, buffer_one, sizeof buffer_one);
        const ssize_t other = read(two, buffer_two, sizeof buffer_two);
        if (got != other || got < 0) {
            same = false;
        } else if (got == 0) {
            break;
        } else {
            same = std::memcmp(buffer_one, buffer_two, static_cast<std::size_t>(got)) == 0;
        }
    }
    if (one >= 0)
        close(one);
    if (two >= 0)
        close(two);
    return same;
}

} // namespace

int main(int argc, char* argv[])
{
    int files = 100000;
    int repeat = 3;
    fs::path dir = fs::temp_directory_path() / "quillow-skip-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files")
            files = std::atoi(argv[i + 1]);
        else if (option == "--repeat")
            repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--dir")
            dir = argv[i + 1];
    }
    fs::remove_all(dir);
    const fs::path origin = dir / "in";
    const fs::path dest = dir / "out";
    bench::generate_corpus(origin, files);

    PairRecorder recorder;
    {
        bench::FixedFormWindow window = copy_window(origin, dest);
        const auto start = Clock::now();
        sorting::sort_files(window, false, {.observer = &recorder});
        std::printf("first Copy: %zu files in %.3f s\n", recorder.pairs.size(), seconds_since(start));
    }

    {
        // What the run costs before any comparison: the walk, the folders,
        // the log lines.
        bench::FixedFormWindow window = copy_window(origin, dest);
        const auto start = Clock::now();
        sorting::sort_files(window, true);
        std::printf("dry run of the same tree (no comparison): %.3f s\n", seconds_since(start));
    }
    std::vector<double> engine;
    std::vector<double> floor;
    std::size_t logged = 0;
    for (int round = 0; round < repeat; ++round) {
        const auto time_engine = [&] {
            bench::FixedFormWindow window = copy_window(origin, dest);
            const auto start = Clock::now();
            sorting::sort_files(window, false, {.skip_identical = true});
            engine.push_back(seconds_since(start));
            logged = window.lines;
        };
        const auto time_floor = [&] {
            const auto start = Clock::now();
            std::size_t same = 0;
            for (const auto& [source, target] : recorder.pairs)
                same += same_bytes(source, target) ? 1U : 0U;
            floor.push_back(seconds_since(start));
            if (same != recorder.pairs.size())
                std::printf("floor: only %zu of %zu pairs the same\n", same, recorder.pairs.size());
        };
        if (round % 2 == 0) {
            time_engine();
            time_floor();
        } else {
            time_floor();
            time_engine();
        }
    }
    std::size_t placed = 0;
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it)
        placed += it->is_regular_file() ? 1U : 0U;
    fs::remove_all(dir);

    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double engine_s = median(engine);
    const double floor_s = median(floor);
    std::printf("%zu pairs, median of %d rounds (seconds); %zu log lines a run, %zu files in the "
                "destination after all rounds\n",
                recorder.pairs.size(), repeat, logged, placed);
    std::printf("| run | floor (cmp of each pair) | second Copy, skip identical | ratio | target |\n");
    std::printf("|---|---|---|---|---|\n");
    const bool ok = engine_s <= 1.5 * floor_s && placed == recorder.pairs.size();
    std::printf("| skip identical | %.3f | %.3f | %.2f | <= 1.5 %s |\n", floor_s, engine_s,
                engine_s / floor_s, ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}
