// The sorting run in the real window (offscreen) against the engine alone,
// on one tree of many files: wall time of a dry run and of a real move,
// the longest the event loop went without turning during the run, and the
// memory held afterwards.
//
//   gui_run_bench [files] [rounds] [--corpus]      (defaults 100000 and 3)
//
// Each round times both ways on the same tree, taking turns at going
// first; the figures are the medians of the rounds. The window's own dry
// run, which plans the names the real run takes, is timed beside the dry
// run without a plan. --corpus: the engine benchmark's tree (nested
// folders, names that clash, types not asked for) instead of one folder
// of one-byte files.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/main_window.h"
#include "corpus.h"
#include "fixed_form_window.h"
#include "sorting/sorter.h"
#include "widgets/appearance.h"
#include "widgets/log_view.h"
#include "widgets/window_fit.h"

namespace fs = std::filesystem;
using quillow::FileSorterApp;
using quillow::sorting::SortingWindow;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool use_corpus = false;

const char* types_text()
{
    return use_corpus ? quillow::bench::TYPES_TEXT : "pdf, txt, jpg, docx";
}

quillow::sorting::Structure structure()
{
    return use_corpus ? quillow::sorting::Structure::file_type_year_month
                      : quillow::sorting::Structure::year_month;
}

void make_tree(const fs::path& origin, int files)
{
    if (use_corpus) {
        quillow::bench::generate_corpus(origin, files);
        return;
    }
    static const char* const TYPES[] = {"pdf", "txt", "jpg", "docx"};
    fs::create_directories(origin);
    for (int i = 0; i < files; ++i) {
        std::ofstream(origin / ("file" + std::to_string(i) + "." + TYPES[i % 4])) << "x";
    }
}

double engine_alone(const fs::path& origin, const fs::path& dest, bool dry_run)
{
    // The engine with a window that answers at once: the cost of the run itself.
    quillow::bench::FixedFormWindow window({.origin = origin.string(),
                                            .destination = dest.string(),
                                            .file_types = types_text(),
                                            .structure = structure(),
                                            .subfolders = use_corpus});
    const auto start = Clock::now();
    quillow::sorting::sort_files(window, dry_run);
    return seconds_since(start);
}

struct GuiFigures {
    double seconds = 0;        // start to the run buttons enabled again
    double worker_seconds = 0; // start to the worker's last word
    double longest_stall_ms = 0;
    qsizetype log_lines = 0;
};

// plan: the window's own dry run, whose lines name the free names.
GuiFigures gui_run(FileSorterApp& app, const fs::path& origin, const fs::path& dest, bool dry_run,
                   bool plan = false)
{
    app.findChild<QLineEdit*>(QStringLiteral("origin_entry"))
        ->setText(QString::fromStdString(origin.string()));
    app.findChild<QLineEdit*>(QStringLiteral("dest_entry"))->setText(QString::fromStdString(dest.string()));
    app.findChild<QLineEdit*>(QStringLiteral("file_types_entry"))->setText(QString::fromLatin1(types_text()));
    app.findChild<QComboBox*>(QStringLiteral("sorting_structure_menu"))
        ->setCurrentText(QString::fromUtf8(quillow::sorting::traits_of(structure()).label.data()));
    app.findChild<QCheckBox*>(QStringLiteral("recursive_sort"))->setChecked(use_corpus);
    app.set_operation_mode(QStringLiteral("Move"));

    std::atomic<double> worker_end{0};
    const auto start = Clock::now();
    FileSorterApp::set_sort_runner([&](SortingWindow& window, bool dry) {
        // The options the window gives its own runs.
        quillow::sorting::sort_files(
            window, dry,
            plan ? quillow::sorting::RunOptions{.plan_names = dry, .count_clashes = true}
                 : quillow::sorting::RunOptions{});
        worker_end = seconds_since(start);
    });

    // A timer that should tick every 5 ms: the longest gap between ticks
    // is the longest the event loop was kept from other work.
    QElapsedTimer since_tick;
    double longest_gap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_gap = std::max(longest_gap, static_cast<double>(since_tick.nsecsElapsed()) / 1e6);
        since_tick.restart();
    });

    app.start_sorting_thread(dry_run);
    since_tick.start();
    ticker.start();
    while (!app.findChild<QPushButton*>(QStringLiteral("sort_button"))->isEnabled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    GuiFigures figures;
    figures.seconds = seconds_since(start);
    ticker.stop();
    figures.worker_seconds = worker_end;
    figures.longest_stall_ms = longest_gap;
    figures.log_lines = app.findChild<quillow::LogView*>(QStringLiteral("log_area"))->line_count() - 1;
    FileSorterApp::set_sort_runner({});
    return figures;
}

