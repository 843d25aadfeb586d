// A sorting run as the window shows it: order of everything the run issues,
// the form as the run reads it, and the window going away mid-run.
#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_window.h"
#include "app/run_channel.h"
#include "support/find_widget.h"
#include "widgets/appearance.h"
#include "widgets/dialogs.h"
#include "widgets/log_view.h"

using quillow::CustomMessageBox;
using quillow::FileSorterApp;
using quillow::RunChannel;
using quillow::sorting::FormField;
using quillow::sorting::SortingWindow;

namespace {

// How long a test waits for the worker to get somewhere: it goes on as soon
// as the worker is there, so only a fault ever waits this long, whatever the
// machine's speed (the sanitizers and a busy machine slow runs several times).
constexpr int WORKER_WAIT_MS = 60000;

// Searches the whole tree of children below the window and gives each visible box as "title:
// text", so one string checks both. An empty list means no notice is on screen.
QStringList open_notices(const QWidget& window)
{
    QStringList texts;
    for (auto* box : window.findChildren<CustomMessageBox*>()) {
        // A box that is hidden but not yet deleted is still a child of the window, so being found
        // is not enough to count as open.
        if (box->isVisible())
            texts << box->windowTitle() + QStringLiteral(": ") +
                         box->findChild<QLabel*>(QStringLiteral("message_label"))->text();
    }
    return texts;
}

// A failed QVERIFY in here marks the test as failed but returns from this helper alone, so the
// calling test still goes on. The file is closed when `file` goes out of scope, so its byte is on
// disk before a run looks for it.
void write_file(const QString& path)
{
    QFile file(path);
    // Opening for writing creates the file but not its parent folders, so these are made first; a
    // folder that is already there counts as success.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// The count belongs to the whole process, not to one window, so this also works after the window
// is gone. qWaitFor handles events while it polls, and gives false if a run is still going after
// ten seconds.
bool wait_for_no_runs()
{
    return QTest::qWaitFor([] { return RunChannel::runs_in_progress() == 0; }, 10000);
}

} // namespace

// Each test builds its own window and starts the run from the GUI thread. Tests that need an exact
// sequence of calls put a lambda in the engine's place through set_sort_runner; the "real" ones
// leave the engine in. Nearly all of them wait for the sort button to come back on, which is the
// last thing a run asks of the window.
class TestSortingRun : public QObject {
    Q_OBJECT
private:
    // A member, so the folder lives as long as the test object: it is the current directory for
    // all tests here and is removed with the object.
    QTemporaryDir work_dir_;

    // A form that passes the checks, sorting `origin` into `dest`.
    static void fill_form(FileSorterApp& app, const QString& origin, const QString& dest)
    {
        quillow::test::widget<QLineEdit>(&app, "origin_entry")->setText(origin);
        quillow::test::widget<QLineEdit>(&app, "dest_entry")->setText(dest);
        // Tests that need other types or subfolders overwrite these fields after calling
        // fill_form, so the order of the two matters there.
        quillow::test::widget<QLineEdit>(&app, "file_types_entry")->setText(QStringLiteral("pdf, txt"));
        quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")
            ->setCurrentText(QStringLiteral("File Type"));
        quillow::test::widget<QCheckBox>(&app, "recursive_sort")->setChecked(false);
    }

private slots:
    // Qt Test calls this once before the first test. Relative paths used by a window then end up
    // in the temporary folder instead of wherever the test was started.
    void initTestCase()
    {
        QVERIFY(work_dir_.isValid());
        QVERIFY(QDir::setCurrent(work_dir_.path()));
    }
    // Qt Test calls this after every test function and every data row, also after one that failed
    // or was skipped, so the process-wide settings a test changed do not reach the next.
    void cleanup()
    {
        // This comes first because the runner should not be exchanged while a worker may still be
        // inside it.
        QVERIFY(wait_for_no_runs());
        // An empty runner brings the real engine back, which the real_run tests count on, as they
        // set none themselves.
        FileSorterApp::set_sort_runner({});
        quillow::Appearance::instance().set_appearance_mode(QStringLiteral("System"));
    }

