/*
 * Drives a shown LogView with simulated mouse, keyboard and menu input and checks what ends up
 * selected and on the clipboard. Each test starts from show_log, which fills a new view with
 * LOG_TEXT; at() then turns a line and column into the point for a mouse event. Qt Test runs a
 * function once for each row of its _data partner, with init and cleanup around every run, so no
 * row meets an earlier row's view or clipboard text. The appearance is shared by the whole
 * process: it starts as Light, and the test that changes it sets it back.
 */
#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>

#include "support/contrast.h"
#include "widgets/appearance.h"
#include "widgets/log_view.h"

using quillow::Appearance;
using quillow::LogView;
using Position = LogView::Position;

namespace {

const QString LOG_TEXT = QStringLiteral("Scanning /home/ana/Pictures\n"
                                        "Would move: /home/ana/Pictures/a b.png -> /srv/2024/03/a b.png\n"
                                        "Done: 2 files\n");

// A separator has an empty text, so it shows up in the list as an empty string and its place can
// be checked too.
QStringList action_texts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

// Gives the first entry with exactly this text. A missing one ends the whole test program through
// qFatal, so callers use the result without a null check.
QAction* action(const QMenu* menu, const QString& text)
{
    for (QAction* candidate : menu->actions()) {
        if (candidate->text() == text)
            return candidate;
    }
    qFatal("no menu entry %s", qPrintable(text));
    return nullptr;
}

} // namespace

class TestLogView : public QObject {
    Q_OBJECT
private:
    // Owns the view under test. The pointers that show_log hands out are borrowed and die with the
    // next show_log or cleanup.
    std::unique_ptr<LogView> view_;

    LogView* show_log()
    {
        view_ = std::make_unique<LogView>();
        view_->setObjectName(QStringLiteral("log_area"));
        view_->resize(700, 300);
        view_->append_text(LOG_TEXT);
        view_->show();
        view_->activateWindow();
        // Key events and the focus check need an active window. QVERIFY cannot be used here, as it
        // leaves by a plain return and this function has to return a pointer.
        if (!QTest::qWaitForWindowActive(view_.get()))
            qFatal("the log never became active");
        return view_.get();
    }
    static QPoint at(const LogView* view, int line, int column) { return view->point_of({line, column}); }

private slots:
    void initTestCase() { Appearance::instance().set_appearance_mode(QStringLiteral("Light")); }
    void init() { QGuiApplication::clipboard()->clear(); }
    void cleanup() { view_.reset(); }

