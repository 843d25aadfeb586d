// Times quillow-cli against the engine run it wraps, on the engine
// benchmark's corpus and form ("File Type/Year/Month", subfolders on):
//   - the real Move with its journal against the engine's run alone;
//   - the preview (a dry run that plans names) against the engine's dry run;
//   - undo of that Move against the Move itself.
//
//   cli_bench [--files N] [--repeat R] [--dir PATH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "corpus.h"
#include "fixed_form_window.h"
#include "sorting/sorter.h"

namespace {

namespace fs = std::filesystem;

// CPU time (user and system) of this process and its finished children.
double cpu_seconds()
{
    double total = 0;
    // RUSAGE_CHILDREN counts a child only once it has been waited for, so the waitpid in cli must
    // return before the closing reading is taken.
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// Wall-clock seconds of the work, and its CPU seconds into cpu: on a shared
// machine the wall clock also counts the waits for a core.
double seconds(const std::function<void()>& work, double* cpu = nullptr)
{
    // The CPU readings stand outside the two clock readings, so the getrusage calls add nothing to
    // the wall time.
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (cpu != nullptr) {
        *cpu = cpu_seconds() - cpu_start;
    }
    return wall;
}

// Takes its values by copy, so sorting leaves the caller's list in round order. An even count
// gives the upper of the two middle values: of 4 sorted values, index 2, the third smallest. The
// list must not be empty, which main ensures by running at least one round.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void engine_run(const std::string& origin, const std::string& dest, bool dry_run)
{
    quillow::bench::FixedFormWindow window({.origin = origin,
                                            .destination = dest,
                                            .file_types = quillow::bench::TYPES_TEXT,
                                            .structure = quillow::sorting::Structure::file_type_year_month,
                                            .operation_mode = "Move",
                                            .subfolders = true});
    quillow::sorting::sort_files(window, dry_run);
    // A failed run ends the whole benchmark with status 3, so its time never enters a median.
    if (window.failed) {
        std::exit(3);
    }
}

// Runs quillow-cli with its output to /dev/null; exits when it fails.
void cli(const std::vector<std::string>& args, const std::string& state)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        // Only standard output is silenced. Standard error stays shared with the benchmark, so the
        // child's own messages remain visible.
        dup2(null, STDOUT_FILENO);
        // Set after the fork, so the benchmark's own environment stays as it was. The Move and its
        // undo must be given the same state folder, since "undo --last" names no run.
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        std::vector<char*> argv;
        std::string program = QUILLOW_CLI;
        argv.push_back(program.data());
        // execv wants pointers to writable characters, while args is const. The pointers in argv
        // point into these strings, so copies must not grow or go away before the execv.
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit keeps the child from flushing stdio buffers
        // inherited from the parent, and the nonzero status makes the parent report the failure.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed too. The message uses args.front(), so args needs
    // at least one entry.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quillow-cli %s failed\n", args.front().c_str());
        std::exit(3);
    }
}

std::vector<std::string> sort_args(const std::string& origin, const std::string& dest)
{
    return {
        "sort", origin, dest, "--types", quillow::bench::TYPES_TEXT, "--structure", "File Type/Year/Month"};
}

} // namespace

int main(int argc, char** argv)
{
    int files = 100000;
    int repeat = 3;
    fs::path dir = fs::temp_directory_path() / "quillow-cli-bench";
    // Flags are read in pairs with their values: a last flag without a value is ignored, and an
    // unknown flag is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--files") {
            files = std::atoi(argv[i + 1]);
        } else if (flag == "--repeat") {
            repeat = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--dir") {
            dir = argv[i + 1];
        }
    }
    // The folder belongs to the benchmark: whatever it holds is deleted here and again at the end.
    fs::remove_all(dir);
    const std::string a = (dir / "a").string();
    const std::string b = (dir / "b").string();
    const std::string out_engine = (dir / "out-engine").string();
    const std::string out_cli = (dir / "out-cli").string();
    const std::string state = (dir / "state").string();

    std::map<std::string, std::vector<double>> times;
    for (int r = 0; r < repeat; ++r) {
        const bool engine_first = r % 2 == 0;
        const auto timed = [&](const std::string& key, const std::function<void()>& work) {
            double cpu = 0;
            // Each run is stored under two keys, such as "cli move" and "cpu cli move"; row builds
            // the same keys to find them again.
            times[key].push_back(seconds(work, &cpu));
            times["cpu " + key].push_back(cpu);
        };
        const auto pair = [&](const std::string& name, const std::function<void()>& engine,
                              const std::function<void()>& command) {
            if (engine_first) {
                timed("engine " + name, engine);
                timed("cli " + name, command);
            } else {
                timed("cli " + name, command);
                timed("engine " + name, engine);
            }
        };
        fs::remove_all(a);
        fs::remove_all(b);
        quillow::bench::generate_corpus(a, files);
        quillow::bench::generate_corpus(b, files);
        // Both previews plan over tree a. Being dry runs, they leave it whole for the Move that
        // follows.
        pair(
            "preview", [&] { engine_run(a, out_engine, true); },
            [&] {
                std::vector<std::string> args = sort_args(a, out_cli);
                args.push_back("--dry-run");
                cli(args, state);
            });
        // The engine moves one tree, quillow-cli the other, by turns.
        const std::string engine_tree = engine_first ? a : b;
        const std::string cli_tree = engine_first ? b : a;
        pair(
            "move", [&] { engine_run(engine_tree, out_engine, false); },
            [&] { cli(sort_args(cli_tree, out_cli), state); });
        // Must come right after the pair, while the state folder still holds that Move. It has no
        // engine counterpart, so it is timed alone.
        timed("undo", [&] { cli({"undo", "--last", "--quiet"}, state); });
        if (fs::exists(out_cli)) {
            std::fprintf(stderr, "undo left %s behind\n", out_cli.c_str());
            return 3;
        }
        fs::remove_all(out_engine);
        // The next round starts without any recorded run, so its "--last" can only mean its own
        // Move.
        fs::remove_all(state);
        std::fprintf(stderr, "round %d of %d done\n", r + 1, repeat);
    }
    fs::remove_all(dir);

    std::printf("%d files, median of %d rounds (seconds; CPU = user + system)\n\n", files, repeat);
    std::printf("| run | base | quillow-cli | ratio | base CPU | quillow-cli CPU | CPU ratio | target |\n"
                "|---|---|---|---|---|---|---|---|\n");
    bool met = true;
    const auto row = [&](const char* label, const std::string& base, const std::string& value,
                         double target) {
        // This is the ratio of the medians, not the median of the ratios per round. For example,
        // 2.2 s against 2.0 s gives 1.10. Only this wall-clock ratio is held to the target; the
        // CPU ratio is just printed.
        const double ratio = median(times[value]) / median(times[base]);
        const double cpu_ratio = median(times["cpu " + value]) / median(times["cpu " + base]);
        met = met && ratio <= target;
        std::printf("| %s | %.3f | %.3f | %.2f | %.3f | %.3f | %.2f | <= %.1f %s |\n", label,
                    median(times[base]), median(times[value]), ratio, median(times["cpu " + base]),
                    median(times["cpu " + value]), cpu_ratio, target, ratio <= target ? "met" : "MISSED");
    };
    row("sort (Move, journal on) vs the engine's run", "engine move", "cli move", 1.1);
    row("sort --dry-run (plan) vs the engine's dry run", "engine preview", "cli preview", 1.2);
    // The base here is the timed Move of quillow-cli, not the engine, because undo reverses that
    // run.
    row("undo of that run vs the run", "cli move", "undo", 1.5);
    return met ? 0 : 1;
}