    // A failure at the third of five files, as the engine reports it: the
    // window shows it all in the order issued.
    void failure_mid_run()
    {
        FileSorterApp::set_sort_runner([](SortingWindow& window, bool) {
            window.log("--- Starting Move Operation ---");
            for (int i = 0; i < 2; ++i) {
                window.log("Moved: f" + std::to_string(i));
                // Gives 0.2 and then 0.4. Nothing later in this run moves the bar, so 0.4 is what
                // the test finds at the end.
                window.set_progress((i + 1) / 5.0);
            }
            window.log("ERROR: An unexpected error occurred: disk full");
            window.show_notice("Error", "An unexpected error occurred:\ndisk full");
            window.log("\nOperation complete! Processed 2 files.");
            // Must be the last call. The test takes the enabled button as the sign that everything
            // issued before it has already reached the window.
            window.enable_run_buttons();
        });
        QTemporaryDir dir;
        FileSorterApp app;
        fill_form(app, dir.path(), dir.filePath(QStringLiteral("out")));
        // Put in before the start to show that a new run clears the log: the text expected below
        // does not contain it.
        app.log(QStringLiteral("from an earlier run"));
        app.start_sorting_thread(false);
        // No events are handled between the start and these checks, so the buttons have to be off
        // by the time start_sorting_thread returns, not at some later message from the worker.
        QVERIFY(!quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled());
        QVERIFY(!quillow::test::widget<QPushButton>(&app, "dry_run_button")->isEnabled());
        // The QTRY macros handle events while they wait, and this is what lets the window take in
        // what the worker has issued.
        QTRY_VERIFY_WITH_TIMEOUT(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled(),
                                 WORKER_WAIT_MS);
        QVERIFY(quillow::test::widget<QPushButton>(&app, "dry_run_button")->isEnabled());
        // The log ends each entry with a newline, so the entry that itself starts with "\n" shows
        // up as an empty line before "Operation complete!".
        QCOMPARE(quillow::test::widget<quillow::LogView>(&app, "log_area")->to_plain_text(),
                 QStringLiteral("--- Starting Move Operation ---\nMoved: f0\nMoved: f1\n"
                                "ERROR: An unexpected error occurred: disk full\n"
                                "\nOperation complete! Processed 2 files.\n"));
        QCOMPARE(app.progress_fraction(), 0.4);
        QCOMPARE(open_notices(app),
                 QStringList{QStringLiteral("Error: An unexpected error occurred:\ndisk full")});
    }

    // Nothing overtakes what was issued before it, however much is issued.
    void order_kept_under_load()
    {
        constexpr int LINES = 20000;
        FileSorterApp::set_sort_runner([](SortingWindow& window, bool) {
            for (int i = 0; i < LINES; ++i) {
                window.log(std::to_string(i));
                // The 1.0 makes this a floating-point division; with whole numbers every step but
                // the last would be 0. The last step is 20000.0 / 20000, exactly 1.0.
                window.set_progress((i + 1.0) / LINES);
            }
            window.enable_run_buttons();
        });
        QTemporaryDir dir;
        FileSorterApp app;
        app.show();
        fill_form(app, dir.path(), dir.filePath(QStringLiteral("out")));
        // Attached before the run starts so that no change of the bar is missed. The signal
        // carries the bar's whole-number value and comes only when that changes, so there may be
        // far fewer entries than calls.
        QSignalSpy progress(quillow::test::widget<QProgressBar>(&app, "progress_bar"),
                            &QProgressBar::valueChanged);
        app.start_sorting_thread(true);
        QTRY_VERIFY_WITH_TIMEOUT(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled(),
                                 WORKER_WAIT_MS);
        const QStringList lines = quillow::test::widget<quillow::LogView>(&app, "log_area")
                                      ->to_plain_text()
                                      .split(QLatin1Char('\n'));
        // The text ends in a newline, so the split yields one empty string after the last line:
        // 20001 parts for 20000 lines.
        QCOMPARE(lines.size(), LINES + 1);
        for (int i = 0; i < LINES; ++i)
            QCOMPARE(lines[i], QString::number(i));
        QCOMPARE(app.progress_fraction(), 1.0);
        // Progress only ever went forward.
        int last = -1;
        // Starting from -1 lets a first value of 0 pass.
        for (const auto& args : progress) {
            QVERIFY(args.at(0).toInt() >= last);
            last = args.at(0).toInt();
        }
    }

