#include <memory>

#include <QAccessible>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "app/main_window.h"
#include "config/build_info.h"
#include "support/find_widget.h"
#include "support/wine.h"
#include "update/update_check.h"
#include "version_server.h"
#include "widgets/browser.h"
#include "widgets/dialogs.h"
#include "widgets/input_grab.h"
#include "windows/about_window.h"

using quillow::CustomMessageBox;
using quillow::CustomQuestionBox;
using quillow::FileSorterApp;

namespace {

QString document(const char* latest_version, const char* release_url = "https://example.org/download")
{
    return QStringLiteral(R"({"latest_version": "%1", "release_url": "%2"})")
        .arg(QString::fromUtf8(latest_version), QString::fromUtf8(release_url));
}

// Update dialogs are direct children of the window they were shown over.
QList<QDialog*> dialogs_over(QWidget* parent)
{
    QList<QDialog*> dialogs;
    for (auto* dialog : parent->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<CustomMessageBox*>(dialog) || qobject_cast<CustomQuestionBox*>(dialog))
            dialogs << dialog;
    }
    return dialogs;
}

QStringList dialog_titles(QWidget* parent)
{
    QStringList titles;
    for (auto* dialog : dialogs_over(parent))
        titles << dialog->windowTitle();
    return titles;
}

int update_dialog_count()
{
    int count = 0;
    for (auto* widget : QApplication::allWidgets())
        count += qobject_cast<CustomMessageBox*>(widget) || qobject_cast<CustomQuestionBox*>(widget);
    return count;
}

} // namespace

class TestAboutWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<quillow::test::VersionServer> server;
    std::unique_ptr<FileSorterApp> app;
    QList<QUrl> opened;

    QWidget* about() const { return quillow::test::open_window(app.get(), "about_window"); }
    template <class T> T* part(const char* name) const
    {
        return about()->findChild<T*>(QString::fromLatin1(name));
    }

    void check_against(const QUrl& url)
    {
        quillow::update::set_update_endpoint(server->trusting(url));
        QTest::mouseClick(part<QPushButton>("check_for_updates_button"), Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        server = std::make_unique<quillow::test::VersionServer>();
        // Under wine, the tests that need the server skip, each saying why.
        if (!server->failure().isEmpty() && !quillow::test::running_under_wine())
            QFAIL(qPrintable(server->failure()));
        quillow::set_browser_opener([this](const QUrl& url) { opened << url; });
    }
    void cleanupTestCase()
    {
        quillow::set_browser_opener({});
        server.reset();
    }
    void init()
    {
        opened.clear();
        app = std::make_unique<FileSorterApp>();
        app->show();
        app->open_about_window();
        QVERIFY(about());
    }
    void cleanup()
    {
        app.reset();
        quillow::update::set_update_endpoint(std::nullopt);
    }

    // The window on its own: no main window; the press is only reported.
    void works_alone()
    {
        quillow::AboutWindow window(nullptr);
        int presses = 0;
        connect(&window, &quillow::AboutWindow::check_for_updates_requested, [&] { ++presses; });
        window.show();
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("about_title"))->text(),
                 QStringLiteral("Quillow v") + QString::fromLatin1(quillow::APP_VERSION));
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("check_for_updates_button")),
                          Qt::LeftButton);
        QCOMPARE(presses, 1);
        QTest::mouseClick(window.findChild<QLabel*>(QStringLiteral("about_link")), Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl(QString::fromUtf8(quillow::repo_link))});
    }

    // The window opens with the focus on itself: a key pressed by chance
    // starts no check and opens nothing. Tab reaches the link, which Space
    // or Enter opens as a click does; screen readers know it as a link.
    void keyboard_reaches_and_opens_the_link_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void keyboard_reaches_and_opens_the_link()
    {
        QFETCH(int, key);
        quillow::AboutWindow window(nullptr);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        int presses = 0;
        connect(&window, &quillow::AboutWindow::check_for_updates_requested, [&] { ++presses; });
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QApplication::focusWidget(), &window);

        QTest::keyClick(&window, Qt::Key(key));
        QCOMPARE(presses, 0);
        QVERIFY(opened.isEmpty());

        QTest::keyClick(&window, Qt::Key_Tab);
        auto* link = window.findChild<QLabel*>(QStringLiteral("about_link"));
        QCOMPARE(QApplication::focusWidget(), link);
        QTest::keyClick(link, Qt::Key(key));
        QCOMPARE(opened, QList<QUrl>{QUrl(QString::fromUtf8(quillow::repo_link))});
        QCOMPARE(presses, 0);
        QVERIFY(window.isVisible());

        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(link);
        QVERIFY(access);
        QCOMPARE(access->role(), QAccessible::Link);
        QCOMPARE(access->text(QAccessible::Name), QStringLiteral("View Source on GitHub"));

        // Tab goes on to the buttons, in their order.
        QTest::keyClick(link, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(),
                 window.findChild<QPushButton*>(QStringLiteral("check_for_updates_button")));
    }

    void window_layout()
    {
        QWidget* window = about();
        QCOMPARE(window->windowTitle(), QStringLiteral("About"));
        QCOMPARE(window->size(), QSize(400, 320));
        QVERIFY(window->isWindow());
        QCOMPARE(window->parentWidget(), app.get());
        QCOMPARE(quillow::InputGrab::holder(), window);

        auto labels = window->findChildren<QLabel*>();
        std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
        QStringList texts;
        for (auto* label : labels)
            texts << label->text();
        QCOMPARE(texts.size(), 5);
        QCOMPARE(
            texts.mid(0, 4),
            (QStringList{QStringLiteral("Quillow v1.0.0"),
                         QStringLiteral("A utility to efficiently organize your files."),
                         QStringLiteral("Created by: kestrowe"), QStringLiteral("View Source on GitHub")}));
        QVERIFY(texts[4].contains(QStringLiteral("C++")));
        QVERIFY(texts[4].contains(QStringLiteral("Qt")));

        auto* title = part<QLabel>("about_title");
        QVERIFY(title->font().bold());
        // Sizes in pixels, as every other size of the windows.
        QCOMPARE(title->font().pixelSize(), 16);
        QCOMPARE(part<QLabel>("about_credit")->font().pixelSize(), 10);
        QVERIFY(!part<QLabel>("about_credit")->font().bold());

        auto* link = part<QLabel>("about_link");
        link->ensurePolished();
        QCOMPARE(link->palette().color(link->foregroundRole()), QColor(QStringLiteral("#6A8EDD")));
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(std::abs(link->geometry().center().x() - window->width() / 2) <= 1);

        auto* check = part<QPushButton>("check_for_updates_button");
        auto* close = part<QPushButton>("about_close_button");
        QCOMPARE(check->text(), QStringLiteral("Check for Updates"));
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QVERIFY(check->x() < close->x());
        // Name to link at the top, credit line right above the buttons.
        auto* credit = part<QLabel>("about_credit");
        QVERIFY(credit->y() - link->geometry().bottom() > 40);
        QVERIFY(check->y() > credit->geometry().bottom());
        QVERIFY(check->y() - credit->geometry().bottom() < 40);
    }

    void link_opens_the_source_page()
    {
        auto* link = part<QLabel>("about_link");
        QTest::mouseClick(link, Qt::RightButton);
        QVERIFY(opened.isEmpty());
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl(QString::fromUtf8(quillow::repo_link))});
        QWidget* window = about();
        QVERIFY(window);
        QVERIFY(window->isVisible());
    }

    void one_window_at_a_time()
    {
        QWidget* first = about();
        app->open_about_window();
        QCOMPARE(about(), first);
        QCOMPARE(app->findChildren<QWidget*>(QStringLiteral("about_window")).size(), 1);

        QTest::mouseClick(part<QPushButton>("about_close_button"), Qt::LeftButton);
        QVERIFY(!first->isVisible());
        app->open_about_window();
        QVERIFY(about() && about() != first);
        QTest::qWait(0);
        QCOMPARE(app->findChildren<QWidget*>(QStringLiteral("about_window")).size(), 1);
    }

    void check_ends_in_one_dialog_over_about_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("newer") << server->document(document("1.0. 1")) << QStringLiteral("Update Available")
                               << QStringLiteral("A new version (v1.0. 1) is available!\n"
                                                 "Would you like to go to the download page?");
        QTest::newRow("same") << server->document(document("1.0")) << QStringLiteral("Up to Date")
                              << QStringLiteral("You are running the latest version (v1.0.0).");
        QTest::newRow("error status")
            << server->document(document("2"), 500) << QStringLiteral("Update Error")
            << QStringLiteral("Could not check for updates.\nPlease check your internet connection.");
        QTest::newRow("not configured")
            << QUrl(QStringLiteral(
                   "https://raw.githubusercontent.com/YOUR_USERNAME/quillow/main/version.json"))
            << QStringLiteral("Configuration Needed")
            << QStringLiteral(
                   "The update check is not configured.\nPlease set the GITHUB_VERSION_URL in the script.");
    }

    void check_ends_in_one_dialog_over_about()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        QFETCH(QUrl, url);
        QFETCH(QString, title);
        QFETCH(QString, message);
        check_against(url);
        QVERIFY(dialog_titles(about()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(dialog_titles(about()), QStringList{title}, 20000);
        auto* label = dialogs_over(about()).front()->findChild<QLabel*>(QStringLiteral("message_label"));
        QVERIFY(label);
        QCOMPARE(label->text(), message);
        QTest::qWait(100);
        QCOMPARE(update_dialog_count(), 1);
    }

    void yes_opens_only_web_release_pages_data()
    {
        QTest::addColumn<QString>("release_url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << QStringLiteral("https://example.org/quillow/v2") << true;
        QTest::newRow("http") << QStringLiteral("http://example.org/quillow/v2") << true;
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("program path") << QStringLiteral("/usr/bin/xterm") << false;
        QTest::newRow("other handler") << QStringLiteral("mailto:someone@example.org") << false;
    }

    void yes_opens_only_web_release_pages()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        QFETCH(QString, release_url);
        QFETCH(bool, opens);
        check_against(server->document(document("2", release_url.toUtf8().constData())));
        QTRY_COMPARE_WITH_TIMEOUT(about()->findChildren<CustomQuestionBox*>().size(), 1, 20000);
        auto* question = about()->findChildren<CustomQuestionBox*>().front();
        QCOMPARE(question->windowTitle(), QStringLiteral("Update Available"));
        auto* yes = question->findChild<QPushButton*>(QStringLiteral("yes_button"));
        QVERIFY(yes);
        QTest::mouseClick(yes, Qt::LeftButton);
        QCOMPARE(opened, opens ? QList<QUrl>{QUrl(release_url)} : QList<QUrl>{});
    }

    void about_closed_before_the_answer()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        check_against(server->document(document("0.1"), 200, QStringLiteral("application/json"), 1.0));
        QTest::mouseClick(part<QPushButton>("about_close_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog_titles(app.get()), QStringList{QStringLiteral("Up to Date")}, 20000);
        QVERIFY(!quillow::test::open_window(app.get(), "about_window"));
    }

    void two_checks_at_once()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        check_against(server->document(document("3"), 200, QStringLiteral("application/json"), 0.5));
        check_against(server->document(document("0.3"), 200, QStringLiteral("application/json"), 0.5));
        QWidget* window = about();
        QVERIFY(window);
        QVERIFY(window->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(dialog_titles(about()).size(), 2, 20000);
        auto titles = dialog_titles(about());
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("Up to Date"), QStringLiteral("Update Available")}));
    }

    void main_window_closed_during_a_check()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        check_against(server->https(QStringLiteral("/silent")));
        QTest::qWait(200);
        app.reset();
        QTest::qWait(300);
        QCOMPARE(update_dialog_count(), 0);
    }

    void process_ends_when_the_main_window_closes()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        // The check holds an open connection to a server that never answers,
        // with a time-out of 60 s.
        const auto probe =
            start_probe(QStringLiteral(QUILLOW_EXIT_PROBE),
                        {server->https(QStringLiteral("/silent")).toString(), server->test_authority_file(),
                         QStringLiteral("300"), QStringLiteral("60000")});
        const auto elapsed = ms_from_close_to_exit(*probe);
        // Held on by the check, it would live until that time-out.
        QVERIFY2(elapsed >= 0 && elapsed < 30000, qPrintable(QString::number(elapsed)));
    }

    void process_ends_while_a_name_lookup_hangs()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        // The probe gets a mount namespace of its own whose resolv.conf names
        // a port that this test holds and never answers on.
        QUdpSocket silent_resolver;
        if (!silent_resolver.bind(QHostAddress(QStringLiteral("127.0.0.77")), 53))
            QSKIP("cannot hold UDP port 53 on 127.0.0.77 (needs root)");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("no unshare command");
        QTemporaryDir dir;
        QFile resolv(dir.filePath(QStringLiteral("resolv.conf")));
        QVERIFY(resolv.open(QIODevice::WriteOnly));
        resolv.write("nameserver 127.0.0.77\noptions timeout:30 attempts:1\n");
        resolv.close();

        const QString script = QStringLiteral(R"(mount --bind "$1" /etc/resolv.conf && shift && exec "$@")");
        QProcess mount_check;
        mount_check.start(unshare, {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                    QStringLiteral("sh"), resolv.fileName(), QStringLiteral("true")});
        if (!mount_check.waitForFinished(30000) || mount_check.exitCode() != 0)
            QSKIP("cannot give a process its own resolv.conf here (unshare -m and mount --bind)");

        // One closes the main window during the lookup, one after the check
        // gave up on it (the 5 s time-out) while the lookup still runs.
        std::vector<std::unique_ptr<QProcess>> probes;
        for (const char* close_after_ms : {"300", "6500"}) {
            probes.push_back(start_probe(
                unshare, {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                          QStringLiteral("sh"), resolv.fileName(), QStringLiteral(QUILLOW_EXIT_PROBE),
                          QStringLiteral("https://updates.example.com/version.json"),
                          server->test_authority_file(), QString::fromLatin1(close_after_ms)}));
        }
        for (auto& probe : probes) {
            const auto elapsed = ms_from_close_to_exit(*probe);
            // Waiting for the lookup would take the resolver's 30 s.
            QVERIFY2(elapsed >= 0 && elapsed < 15000, qPrintable(QString::number(elapsed)));
        }
    }

private:
    static std::unique_ptr<QProcess> start_probe(const QString& program, const QStringList& arguments)
    {
        auto probe = std::make_unique<QProcess>();
        probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe->start(program, arguments);
        return probe;
    }

    // The time from the probe's closing of the main window to its end, or -1
    // when it failed.
    static qint64 ms_from_close_to_exit(QProcess& probe)
    {
        if (!probe.waitForStarted(30000))
            return -1;
        // Start-up diagnostics may come first.
        bool closing = false;
        while (!closing && (probe.canReadLine() || probe.waitForReadyRead(30000))) {
            while (!closing && probe.canReadLine())
                closing = probe.readLine().trimmed() == "closing";
        }
        if (!closing)
            return -1;
        QElapsedTimer clock;
        clock.start();
        if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            return -1;
        return clock.elapsed();
    }
};

QTEST_MAIN(TestAboutWindow)
#include "test_about_window.moc"
