// The window's own run choices on real files: a dry run that names what the
// real run takes, "Date from", "Skip identical files", "Stop" and the
// progress text.
#include <atomic>

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_window.h"
#include "app/run_channel.h"
#include "sorting/file_system.h"
#include "support/find_widget.h"
#include "support/settings_driver.h"
#include "widgets/log_view.h"

using quillow::FileSorterApp;
using quillow::RunChannel;
using quillow::test::widget;

namespace {

// An upper limit in milliseconds; the QTRY waits that use it end as soon as their condition holds.
constexpr int WORKER_WAIT_MS = 60000;

// Replaces the contents of a file that is already there, which the test of identical files uses to
// change b.txt. A short write fails the comparison of sizes.
void write_file(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file. The
// callers compare with contents that are not empty, so a missing file still fails there.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below folder, by its path relative to it.
QStringList files_below(const QString& folder)
{
    QStringList found;
    // Hidden and system entries are included so that a leftover working file would show up too.
    // Folders themselves are not listed, and a folder that does not exist gives an empty list.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, so sorting is what makes the result comparable with a fixed
    // list.
    found.sort();
    return found;
}

QString log_text(const FileSorterApp& app)
{
    // Each run starts with an empty log, so after run() this is the text of the latest run alone.
    return widget<quillow::LogView>(&app, "log_area")->to_plain_text();
}

// The targets of the log's lines that begin with prefix, in order.
QStringList targets(const QString& log, const QString& prefix)
{
    QStringList found;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            found << line.section(QStringLiteral(" -> "), 1);
    }
    return found;
}

// One run through the buttons, to its end.
void run(FileSorterApp& app, bool dry_run)
{
    widget<QPushButton>(&app, dry_run ? "dry_run_button" : "sort_button")->click();
    // Both buttons are off during a run, so the sort button tells its end even when the dry run
    // was pressed.
    QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>(&app, "sort_button")->isEnabled(), WORKER_WAIT_MS);
    // The button comes back through a message from the worker, which may still be finishing then.
    // Waiting for the count as well keeps one run from overlapping the next, or the checks on the
    // files.
    QTRY_VERIFY_WITH_TIMEOUT(RunChannel::runs_in_progress() == 0, WORKER_WAIT_MS);
}

void fill_form(FileSorterApp& app, const QString& origin, const QString& dest, const QString& types,
               const QString& structure, const QString& mode)
{
    widget<QLineEdit>(&app, "origin_entry")->setText(origin);
    widget<QLineEdit>(&app, "dest_entry")->setText(dest);
    widget<QLineEdit>(&app, "file_types_entry")->setText(types);
    widget<QComboBox>(&app, "sorting_structure_menu")->setCurrentText(structure);
    // Subfolders are on because several tests place their files in them.
    widget<QCheckBox>(&app, "recursive_sort")->setChecked(true);
    // Any mode other than "Copy" presses the move button.
    widget<QPushButton>(&app, mode == QLatin1String("Copy") ? "copy_button" : "move_button")->click();
}

// The copy hook: holds the worker at the first chunk copied until the test
// has pressed Stop.
std::atomic<bool> worker_in_copy{false};
// Set by the test and read by the worker, hence atomic. Both flags keep their values between runs,
// so a test that installs the hook resets them first.
std::atomic<bool> stop_pressed{false};
// Runs on the worker's thread. exchange(true) sets the flag and returns what it held before, so
// the first copying moment gets false and goes on to wait, while later ones get true and return at
// once. Other moments leave at the first condition and do not touch the flag.
void hold_first_copy(quillow::sorting::detail::Moment moment, const quillow::sorting::NativeString&)
{
    if (moment != quillow::sorting::detail::Moment::copying || worker_in_copy.exchange(true))
        return;
    while (!stop_pressed.load())
        QThread::msleep(1);
}

} // namespace

// These tests drive the real engine through the window's own buttons and judge it by the log and
// by the files on disk. Each has its own temporary tree, while the settings file is shared through
// the current directory.
class TestWindowChoices : public QObject {
    Q_OBJECT
private:
    QTemporaryDir work_dir_;

private slots:
    void initTestCase()
    {
        QVERIFY(work_dir_.isValid());
        // The settings file is opened by a relative name, so this keeps it inside the temporary
        // folder and away from any real one.
        QVERIFY(QDir::setCurrent(work_dir_.path()));
    }