double resident_megabytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes / 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    use_corpus = argc > 3 && std::string(argv[3]) == "--corpus";
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt_app(argc, argv);

    QTemporaryDir work;
    const fs::path base = work.path().toStdString();
    // The window reads its settings file from the working directory.
    fs::current_path(base);

    // The window at its full size, as on a screen with room for it (the
    // offscreen screen is smaller).
    quillow::set_screen_provider([](const QWidget*) {
        const QRect screen(0, 0, 1920, 1040);
        return quillow::ScreenArea{screen, screen};
    });
    FileSorterApp app;
    quillow::Appearance::instance().set_appearance_mode(QStringLiteral("Light"));
    app.show();
    QCoreApplication::processEvents();

    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::printf("files: %d, median of %d rounds\n", files, rounds);

    std::vector<double> engine_dry, engine_move;
    std::vector<GuiFigures> gui_dry, gui_plan, gui_move;
    for (int round = 0; round < rounds; ++round) {
        const bool engine_first = round % 2 == 0;
        const fs::path in = base / ("in" + std::to_string(round));
        make_tree(in, files);
        if (engine_first)
            engine_dry.push_back(engine_alone(in, base / "out-engine", true));
        if (engine_first) {
            gui_dry.push_back(gui_run(app, in, base / "out-gui", true));
            gui_plan.push_back(gui_run(app, in, base / "out-gui", true, true));
        } else {
            gui_plan.push_back(gui_run(app, in, base / "out-gui", true, true));
            gui_dry.push_back(gui_run(app, in, base / "out-gui", true));
        }
        if (!engine_first)
            engine_dry.push_back(engine_alone(in, base / "out-engine", true));

        // A real move empties the tree: each one gets a tree of its own.
        const fs::path in_engine = in;
        const fs::path in_gui = base / ("in-gui" + std::to_string(round));
        make_tree(in_gui, files);
        if (engine_first)
            engine_move.push_back(engine_alone(in_engine, base / "out-engine", false));
        gui_move.push_back(gui_run(app, in_gui, base / "out-gui", false));
        if (!engine_first)
            engine_move.push_back(engine_alone(in_engine, base / "out-engine", false));
        fs::remove_all(base / "out-engine");
        fs::remove_all(base / "out-gui");
    }
    QCoreApplication::processEvents();
    const double memory = resident_megabytes();

    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const auto median_of = [&](const std::vector<GuiFigures>& runs, double GuiFigures::*field) {
        std::vector<double> values;
        for (const GuiFigures& run : runs)
            values.push_back(run.*field);
        return median(values);
    };
    const auto summary = [&](const std::vector<GuiFigures>& runs) {
        GuiFigures figures;
        figures.seconds = median_of(runs, &GuiFigures::seconds);
        figures.worker_seconds = median_of(runs, &GuiFigures::worker_seconds);
        for (const GuiFigures& run : runs) {
            figures.longest_stall_ms = std::max(figures.longest_stall_ms, run.longest_stall_ms);
            figures.log_lines = run.log_lines;
        }
        return figures;
    };
    const double engine_dry_s = median(engine_dry);
    const double engine_move_s = median(engine_move);
    const GuiFigures gui_dry_f = summary(gui_dry);
    const GuiFigures gui_plan_f = summary(gui_plan);
    const GuiFigures gui_move_f = summary(gui_move);

    std::printf("%-10s %10s %10s %8s %12s %12s %10s\n", "run", "engine s", "GUI s", "ratio", "worker s",
                "stall ms", "log lines");
    std::printf("%-10s %10.3f %10.3f %8.2f %12.3f %12.1f %10lld\n", "dry run", engine_dry_s,
                gui_dry_f.seconds, gui_dry_f.seconds / engine_dry_s, gui_dry_f.worker_seconds,
                gui_dry_f.longest_stall_ms, static_cast<long long>(gui_dry_f.log_lines));
    std::printf("%-10s %10s %10.3f %8.2f %12.3f %12.1f %10lld\n", "plan", "", gui_plan_f.seconds,
                gui_plan_f.seconds / gui_dry_f.seconds, gui_plan_f.worker_seconds,
                gui_plan_f.longest_stall_ms, static_cast<long long>(gui_plan_f.log_lines));
    std::printf("%-10s %10.3f %10.3f %8.2f %12.3f %12.1f %10lld\n", "move", engine_move_s, gui_move_f.seconds,
                gui_move_f.seconds / engine_move_s, gui_move_f.worker_seconds, gui_move_f.longest_stall_ms,
                static_cast<long long>(gui_move_f.log_lines));
    std::printf("(plan: the window's dry run, which plans names; its ratio is to the GUI dry run without)\n");
    std::printf("(stall: the longest of all rounds)\n");
    std::printf("memory after the runs: %.1f MB resident\n", memory);
    const bool ok = gui_dry_f.seconds <= 1.5 * engine_dry_s && gui_move_f.seconds <= 1.5 * engine_move_s &&
                    gui_plan_f.seconds <= 1.2 * gui_dry_f.seconds && gui_dry_f.longest_stall_ms <= 50 &&
                    gui_plan_f.longest_stall_ms <= 50 && gui_move_f.longest_stall_ms <= 50 && memory < 150;
    std::printf("targets (GUI <= 1.5x engine, plan <= 1.2x dry run, stall <= 50 ms, memory < 150 MB): %s\n",
                ok ? "met" : "MISSED");
    std::fflush(stdout);
    fs::current_path("/");
    return ok ? 0 : 1;
}
