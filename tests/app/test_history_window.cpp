// A real run through the window is journalled, and the History window
// takes it back: the runs listed, the chosen run's files told apart by
// where they came from, the confirmation with the file count, the undo on
// the main window's log and progress bar, and refused files with reasons.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_window.h"
#include "app/run_channel.h"
#include "journal/journal.h"
#include "support/find_widget.h"
#include "widgets/dialogs.h"
#include "widgets/log_view.h"

using quillow::CustomQuestionBox;
using quillow::FileSorterApp;
using quillow::RunChannel;
using quillow::test::widget;

namespace {

// Upper bound for the polls on the sort button. QTRY_VERIFY_WITH_TIMEOUT returns as soon as the
// button is enabled, so the long limit costs time only when a run hangs.
constexpr int WORKER_WAIT_MS = 60000;

// Makes the parent folders first, because QFile::open does not create them, and replaces whatever
// the file held. A failed QVERIFY marks the test as failed but by default leaves just this
// function, so the caller goes on.
void write_file(const QString& path, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened yields a text of its own, so a failed comparison tells it from
    // an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Where the journals go: the state folder's variable of the platform.
const char* state_variable()
{
#ifdef _WIN32
    return "LOCALAPPDATA";
#else
    return "XDG_STATE_HOME";
#endif
}

// Converts only the tail. The expected list texts join it to origin() or dest() as those were
// typed into the form.
QString native(const char* tail)
{
    return QDir::toNativeSeparators(QString::fromLatin1(tail));
}

QString log_text(const FileSorterApp& app)
{
    return widget<quillow::LogView>(&app, "log_area")->to_plain_text();
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT
private:
    // Shared by all tests of the object, so init() has to empty the folders inside it before each
    // one.
    QTemporaryDir work_;
    QString origin() const { return work_.filePath(QStringLiteral("origin")); }
    QString dest() const { return work_.filePath(QStringLiteral("dest")); }

    // Fills in the form and starts the run as a user would. The button's enabled state is the sign
    // that the run has ended, so the click must already have disabled it, or the wait would pass
    // at once.
    void run_move(FileSorterApp& app)
    {
        widget<QLineEdit>(&app, "origin_entry")->setText(origin());
        widget<QLineEdit>(&app, "dest_entry")->setText(dest());
        widget<QLineEdit>(&app, "file_types_entry")->setText(QStringLiteral("pdf"));
        // This structure brings both invoices into dest/pdf, where their equal names collide: the
        // tests look there for invoice.pdf and invoice_1.pdf.
        widget<QComboBox>(&app, "sorting_structure_menu")->setCurrentText(QStringLiteral("File Type"));
        // The invoices lie one level down, in x and y, so the run has to include subfolders to
        // find them.
        widget<QCheckBox>(&app, "recursive_sort")->setChecked(true);
        QTest::mouseClick(widget<QPushButton>(&app, "sort_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>(&app, "sort_button")->isEnabled(), WORKER_WAIT_MS);
    }

    QWidget* open_history(FileSorterApp& app)
    {
        QTest::mouseClick(widget<QPushButton>(&app, "history_button"), Qt::LeftButton);
        return quillow::test::open_window(&app, "history_window");
    }

    // Each check returns from this helper when it fails, so a question with the wrong text or file
    // count is not answered with Yes.
    void undo_chosen_run(QWidget* history, const QString& expected_question)
    {
        QTest::mouseClick(widget<QPushButton>(history, "undo_button"), Qt::LeftButton);
        // The wait also guards the front() below, which needs a list that is not empty.
        QTRY_COMPARE(history->findChildren<CustomQuestionBox*>().size(), 1);
        auto* question = history->findChildren<CustomQuestionBox*>().front();
        QCOMPARE(widget<QLabel>(question, "message_label")->text(), expected_question);
        QTest::mouseClick(widget<QPushButton>(question, "yes_button"), Qt::LeftButton);
    }

private slots:
    void init()
    {
        QVERIFY(work_.isValid());
        // Set before any window exists, so that the journals of these tests land in the temporary
        // folder instead of the user's own state folder.
        qputenv(state_variable(), QDir::toNativeSeparators(work_.filePath(QStringLiteral("state"))).toUtf8());
        QDir(origin()).removeRecursively();
        QDir(dest()).removeRecursively();
        // Without this the runs of earlier tests would still be listed and counts such as one run
        // after one move would be wrong.
        QDir(work_.filePath(QStringLiteral("state"))).removeRecursively();
        // Same name, different content: after an undo the content shows whether each file went
        // back to its own folder.
        write_file(origin() + QStringLiteral("/x/invoice.pdf"), "from x");
        write_file(origin() + QStringLiteral("/y/invoice.pdf"), "from y");
    }
    void cleanup()
    {
        // The count is static and covers the whole process. Waiting for zero keeps a late run from
        // touching the folders while the next init() deletes them.
        QVERIFY(QTest::qWaitFor([] { return RunChannel::runs_in_progress() == 0; }, 10000));
    }

    void history_button_sits_beside_settings_and_about()
    {
        FileSorterApp app;
        auto* history = widget<QPushButton>(&app, "history_button");
        QCOMPARE(history->accessibleName(), QStringLiteral("History"));
        QCOMPARE(history->parentWidget(), widget<QPushButton>(&app, "about_button")->parentWidget());
        QCOMPARE(history->width(), widget<QPushButton>(&app, "about_button")->width());
        QCOMPARE(history->width(), widget<QPushButton>(&app, "settings_button")->width());
    }

    void undo_from_history_restores_the_origin()
    {
        FileSorterApp app;
        app.show();
        run_move(app);
        // Shows that the move took the file away, so the content read back later is the work of
        // the undo.
        QVERIFY(!QFile::exists(origin() + QStringLiteral("/x/invoice.pdf")));
        QWidget* history = open_history(app);
        QVERIFY(history != nullptr);
        QCOMPARE(history->parentWidget(), &app);
        // A second press only gives the open window the focus.
        QCOMPARE(open_history(app), history);
        QCOMPARE(app.findChildren<QWidget*>(QStringLiteral("history_window")).size(), 1);

        auto* runs = widget<QListWidget>(history, "runs_list");
        QCOMPARE(runs->count(), 1);
        QVERIFY(runs->item(0)->text().contains(QStringLiteral("window  Move")));
        auto* files = widget<QListWidget>(history, "placements_list");
        QCOMPARE(files->count(), 2);
        QStringList shown;
        for (int i = 0; i < files->count(); ++i)
            shown << files->item(i)->text();
        // Makes the checks independent of the list's own order: the path with x sorts before the
        // one with y.
        shown.sort();
        QVERIFY2(shown[0].startsWith(origin() + native("/x/invoice.pdf") + QStringLiteral(" \u2192 ")),
                 qPrintable(shown[0]));
        QVERIFY2(shown[1].startsWith(origin() + native("/y/invoice.pdf") + QStringLiteral(" \u2192 ")),
                 qPrintable(shown[1]));

        undo_chosen_run(history,
                        QStringLiteral("2 files will return to where this run found them. Undo the run?"));
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>(&app, "sort_button")->isEnabled(), WORKER_WAIT_MS);
        QCOMPARE(read_file(origin() + QStringLiteral("/x/invoice.pdf")), QByteArray("from x"));
        QCOMPARE(read_file(origin() + QStringLiteral("/y/invoice.pdf")), QByteArray("from y"));
        QVERIFY2(log_text(app).endsWith(QStringLiteral("\nUndo complete! 2 of 2 files back.\n")),
                 qPrintable(log_text(app)));
        QCOMPARE(app.progress_fraction(), 1.0);
        QCOMPARE(widget<QListWidget>(history, "refused_list")->count(), 0);
        // The undo is a run of its own, listed first; the run is undone.
        QTRY_COMPARE(runs->count(), 2);
        // The undo took row 0 and pushed the original run down to row 1.
        QVERIFY(runs->item(1)->text().endsWith(QStringLiteral("undone")));
        // Fails only when the undo button is enabled while a row other than the first is chosen,
        // such as the run already undone.
        QVERIFY(!widget<QPushButton>(history, "undo_button")->isEnabled() || runs->currentRow() == 0);
    }

    // The runs of the command line's watcher are told apart, as runs tells them.
    void a_watch_run_is_listed_as_one()
    {
        {
            namespace journal = quillow::journal;
            // Writes a journal by hand: a header marked as a watch run, then an end without any
            // file. The inner block destroys recorder and writer before the window opens the
            // history.
            journal::JournalWriter writer("sort", std::nullopt);
            journal::JsonLine header = writer.header(journal::FACE_WATCH);
            header.text("operation", "Move")
                .text("origin", origin().toStdString())
                .text("destination", dest().toStdString());
            journal::add_places(header, journal::places_of(origin().toStdString(), dest().toStdString(), {}));
            writer.write(header);
            journal::RunRecorder recorder(writer, {});
            recorder.end(false, 0, {});
        }
        FileSorterApp app;
        app.show();
        QWidget* history = open_history(app);
        QVERIFY(history != nullptr);
        auto* runs = widget<QListWidget>(history, "runs_list");
        QCOMPARE(runs->count(), 1);
        QVERIFY2(runs->item(0)->text().contains(QStringLiteral("watch  Move")),
                 qPrintable(runs->item(0)->text()));
    }

    void refused_files_are_listed_with_their_reasons()
    {
        FileSorterApp app;
        app.show();
        run_move(app);
        // Other content in one of the two moved files makes the undo refuse that one. The question
        // still counts 2 files, and the refusal shows up in the list after the undo.
        write_file(dest() + QStringLiteral("/pdf/invoice_1.pdf"), "changed since the run");
        QWidget* history = open_history(app);
        undo_chosen_run(history,
                        QStringLiteral("2 files will return to where this run found them. Undo the run?"));
        QTRY_VERIFY_WITH_TIMEOUT(widget<QPushButton>(&app, "sort_button")->isEnabled(), WORKER_WAIT_MS);
        auto* refused = widget<QListWidget>(history, "refused_list");
        QTRY_COMPARE(refused->count(), 1);
        QCOMPARE(refused->item(0)->text(),
                 dest() + native("/pdf/invoice_1.pdf") + QStringLiteral(": it has changed since the run"));
    }

    void a_run_whose_journal_cannot_be_written_says_so_first()
    {
        // A plain file stands where the state folder is expected, so no journal can be created
        // below it. init() sets the variable anew for the next test.
        write_file(work_.filePath(QStringLiteral("not-a-folder")), "a file");
        qputenv(state_variable(),
                QDir::toNativeSeparators(work_.filePath(QStringLiteral("not-a-folder"))).toUtf8());
        FileSorterApp app;
        app.show();
        run_move(app);
        // Section 0 is the first line of the log and section 1 the second, so the two checks also
        // prove that the warning comes before the start line.
        const QString first = log_text(app).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(first.startsWith(QStringLiteral("Warning: This run cannot be undone: ")) &&
                     first.endsWith(QLatin1Char('.')),
                 qPrintable(first));
        QCOMPARE(log_text(app).section(QLatin1Char('\n'), 1, 1),
                 QStringLiteral("--- Starting Move Operation ---"));
        // Either invoice may have got the plain name, so only the beginning that both contents
        // share is compared.
        QCOMPARE(read_file(dest() + QStringLiteral("/pdf/invoice.pdf")).startsWith("from "), true);
    }
};

QTEST_MAIN(TestHistoryWindow)
#include "test_history_window.moc"
