// The system's folder chooser behind the "Browse..." buttons, open while the
// rest of the program goes on: it holds the program's input grab like any
// dialog, a run's "Error" notice over it takes the grab and can be answered,
// the chooser answers afterwards, and closing the main window ends the
// program whatever is open.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_window.h"
#include "app/run_channel.h"
#include "support/find_widget.h"
#include "widgets/dialogs.h"
#include "widgets/input_grab.h"

using quillow::CustomMessageBox;
using quillow::FileSorterApp;
using quillow::InputGrab;

namespace {

bool write_file(const QString& path)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

CustomMessageBox* open_notice(const FileSorterApp* app)
{
    return quillow::test::open_window<CustomMessageBox>(app, "CustomMessageBox");
}

QFileDialog* open_chooser(const FileSorterApp* app)
{
    return quillow::test::open_window<QFileDialog>(app, "folder_chooser");
}

QPushButton* chooser_button(QFileDialog* chooser, QDialogButtonBox::StandardButton which)
{
    auto* buttons = chooser->findChild<QDialogButtonBox*>();
    return buttons ? buttons->button(which) : nullptr;
}

// A click as the window system hands it on: to the native window, where
// Qt's modality would hold it back as well as the program's grab.
void click(QWidget* widget)
{
    QVERIFY(widget);
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(window, widget->rect().center()));
}

} // namespace

class TestFolderChooser : public QObject {
    Q_OBJECT
private:
    QTemporaryDir work_dir_;

private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        QSKIP("On Windows the main window asks the system's own chooser, which shows only modally");
#endif
        // No settings file of anybody's: the defaults apply.
        QVERIFY(work_dir_.isValid());
        QVERIFY(QDir::setCurrent(work_dir_.path()));
    }
    void cleanup()
    {
        QVERIFY(QTest::qWaitFor([] { return quillow::RunChannel::runs_in_progress() == 0; }, 10000));
    }

    // Steps, in order: "notice" (a real run fails and its notice opens over
    // the chooser), "ok" (the notice's OK), "cancel" (the chooser's Cancel),
    // "choose" (the chooser's Choose on a folder), "close" (the window
    // system closes the main window).
    void chooser_among_other_windows_data()
    {
        QTest::addColumn<QString>("browse");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("chosen"); // the entry gets the folder, else empty text
        QTest::newRow("notice answered, chooser cancelled, main window closed")
            << "origin"
            << "notice ok cancel close" << false;
        QTest::newRow("notice answered, folder chosen") << "dest"
                                                        << "notice ok choose close" << true;
        QTest::newRow("main window closed with the chooser open") << "origin"
                                                                  << "close" << false;
        QTest::newRow("main window closed with a notice over the chooser") << "dest"
                                                                           << "notice close" << false;
    }
    void chooser_among_other_windows()
    {
        QFETCH(QString, browse);
        QFETCH(QString, steps);
        QFETCH(bool, chosen);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A file stands where the run's type folder must go.
        const QString origin = dir.filePath(QStringLiteral("in"));
        const QString dest = dir.filePath(QStringLiteral("out"));
        QVERIFY(write_file(origin + QStringLiteral("/a.pdf")));
        QVERIFY(write_file(dest + QStringLiteral("/pdf")));
        const QString pick = QDir(dir.path()).canonicalPath();

        auto* app = new FileSorterApp;
        auto* entry = quillow::test::widget<QLineEdit>(app, browse == QLatin1String("origin") ? "origin_entry"
                                                                                              : "dest_entry");
        quillow::test::widget<QLineEdit>(app, "origin_entry")->setText(origin);
        quillow::test::widget<QLineEdit>(app, "dest_entry")->setText(dest);
        quillow::test::widget<QComboBox>(app, "sorting_structure_menu")
            ->setCurrentText(QStringLiteral("File Type"));
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app));

        const bool origin_row = browse == QLatin1String("origin");
        click(quillow::test::widget<QPushButton>(app,
                                                 origin_row ? "origin_browse_button" : "dest_browse_button"));
        // The click came back with the chooser open: nothing waits for it.
        QPointer<QFileDialog> chooser = open_chooser(app);
        QVERIFY(chooser);
        QVERIFY(QTest::qWaitForWindowExposed(chooser));
        QCOMPARE(InputGrab::holder(), chooser.data());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        // The form takes no click meanwhile.
        click(quillow::test::widget<QPushButton>(app, "copy_button"));
        QCOMPARE(app->operation_mode(), QStringLiteral("Move"));

        for (const QString& step : steps.split(QLatin1Char(' '))) {
            if (step == QLatin1String("notice")) {
                app->start_sorting_thread(false);
                QTRY_VERIFY_WITH_TIMEOUT(open_notice(app) != nullptr, 10000);
                QCOMPARE(open_notice(app)->windowTitle(), QStringLiteral("Error"));
                QCOMPARE(InputGrab::holder(), open_notice(app));
                QVERIFY(QTest::qWaitForWindowExposed(open_notice(app)));
                // Under the notice, the chooser takes no click.
                click(chooser_button(chooser, QDialogButtonBox::Cancel));
                QVERIFY(chooser->isVisible());
            } else if (step == QLatin1String("ok")) {
                click(quillow::test::widget<QPushButton>(open_notice(app), "ok_button"));
                QTRY_VERIFY(open_notice(app) == nullptr);
                QCOMPARE(InputGrab::holder(), chooser.data());
                QVERIFY(chooser->isVisible());
            } else if (step == QLatin1String("cancel") || step == QLatin1String("choose")) {
                entry->setText(QStringLiteral("before"));
                QPushButton* button = nullptr;
                if (step == QLatin1String("choose")) {
                    chooser->setDirectory(pick);
                    button = chooser_button(chooser, QDialogButtonBox::Open);
                } else {
                    button = chooser_button(chooser, QDialogButtonBox::Cancel);
                }
                click(button);
                QTRY_VERIFY(open_chooser(app) == nullptr);
                QCOMPARE(QDir::fromNativeSeparators(entry->text()), chosen ? pick : QString());
                QCOMPARE(InputGrab::holder(), nullptr);
                click(quillow::test::widget<QPushButton>(app, "copy_button"));
                QCOMPARE(app->operation_mode(), QStringLiteral("Copy"));
            } else if (step == QLatin1String("close")) {
                QList<QPointer<QWidget>> others;
                for (QWidget* widget : app->findChildren<QWidget*>()) {
                    if (widget->isWindow() && widget->isVisible())
                        others << widget;
                }
                // Only a bound against a hang: the close ends the loop on its first turn.
                QTimer give_up;
                give_up.setSingleShot(true);
                connect(&give_up, &QTimer::timeout, &give_up, [] { QCoreApplication::exit(2); });
                give_up.start(20000);
                QTimer::singleShot(0, app, [app] {
                    // As Qt hands on the window system's request: a
                    // spontaneous close event to the native window.
                    QCloseEvent request;
                    QSpontaneKeyEvent::setSpontaneous(&request);
                    qApp->notify(app->windowHandle(), &request);
                });
                QCOMPARE(QCoreApplication::exec(), 0);
                give_up.stop();
                QVERIFY(!app->isVisible());
                for (const auto& other : others) {
                    if (QWidget* window = other.data())
                        QVERIFY(window->isHidden());
                }
            } else {
                QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
            }
        }
        delete app;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(chooser.isNull());
    }
};

QTEST_MAIN(TestFolderChooser)
#include "test_folder_chooser.moc"