    // Each read gives the form's value at that moment, whatever the user
    // changed since the run began.
    void form_reads_follow_the_form()
    {
        // Hands control back and forth: the worker sets 1 after its first reads and waits, the
        // test changes the form and sets 2. It is atomic because both threads use it. `seen` needs
        // no lock, since the worker alone fills it and the test reads it once the run has ended.
        std::atomic<int> step{0};
        std::vector<std::string> seen;
        FileSorterApp::set_sort_runner([&](SortingWindow& window, bool) {
            seen.push_back(window.read_operation().text);
            seen.push_back(window.read_text(FormField::topic));
            seen.push_back(window.read_subfolders() ? "on" : "off");
            step = 1;
            while (step != 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // One read supplies both the text and the operation, so the two entries made from it
            // describe the same moment.
            const quillow::sorting::OperationMode mode = window.read_operation();
            seen.push_back(mode.text);
            seen.push_back(mode.operation == quillow::sorting::Operation::copy ? "copies" : "moves");
            seen.push_back(window.read_text(FormField::topic));
            seen.push_back(window.read_subfolders() ? "on" : "off");
            seen.push_back(std::string(quillow::sorting::traits_of(window.read_structure()).label));
            seen.push_back(window.read_text(FormField::origin));
            window.enable_run_buttons();
        });
        QTemporaryDir dir;
        FileSorterApp app;
        fill_form(app, dir.path(), dir.filePath(QStringLiteral("out")));
        quillow::test::widget<QLineEdit>(&app, "topic_entry")->setText(QStringLiteral("Work"));
        app.start_sorting_thread(false);
        // Without this wait the changes below could reach the form before the worker's first three
        // reads, which would then report the new values.
        QTRY_COMPARE_WITH_TIMEOUT(step.load(), 1, WORKER_WAIT_MS);
        QTest::mouseClick(quillow::test::widget<QPushButton>(&app, "copy_button"), Qt::LeftButton);
        quillow::test::widget<QLineEdit>(&app, "topic_entry")->setText(QStringLiteral("Play"));
        quillow::test::widget<QCheckBox>(&app, "recursive_sort")->setChecked(true);
        quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")
            ->setCurrentText(QStringLiteral("Custom..."));
        // This folder need not exist: the form was checked at the start, and this runner reads the
        // text without opening anything.
        quillow::test::widget<QLineEdit>(&app, "origin_entry")->setText(QStringLiteral("/elsewhere"));
        step = 2;
        QTRY_VERIFY_WITH_TIMEOUT(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled(),
                                 WORKER_WAIT_MS);
        // The first three entries are from before the changes, the other six from after. "Copy"
        // and "copies" come from the same read.
        const std::vector<std::string> expected = {
            "Move", "Work", "off", "Copy", "copies", "Play", "on", "Custom...", "/elsewhere",
        };
        QCOMPARE(seen, expected);
    }

    // The appearance may change while a run goes on.
    void mode_switch_mid_run()
    {
        // Holds the worker between its two log lines, so the switch of mode is certain to fall
        // inside the run.
        std::atomic<bool> go{false};
        FileSorterApp::set_sort_runner([&](SortingWindow& window, bool) {
            window.log("before");
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            window.log("after");
            window.set_progress(1.0);
            window.enable_run_buttons();
        });
        QTemporaryDir dir;
        FileSorterApp app;
        app.show();
        fill_form(app, dir.path(), dir.filePath(QStringLiteral("out")));
        // Light is set explicitly so that the later step to Dark is a real change whatever the
        // system's own mode is.
        quillow::Appearance::instance().set_appearance_mode(QStringLiteral("Light"));
        app.start_sorting_thread(true);
        // Seeing "before" in the log proves that the run has begun and its output is arriving
        // before the mode is switched.
        QTRY_COMPARE_WITH_TIMEOUT(quillow::test::widget<quillow::LogView>(&app, "log_area")->to_plain_text(),
                                  QStringLiteral("before\n"), WORKER_WAIT_MS);
        quillow::Appearance::instance().set_appearance_mode(QStringLiteral("Dark"));
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "copy_button")->property("quillow_fill").toString(),
                 QStringLiteral("transparent"));
        go = true;
        QTRY_VERIFY_WITH_TIMEOUT(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled(),
                                 WORKER_WAIT_MS);
        // The whole text is compared, so the switch must neither drop the line written before it
        // nor repeat it.
        QCOMPARE(quillow::test::widget<quillow::LogView>(&app, "log_area")->to_plain_text(),
                 QStringLiteral("before\nafter\n"));
        QCOMPARE(app.progress_fraction(), 1.0);
    }