    // What the mouse selects, and that the platform's Copy key puts
    // exactly that on the clipboard.
    void mouse_selection_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("selected");
        QTest::newRow("drag within a line") << "drag"
                                            << "move: /home";
        QTest::newRow("drag over a line break") << "drag lines"
                                                << "Pictures\nWould";
        QTest::newRow("drag backwards") << "drag back"
                                        << "move: /home";
        QTest::newRow("Shift+click extends") << "shift click"
                                             << "move: /home/ana/Pictures/a";
        // The click lands at column 20, inside "ana". The selection grows both ways to the nearest
        // spaces, columns 11 and 32, so a path is cut at a space in its file name.
        QTest::newRow("double click takes a path") << "double"
                                                   << "/home/ana/Pictures/a";
        QTest::newRow("triple click takes the line")
            << "triple"
            << "Would move: /home/ana/Pictures/a b.png -> /srv/2024/03/a b.png";
    }
    void mouse_selection()
    {
        QFETCH(QString, gesture);
        QFETCH(QString, selected);
        LogView* view = show_log();
        QWidget* area = view->viewport();
        if (gesture == QLatin1String("drag") || gesture == QLatin1String("drag back")) {
            const bool back = gesture == QLatin1String("drag back");
            // Both directions cover columns 6 to 17 and must give the same text; only the end that
            // is pressed first differs. The stop at 12 makes the drag arrive in two steps.
            QTest::mousePress(area, Qt::LeftButton, {}, at(view, 1, back ? 17 : 6));
            QTest::mouseMove(area, at(view, 1, 12));
            QTest::mouseMove(area, at(view, 1, back ? 6 : 17));
            QTest::mouseRelease(area, Qt::LeftButton, {}, at(view, 1, back ? 6 : 17));
        } else if (gesture == QLatin1String("drag lines")) {
            QTest::mousePress(area, Qt::LeftButton, {}, at(view, 0, 19));
            QTest::mouseMove(area, at(view, 1, 5));
            QTest::mouseRelease(area, Qt::LeftButton, {}, at(view, 1, 5));
        } else if (gesture == QLatin1String("shift click")) {
            QTest::mouseClick(area, Qt::LeftButton, {}, at(view, 1, 6));
            QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, at(view, 1, 32));
        } else if (gesture == QLatin1String("double")) {
            QTest::mouseDClick(area, Qt::LeftButton, {}, at(view, 1, 20));
        } else {
            QTest::mouseDClick(area, Qt::LeftButton, {}, at(view, 1, 20));
            QTest::mouseClick(area, Qt::LeftButton, {}, at(view, 1, 20));
        }
        QCOMPARE(view->selected_text(), selected);
        QVERIFY(view->hasFocus());
        QTest::keySequence(view, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    }

    // The keyboard selects too: Shift with the movement keys from where
    // the user clicked, and Select All.
    void keyboard_selection_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("selected");
        QTest::newRow("Shift+Right") << QList<int>{QKeySequence::SelectNextChar, QKeySequence::SelectNextChar}
                                     << "Pi";
        QTest::newRow("Shift+End") << QList<int>{QKeySequence::SelectEndOfLine} << "Pictures";
        QTest::newRow("Shift+Down then Shift+Home")
            << QList<int>{QKeySequence::SelectNextLine, QKeySequence::SelectStartOfLine} << "Pictures\n";
        QTest::newRow("Shift+Left over a line break")
            << QList<int>{QKeySequence::SelectNextLine, QKeySequence::SelectStartOfLine,
                          QKeySequence::SelectPreviousChar}
            << "Pictures";
        QTest::newRow("Select All") << QList<int>{QKeySequence::SelectAll} << LOG_TEXT;
    }
    void keyboard_selection()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, selected);
        LogView* view = show_log();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(view, 0, 19));
        // The click must only place the caret; a selection left here would hide what the keys do.
        QVERIFY(!view->has_selection());
        for (int key : keys)
            QTest::keySequence(view, static_cast<QKeySequence::StandardKey>(key));
        QCOMPARE(view->selected_text(), selected);
        QTest::keySequence(view, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), view->selected_text());
    }

    // The context menu offers Copy (only with a selection), Select All and
    // Copy Log, each doing what it says.
    void context_menu()
    {
        LogView* view = show_log();
        std::unique_ptr<QMenu> menu(view->create_context_menu());
        QCOMPARE(action_texts(menu.get()), (QStringList{QStringLiteral("Copy"), QStringLiteral("Select All"),
                                                        QString(), QStringLiteral("Copy Log")}));
        QVERIFY(!action(menu.get(), QStringLiteral("Copy"))->isEnabled());
        action(menu.get(), QStringLiteral("Copy Log"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), LOG_TEXT);

        QGuiApplication::clipboard()->clear();
        action(menu.get(), QStringLiteral("Select All"))->trigger();
        menu.reset(view->create_context_menu());
        QVERIFY(action(menu.get(), QStringLiteral("Copy"))->isEnabled());
        view->select({2, 0}, {2, 4});
        action(menu.get(), QStringLiteral("Copy"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Done"));

        // An empty log has nothing to copy or select.
        view->clear();
        menu.reset(view->create_context_menu());
        // Separators are let through because they count as enabled by default.
        for (QAction* entry : menu->actions())
            QVERIFY2(!entry->isEnabled() || entry->isSeparator(), qPrintable(entry->text()));
    }

    // The menu is drawn by the program's style like any other menu, in both
    // appearances: the log's own look does not reach it.
    void context_menu_look_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("Light") << "Light";
        QTest::newRow("Dark") << "Dark";
    }
    void context_menu_look()
    {
        QFETCH(QString, appearance);
        Appearance::instance().set_appearance_mode(appearance);
        LogView* view = show_log();
        std::unique_ptr<QMenu> menu(view->create_context_menu());
        // Shows the same actions in a menu made without the log, as the pattern to compare with.
        QMenu plain;
        for (QAction* entry : menu->actions())
            plain.addAction(entry);
        menu->popup(view->mapToGlobal(QPoint(20, 20)));
        plain.popup(view->mapToGlobal(QPoint(20, 20)));
        QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        const QImage drawn = menu->grab().toImage();
        const QImage expected = plain.grab().toImage();
        // The sample point is worked out from the first image and used in both, so the sizes must
        // agree first.
        QCOMPARE(drawn.size(), expected.size());
        const QPoint inside(drawn.width() - 6, drawn.height() / 2);
        QCOMPARE(drawn.pixelColor(inside), expected.pixelColor(inside));
        const double ratio =
            quillow::test::contrast(drawn.pixelColor(inside), menu->palette().color(QPalette::WindowText));
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
        Appearance::instance().set_appearance_mode(QStringLiteral("Light"));
    }

    // Lines added after a selection leave it where it was; a cleared log
    // has none.
    void selection_survives_appends()
    {
        LogView* view = show_log();
        view->select({1, 0}, {1, 5});
        for (int i = 0; i < 500; ++i)
            view->append_text(QStringLiteral("line %1\n").arg(i));
        view->scroll_to_end();
        QCOMPARE(view->selected_text(), QStringLiteral("Would"));
        QCOMPARE(view->offset_of(view->selection_start()), LOG_TEXT.indexOf(QStringLiteral("Would")));
        QCOMPARE(view->position_of(view->offset_of({1, 5})), (Position{1, 5}));
        view->clear();
        QVERIFY(!view->has_selection());
        QCOMPARE(view->selected_text(), QString());
    }
};

QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
