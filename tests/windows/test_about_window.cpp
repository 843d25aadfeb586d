/*
 * Drives the About window with simulated clicks and keys and checks its texts, layout, focus and
 * the address its link hands to the browser. For the whole run the browser opener is replaced by
 * one that adds to `opened`, so the tests can read what the link asked for. Before each test that
 * list is emptied and a window is opened over a new parent; afterwards the parent takes the window
 * down with it. Two tests build a further window without a parent and share only the list with the
 * rest.
 */
#include <memory>

#include <QAccessible>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "config/build_info.h"
#include "widgets/browser.h"
#include "widgets/input_grab.h"
#include "windows/about_window.h"

using quillow::AboutWindow;

// Qt Test runs init() and cleanup() around each test, and around each data row of a test that has
// a _data partner, so no row sees the window or the addresses of another.
class TestAboutWindow : public QObject {
    Q_OBJECT
    // The window the About window opens over, the window itself, and the
    // addresses handed to the browser.
    std::unique_ptr<QWidget> parent_;
    // Owned by `parent_`. The guarded pointer turns null when the window is deleted, instead of
    // dangling.
    QPointer<AboutWindow> about_;
    QList<QUrl> opened;

    // Searches all descendants by object name and gives null when none of type T has it, so the
    // object names are part of what these tests rely on.
    template <class T> T* part(const char* name) const
    {
        return about_->findChild<T*>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        // The opener captures `this`, so cleanupTestCase() replaces it before the test object
        // goes.
        quillow::set_browser_opener([this](const QUrl& url) { opened << url; });
    }
    void cleanupTestCase() { quillow::set_browser_opener({}); }
    void init()
    {
        opened.clear();
        parent_ = std::make_unique<QWidget>();
        parent_->show();
        about_ = new AboutWindow(parent_.get());
        about_->show();
    }
    void cleanup() { parent_.reset(); }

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
        // Comparing the whole list also fails if one click opened the page twice.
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
        // The window lives on the stack, so closing it must not delete it.
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        int presses = 0;
        connect(&window, &quillow::AboutWindow::check_for_updates_requested, [&] { ++presses; });
        window.show();
        // Qt reports a focus widget only while a window of the program is active, hence the wait
        // before the focus is read.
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
        // Enter on the link must open the page without also pressing a button that closes the
        // window.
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
        QWidget* window = about_;
        QCOMPARE(window->windowTitle(), QStringLiteral("About"));
        QCOMPARE(window->size(), QSize(400, 320));
        QVERIFY(window->isWindow());
        QCOMPARE(window->parentWidget(), parent_.get());
        QCOMPARE(quillow::InputGrab::holder(), window);

        auto labels = window->findChildren<QLabel*>();
        // findChildren() follows the object tree, not the screen, so the labels are put in order
        // of height before their texts are compared.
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
        // Makes the style settle the label's palette before the colour is read from it.
        link->ensurePolished();
        QCOMPARE(link->palette().color(link->foregroundRole()), QColor(QStringLiteral("#6A8EDD")));
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        // One pixel of slack is for whole-number rounding: a label 120 wide at x 140 in a window
        // 400 wide spans 140 to 259, and its centre comes out as 199, not 200.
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
        // The right button goes first, while the list is still empty, so anything it opened would
        // show at once.
        QTest::mouseClick(link, Qt::RightButton);
        QVERIFY(opened.isEmpty());
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl(QString::fromUtf8(quillow::repo_link))});
        QWidget* window = about_;
        QVERIFY(window);
        QVERIFY(window->isVisible());
    }
};

QTEST_MAIN(TestAboutWindow)
#include "test_about_window.moc"