    // Three report.pdf from three subfolders and one already in the target:
    // the preview names the free names the run then takes, line for line.
    void dry_run_names_the_targets_of_the_run_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addRow("Move") << QStringLiteral("Move");
        QTest::addRow("Copy") << QStringLiteral("Copy");
    }
    void dry_run_names_the_targets_of_the_run()
    {
        QFETCH(QString, mode);
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("in"));
        const QString dest = dir.filePath(QStringLiteral("out"));
        // Each file holds its folder's letter, so the three reports share a name but not their
        // contents.
        for (const char* folder : {"a", "b", "c"})
            write_file(origin + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/report.pdf"),
                       folder);
        write_file(origin + QStringLiteral("/notes.txt"), "n");
        write_file(dest + QStringLiteral("/pdf/report.pdf"), "there before");
        // report_1.pdf is left free between two names that are taken, so the search for free names
        // meets a gap. All three incoming reports clash and notes.txt does not, which makes 3 free
        // names for 4 files.
        write_file(dest + QStringLiteral("/pdf/report_2.pdf"), "there before");
        FileSorterApp app;
        fill_form(app, origin, dest, QStringLiteral("pdf, txt"), QStringLiteral("File Type"), mode);

        run(app, true);
        const QString preview = log_text(app);
        const QString verb = mode == QLatin1String("Copy") ? QStringLiteral("copy") : QStringLiteral("move");
        const QStringList planned =
            targets(preview, QStringLiteral("[DRY RUN] Would ") + verb + QStringLiteral(": "));
        QCOMPARE(planned.size(), 4);
        QVERIFY2(preview.endsWith(QStringLiteral("3 files would take a free name.\n"
                                                 "\nDry run complete! Processed 4 files.\n")),
                 qPrintable(preview));
        QVERIFY(!preview.contains(QStringLiteral("[clash]")));
        // The dry run must leave the destination as it was, with just the two files put there
        // beforehand.
        QCOMPARE(files_below(dest),
                 (QStringList{QStringLiteral("pdf/report.pdf"), QStringLiteral("pdf/report_2.pdf")}));

        // The same window runs again with the form untouched, so any difference from the preview
        // comes from the run itself.
        run(app, false);
        const QString done = log_text(app);
        const QString past =
            mode == QLatin1String("Copy") ? QStringLiteral("Copied: ") : QStringLiteral("Moved: ");
        // Compares the order as well as the names: each file has to get the very name the preview
        // gave it.
        QCOMPARE(targets(done, past), planned);
        QVERIFY(done.endsWith(QStringLiteral("\nOperation complete! Processed 4 files.\n")));
        QVERIFY(!done.contains(QStringLiteral("would take a free name")));
    }

    // Photos whose capture dates exiftool wrote go into their capture
    // months; one without a capture date takes its modification time.
    void taken_sorts_photos_into_their_capture_months()
    {
#ifdef __SANITIZE_THREAD__
        QSKIP("ThreadSanitizer stops a process that starts another (exiftool) once it has threads");
#endif
        const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
        if (exiftool.isEmpty())
            QSKIP("exiftool is not installed (scripts/install-deps test installs it)");
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("in"));
        const QString dest = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(origin));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // The empty date marks the photo that gets no tag and has to fall back on its modification
        // time. The snow photo lies one hour before the new year, so a shift between time zones
        // could put it into January 2022.
        const QList<QPair<QString, QString>> photos = {
            {QStringLiteral("beach.jpg"), QStringLiteral("2019:03:04 10:11:12")},
            {QStringLiteral("snow.jpg"), QStringLiteral("2021:12:31 23:00:00")},
            {QStringLiteral("plain.jpg"), QString()},
        };
        for (const auto& [name, taken] : photos) {
            const QString path = origin + QLatin1Char('/') + name;
            QVERIFY(image.save(path, "JPEG"));
            if (!taken.isEmpty()) {
                QProcess tag;
                // -overwrite_original stops exiftool from leaving a backup copy next to the photo
                // in the origin folder.
                tag.start(exiftool, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                     QStringLiteral("-DateTimeOriginal=") + taken, path});
                // Gives false both when the program could not be started and when it takes longer
                // than 30 seconds.
                QVERIFY(tag.waitForFinished(30000));
                QCOMPARE(tag.exitCode(), 0);
            }
        }
        QFile plain(origin + QStringLiteral("/plain.jpg"));
        QVERIFY(plain.open(QIODevice::ReadWrite));
        // The middle of a month at noon, so no time zone can move the date into another month. Qt
        // needs the file open to set its time.
        QVERIFY(plain.setFileTime(QDateTime(QDate(2020, 6, 15), QTime(12, 0)),
                                  QFileDevice::FileModificationTime));
        plain.close();

        FileSorterApp app;
        fill_form(app, origin, dest, QStringLiteral("jpg"), QStringLiteral("Year/Month"),
                  QStringLiteral("Copy"));
        // The dates of creation are those of this test run, so the folders expected below can come
        // only from the tag or the modification time.
        widget<QComboBox>(&app, "date_source_menu")->setCurrentText(QStringLiteral("Taken"));
        run(app, false);
        QVERIFY2(log_text(app).contains(QStringLiteral("Structure: Year/Month\nDate from: Taken\n")),
                 qPrintable(log_text(app)));
        // 2019:03:04 becomes 2019/MAR and 2021:12:31 becomes 2021/DEC, while plain.jpg goes by the
        // time set above, into 2020/JUN.
        QCOMPARE(files_below(dest),
                 (QStringList{QStringLiteral("2019/MAR/beach.jpg"), QStringLiteral("2020/JUN/plain.jpg"),
                              QStringLiteral("2021/DEC/snow.jpg")}));
    }

    // A second Copy with "Skip identical files" places nothing; a file of
    // the same name and other bytes still takes the next free name. The
    // preview says the same.
    void second_copy_skips_identical_files()
    {
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("in"));
        const QString dest = dir.filePath(QStringLiteral("out"));
        write_file(origin + QStringLiteral("/a.txt"), "alpha");
        write_file(origin + QStringLiteral("/sub/b.txt"), "beta");
        FileSorterApp app;
        fill_form(app, origin, dest, QStringLiteral("txt"), QStringLiteral("File Type"),
                  QStringLiteral("Copy"));
        widget<QCheckBox>(&app, "skip_identical")->setChecked(true);
        run(app, false);
        // Kept as the state that the two following runs must leave unchanged.
        const QStringList first_copy = files_below(dest);
        QCOMPARE(first_copy, (QStringList{QStringLiteral("txt/a.txt"), QStringLiteral("txt/b.txt")}));

        // The preview goes first, but the order makes no difference here: with everything already
        // in place, neither run may change a file.
        for (const bool dry_run : {true, false}) {
            run(app, dry_run);
            const QString log = log_text(app);
            const QString prefix = dry_run ? QStringLiteral("[DRY RUN] ") : QString();
            QCOMPARE(targets(log, prefix + QStringLiteral("Skipped (already there): ")),
                     (QStringList{dest + QStringLiteral("/txt/a.txt"), dest + QStringLiteral("/txt/b.txt")}));
            // Skipped files have their own line and are not counted as processed, so the closing
            // line says 0.
            QVERIFY2(log.endsWith(QStringLiteral("2 identical files skipped.\n\n") +
                                  (dry_run ? QStringLiteral("Dry run") : QStringLiteral("Operation")) +
                                  QStringLiteral(" complete! Processed 0 files.\n")),
                     qPrintable(log));
            QCOMPARE(files_below(dest), first_copy);
        }
        QCOMPARE(files_below(origin), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")}));

        // Other bytes under a name already there: a clash as before; the
        // identical one next to it is still skipped.
        write_file(origin + QStringLiteral("/sub/b.txt"), "beta, changed");
        run(app, false);
        // The list holds a single target, so a.txt was not copied again, and the changed b.txt
        // went to the next free name.
        QCOMPARE(targets(log_text(app), QStringLiteral("Copied: ")),
                 QStringList{dest + QStringLiteral("/txt/b_1.txt")});
        QCOMPARE(read_file(dest + QStringLiteral("/txt/b_1.txt")), QByteArray("beta, changed"));
        // The earlier copy keeps its old contents: a clash does not overwrite.
        QCOMPARE(read_file(dest + QStringLiteral("/txt/b.txt")), QByteArray("beta"));
        // And a third run finds the changed file under the name its clash gave.
        run(app, false);
        // The file at b.txt differs from the source, so the match has to be found at b_1.txt,
        // beyond the first name tried.
        QVERIFY(log_text(app).contains(QStringLiteral("Skipped (already there): b.txt -> ") + dest +
                                       QStringLiteral("/txt/b_1.txt\n")));
        QCOMPARE(files_below(dest).size(), 3);
    }

    // Stop in the middle of a Copy of large files: the bar has moved with
    // the bytes of the first, the copy under way is abandoned, every file is
    // whole at its source and no part of one is in the destination.
    void stop_leaves_every_file_whole()
    {
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("in"));
        const QString dest = dir.filePath(QStringLiteral("out"));
        // A QMap keeps its keys sorted, so they can be compared directly with the sorted list from
        // files_below.
        QMap<QString, QByteArray> sums;
        for (int i = 0; i < 4; ++i) {
            // 9 << 20 is 9,437,184 bytes. Each file is filled with a letter of its own, so a
            // mix-up between files would change the checksums.
            QByteArray bytes(9 << 20, static_cast<char>('a' + i)); // three chunks of a copy
            const QString name = QStringLiteral("big%1.txt").arg(i);
            write_file(origin + QLatin1Char('/') + name, bytes);
            sums[name] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        }
        FileSorterApp app;
        fill_form(app, origin, dest, QStringLiteral("txt"), QStringLiteral("File Type"),
                  QStringLiteral("Copy"));
        auto* stop = widget<QPushButton>(&app, "stop_button");
        auto* bar = widget<QProgressBar>(&app, "progress_bar");
        QVERIFY(!stop->isEnabled());
        QVERIFY(!bar->isTextVisible());

        // Reset before the hook is installed: a leftover true in either flag would let the first
        // copy through without a stop.
        worker_in_copy = false;
        stop_pressed = false;
        quillow::sorting::detail::set_moment_hook(&hold_first_copy);
        widget<QPushButton>(&app, "sort_button")->click();
        QVERIFY(stop->isEnabled());
        // From here the worker stands still inside the first copy, so the checks on the bar cannot
        // be overtaken by the run.
        QTRY_VERIFY_WITH_TIMEOUT(worker_in_copy.load(), WORKER_WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(app.progress_fraction() > 0.0, WORKER_WAIT_MS);
        // The four files are of equal size, so one whole file is a quarter of the work. A value
        // between 0 and 0.25 means part of the first file, and the count of finished files is
        // still 0.
        QVERIFY(app.progress_fraction() < 0.25);
        QVERIFY(bar->isTextVisible());
        QCOMPARE(bar->text(), QStringLiteral("0 of 4 files"));
        stop->click();
        QVERIFY(!stop->isEnabled());
        // Released only after the click, so the request to stop is already there when the worker
        // goes on with the copy.
        stop_pressed = true;
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>(&app, "sort_button")->isEnabled(), WORKER_WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(RunChannel::runs_in_progress() == 0, WORKER_WAIT_MS);
        // Taken out once no run is left, since a worker could otherwise still be calling it.
        quillow::sorting::detail::set_moment_hook(nullptr);

        QVERIFY(!stop->isEnabled());
        QVERIFY(widget<QPushButton>(&app, "dry_run_button")->isEnabled());
        QVERIFY2(log_text(app).endsWith(QStringLiteral("\nStopped! Processed 0 files.\n")),
                 qPrintable(log_text(app)));
        QCOMPARE(files_below(origin), QStringList(sums.keys()));
        for (const QString& name : sums.keys())
            QCOMPARE(QCryptographicHash::hash(read_file(origin + QLatin1Char('/') + name),
                                              QCryptographicHash::Sha256),
                     sums[name]);
        // Covers files of any name, hidden ones included, so a partly written copy would be found.
        // Empty folders are not listed and may remain.
        QCOMPARE(files_below(dest), QStringList());
    }

    // Untouched, the date default leaves the settings file of four keys byte
    // for byte; set, it is a fifth key, and the next start's menu shows it.
    void settings_file_with_and_without_the_date_default_data()
    {
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("menu");
        // Ends before the closing brace, so that a row can add either the brace alone or the fifth
        // key and then the brace.
        const QByteArray four = "{\n    \"theme\": \"System\",\n    \"color_theme\": \"blue\",\n"
                                "    \"default_operation\": \"Move\",\n    \"default_subfolders\": true";
        QTest::addRow("untouched") << QString() << four + "\n}" << QStringLiteral("Created");
        QTest::addRow("Taken") << QStringLiteral("date=Taken")
                               << four + ",\n    \"default_date_source\": \"Taken\"\n}"
                               << QStringLiteral("Taken");
        // The actions are carried out in order. Going back to Created must give the same file as
        // never touching the menu, so the key is written only for a choice other than the default.
        QTest::addRow("Modified then back")
            << QStringLiteral("date=Modified;date=Created") << four + "\n}" << QStringLiteral("Created");
    }
    void settings_file_with_and_without_the_date_default()
    {
        QFETCH(QString, actions);
        QFETCH(QByteArray, file);
        QFETCH(QString, menu);
#ifdef Q_OS_WIN
        // The settings file has Windows line ends there, and the comparison is made on raw bytes.
        file.replace("\n", "\r\n");
#endif
        const QString config = QStringLiteral("sorter_config.json");
        // Each row starts without a settings file, so the window opens with its defaults whatever
        // ran before. Removing a file that is not there does no harm.
        QFile::remove(config);
        {
            FileSorterApp app;
            QCOMPARE(widget<QComboBox>(&app, "date_source_menu")->currentText(), QStringLiteral("Created"));
            app.open_settings_window();
            QWidget* window = quillow::test::open_window(&app, "settings_window");
            QVERIFY(window);
            quillow::test::settings_window::act(window, actions);
            quillow::test::settings_window::press_save(window);
            QCOMPARE(read_file(config), file);
            // The form keeps its choice until the next start.
            QCOMPARE(widget<QComboBox>(&app, "date_source_menu")->currentText(), QStringLiteral("Created"));
        }
        // Built after the block above has destroyed the first window, so what its menu shows can
        // come only from the saved file.
        FileSorterApp next;
        QCOMPARE(widget<QComboBox>(&next, "date_source_menu")->currentText(), menu);
        // Otherwise the saved choice would be picked up by the windows of later tests, which share
        // the current directory.
        QFile::remove(config);
    }

    // The bar's text counts files; after a run it holds the last count.
    void progress_text_counts_files()
    {
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral("in"));
        for (const char* name : {"one.txt", "two.txt", "three.txt"})
            write_file(origin + QLatin1Char('/') + QLatin1String(name), name);
        FileSorterApp app;
        fill_form(app, origin, dir.filePath(QStringLiteral("out")), QStringLiteral("txt"),
                  QStringLiteral("File Type"), QStringLiteral("Move"));
        run(app, false);
        auto* bar = widget<QProgressBar>(&app, "progress_bar");
        QVERIFY(bar->isTextVisible());
        // The text stays after the run has ended, until another run replaces it.
        QCOMPARE(bar->text(), QStringLiteral("3 of 3 files"));
        QCOMPARE(app.progress_fraction(), 1.0);

        // Nothing selected: no count to show, as before any run.
        widget<QLineEdit>(&app, "file_types_entry")->setText(QStringLiteral("pdf"));
        // The same window is used again on purpose: its bar stands at 1.0 with "3 of 3 files", and
        // a run that selects nothing has to clear both.
        run(app, false);
        QVERIFY(!bar->isTextVisible());
        QCOMPARE(app.progress_fraction(), 0.0);
    }
};

// Creates the application and runs the private slots as tests; a function ending in _data supplies
// the rows for the test of the same name. The include below brings in the generated code for the
// Q_OBJECT class.
QTEST_MAIN(TestWindowChoices)
#include "test_window_choices.moc"