    // Closing the window mid-run: the worker carries on into a channel
    // nobody reads and never touches the destroyed window.
    void window_closed_mid_run()
    {
        std::atomic<bool> stop{false};
        std::atomic<int> lines{0};
        FileSorterApp::set_sort_runner([&](SortingWindow& window, bool) {
            // Each round uses the three kinds of traffic a run has: a log line, a progress value
            // and a read that needs an answer. A read that waited for a window already gone would
            // stall the loop, and the line count below would stop growing.
            while (!stop) {
                window.log("line " + std::to_string(lines++));
                window.set_progress(0.5);
                (void)window.read_text(FormField::destination);
            }
            // `stop` is set after the window is deleted, so these two calls are issued with no
            // window left to show them.
            window.show_notice("Error", "late");
            window.enable_run_buttons();
        });
        QTemporaryDir dir;
        // On the heap, so that the test can destroy the window while the worker is still running.
        auto* app = new FileSorterApp;
        app->show();
        fill_form(*app, dir.path(), dir.filePath(QStringLiteral("out")));
        app->start_sorting_thread(false);
        QTRY_VERIFY_WITH_TIMEOUT(
            quillow::test::widget<quillow::LogView>(app, "log_area")->to_plain_text().size() > 100,
            WORKER_WAIT_MS);
        app->close();
        delete app;
        // The count is taken after the window is deleted, so 100 further lines can come only from
        // a worker that carries on without it.
        const int after_close = lines;
        QTRY_VERIFY_WITH_TIMEOUT(lines > after_close + 100, WORKER_WAIT_MS);
        QTest::qWait(50); // events posted to the window before it went
        stop = true;
        // The runner refers to `stop` and `lines`, which live on this function's stack, so the
        // worker has to be done before the function returns.
        QVERIFY(wait_for_no_runs());
    }

    // The real engine, end to end, on a small tree.
    void real_run_end_to_end_data()
    {
        QTest::addColumn<bool>("dry_run");
        QTest::addColumn<QString>("mode");
        QTest::newRow("dry run") << true << "Move";
        QTest::newRow("move") << false << "Move";
        QTest::newRow("copy") << false << "Copy";
    }
    void real_run_end_to_end()
    {
        QFETCH(bool, dry_run);
        QFETCH(QString, mode);
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("in"));
        const QString dest = dir.filePath(QStringLiteral("out"));
        write_file(origin + QStringLiteral("/a.pdf"));
        write_file(origin + QStringLiteral("/b.txt"));
        // Not among the types in the form, so it is passed over and the count stays at 2.
        write_file(origin + QStringLiteral("/skip.jpg"));
        FileSorterApp app;
        fill_form(app, origin, dest);
        app.set_operation_mode(mode);
        app.start_sorting_thread(dry_run);
        QTRY_VERIFY_WITH_TIMEOUT(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled(),
                                 WORKER_WAIT_MS);
        QVERIFY(quillow::test::widget<QPushButton>(&app, "dry_run_button")->isEnabled());
        const QString log = quillow::test::widget<quillow::LogView>(&app, "log_area")->to_plain_text();
        const QStringList lines = log.split(QLatin1Char('\n'));
        // value() gives an empty string for a line that is not there, so a log that is too short
        // fails the comparison instead of reading past the end. The heading of a dry run does not
        // name the mode.
        QCOMPARE(lines.value(0), dry_run ? QStringLiteral("--- Starting Dry Run ---")
                                         : QStringLiteral("--- Starting %1 Operation ---").arg(mode));
        QCOMPARE(lines.value(1), QStringLiteral("Origin: ") + origin);
        QCOMPARE(lines.value(2), QStringLiteral("Destination: ") + dest);
        QCOMPARE(lines.value(3), QStringLiteral("File types: pdf, txt"));
        QCOMPARE(lines.value(4), QStringLiteral("Structure: File Type"));
        QCOMPARE(lines.value(5), QStringLiteral("Include subfolders: No"));
        QCOMPARE(lines.value(6), QStringLiteral("--------------------"));
        const QString verb = QLatin1String(
            dry_run ? (mode == QStringLiteral("Copy") ? "[DRY RUN] Would copy" : "[DRY RUN] Would move")
                    : (mode == QStringLiteral("Copy") ? "Copied" : "Moved"));
        QStringList files = lines.mid(7, 2);
#ifdef Q_OS_WIN
        // The folder is given with / and joined with Windows' separators.
        for (QString& line : files)
            line = QDir::fromNativeSeparators(line);
#endif
        // Passing both values to one arg() call fills them in together, so a "%" in the folder's
        // path is not taken for a placeholder.
        QVERIFY2(files.contains(QStringLiteral("%1: a.pdf -> %2/pdf/a.pdf").arg(verb, dest)),
                 qPrintable(log));
        QVERIFY2(files.contains(QStringLiteral("%1: b.txt -> %2/txt/b.txt").arg(verb, dest)),
                 qPrintable(log));
        QCOMPARE(lines.mid(9), QStringList({QStringLiteral(""),
                                            QStringLiteral("%1 complete! Processed 2 files.")
                                                .arg(QLatin1String(dry_run ? "Dry run" : "Operation")),
                                            QStringLiteral("")}));
        QCOMPARE(app.progress_fraction(), 1.0);
        // A dry run creates nothing. The source file is gone after a real Move alone, and still
        // there after a dry run or a Copy.
        QCOMPARE(QFileInfo::exists(dest + QStringLiteral("/pdf/a.pdf")), !dry_run);
        QCOMPARE(QFileInfo::exists(origin + QStringLiteral("/a.pdf")),
                 dry_run || mode == QStringLiteral("Copy"));
        QVERIFY(open_notices(app).isEmpty());
    }

    // "Keep companion files together", off by default: ticked, a sidecar
    // goes with its file whatever the types; else it stays.
    void companions_follow_the_check_box_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::newRow("off") << false;
        QTest::newRow("ticked") << true;
    }
    void companions_follow_the_check_box()
    {
        QFETCH(bool, ticked);
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("in"));
        const QString dest = dir.filePath(QStringLiteral("out"));
        write_file(origin + QStringLiteral("/a.jpg"));
        write_file(origin + QStringLiteral("/a.xmp"));
        FileSorterApp app;
        fill_form(app, origin, dest);
        // With jpg as the sole type, a.xmp is not selected on its own account; it can leave the
        // origin only as the companion of a.jpg.
        quillow::test::widget<QLineEdit>(&app, "file_types_entry")->setText(QStringLiteral("jpg"));
        auto* box = quillow::test::widget<QCheckBox>(&app, "companions_check");
        QCOMPARE(box->text(), QStringLiteral("Keep companion files together"));
        QVERIFY(!box->isChecked());
        box->setChecked(ticked);
        app.start_sorting_thread(false);
        QTRY_VERIFY_WITH_TIMEOUT(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled(),
                                 WORKER_WAIT_MS);
        QVERIFY(QFileInfo::exists(dest + QStringLiteral("/jpg/a.jpg")));
        // The sidecar is looked for under jpg, the folder of the file it belongs to. It is moved
        // and not copied, so it must be in exactly one of the two places.
        QCOMPARE(QFileInfo::exists(dest + QStringLiteral("/jpg/a.xmp")), ticked);
        QCOMPARE(QFileInfo::exists(origin + QStringLiteral("/a.xmp")), !ticked);
    }

    // The real engine failing: a file stands where a type folder must go.
    void real_run_failure()
    {
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("in"));
        const QString dest = dir.filePath(QStringLiteral("out"));
        write_file(origin + QStringLiteral("/a.pdf"));
        // Sorting by file type needs a folder of this name for a.pdf. With a plain file in its
        // place the folder cannot be made, and the move fails.
        write_file(dest + QStringLiteral("/pdf"));
        FileSorterApp app;
        fill_form(app, origin, dest);
        app.start_sorting_thread(false);
        QTRY_VERIFY_WITH_TIMEOUT(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled(),
                                 WORKER_WAIT_MS);
        const QString log = quillow::test::widget<quillow::LogView>(&app, "log_area")->to_plain_text();
        // Only the fixed start of the message is compared, as the rest is the reason given for the
        // failure.
        QVERIFY2(log.contains(QStringLiteral("ERROR: An unexpected error occurred: ")), qPrintable(log));
        QVERIFY2(log.endsWith(QStringLiteral("\n\nOperation complete! Processed 0 files.\n")),
                 qPrintable(log));
        // The one file was not placed, so the bar stays at zero even though the run closes with
        // its usual last line.
        QCOMPARE(app.progress_fraction(), 0.0);
        const QStringList notices = open_notices(app);
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices[0].startsWith(QStringLiteral("Error: An unexpected error occurred:\n")));
        QVERIFY(QFileInfo::exists(origin + QStringLiteral("/a.pdf")));
    }

    // A folder the user cannot read: the window's log says so once, and the
    // run goes on without it. Root reads every folder, so CTest runs this
    // once more as nobody (test_sorting_run_as_nobody).
    void unreadable_folder_warned()
    {
#ifdef Q_OS_WIN
        QSKIP("folders are closed by access lists on Windows, not by permission bits");
#else
        // File access goes by the effective user, so that is the one asked for.
        if (geteuid() == 0)
            QSKIP("root reads every folder; test_sorting_run_as_nobody runs this as nobody");
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("in"));
        const QString locked = origin + QStringLiteral("/locked");
        write_file(origin + QStringLiteral("/a.pdf"));
        // Its type is in the form, so if the folder could be read the run would count 2 files
        // instead of 1.
        write_file(locked + QStringLiteral("/b.pdf"));
        // An empty set of permissions shuts out the owner too, who is the user running the test.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        FileSorterApp app;
        fill_form(app, origin, dir.filePath(QStringLiteral("out")));
        quillow::test::widget<QCheckBox>(&app, "recursive_sort")->setChecked(true);
        app.start_sorting_thread(true);
        QTRY_VERIFY_WITH_TIMEOUT(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled(),
                                 WORKER_WAIT_MS);
        const QString log = quillow::test::widget<quillow::LogView>(&app, "log_area")->to_plain_text();
        // Given back before the checks below, any of which may leave the function early: the
        // temporary folder cannot be cleared while this one is closed.
        QFile::setPermissions(locked,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QStringList lines = log.split(QLatin1Char('\n'));
        // Counts list entries equal to the whole message, so a second warning for the same folder
        // would make it 2 and fail.
        QCOMPARE(
            lines.count(QStringLiteral("Warning: Could not read folder %1: Permission denied.").arg(locked)),
            1);
        QVERIFY2(log.endsWith(QStringLiteral("\n\nDry run complete! Processed 1 files.\n")), qPrintable(log));
        QVERIFY(open_notices(app).isEmpty());
#endif
    }
};

QTEST_MAIN(TestSortingRun)
#include "test_sorting_run.moc"
