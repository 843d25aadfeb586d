/*
 * Checks the message and question dialogs, and the link label, by building real widgets, sending
 * them mouse and key events, and looking at geometry, focus, callbacks and lifetime. Tests that
 * measure geometry install a made-up screen through a shared provider, which is reset after each
 * test. The dialogs are created with new under a parent widget and delete themselves once closed,
 * so tests that close one hold it in a QPointer and wait for that to become null. Callbacks write
 * to local counters or lists, which shows which answer ran and how often.
 */
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include "widgets/appearance.h"
#include "widgets/control_style.h"
#include "widgets/dialogs.h"
#include "widgets/input_grab.h"
#include "widgets/link_label.h"
#include "widgets/message_label.h"
#include "widgets/window_fit.h"

using quillow::CustomDialog;
using quillow::CustomMessageBox;
using quillow::CustomQuestionBox;

namespace {

// A dialog's button, found as tests and automation find it: by its name.
QPushButton* button(QDialog* dialog, const char* name)
{
    // The callers use the result without a null check, so a missing button ends the whole run here
    // with its name instead of crashing later.
    auto* found = dialog->findChild<QPushButton*>(QLatin1String(name));
    if (!found)
        qFatal("no button %s", name);
    return found;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name without the ending, which then runs once per row.
class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests, so they all start from the same appearance whatever the desktop
    // is set to.
    void initTestCase() { quillow::Appearance::instance().set_appearance_mode(QStringLiteral("Light")); }
    // Runs after each test and each row, also after a failed check. The screen provider is shared
    // by the whole program, so without this a made-up screen would carry over into the next test.
    void cleanup() { quillow::set_screen_provider({}); }

    void geometry_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("question");
        QTest::addColumn<QRect>("expected");
        // The expected corner is half the screen minus half the dialog, with whole-number halves:
        // 800 / 2 - 350 / 2 = 225 and 600 / 2 - 150 / 2 = 225. The 801x601 rows expect the same
        // corner, since 801 / 2 is 400 and 601 / 2 is 300.
        QTest::newRow("notice 800x600") << QSize(800, 600) << false << QRect(225, 225, 350, 150);
        QTest::newRow("notice 801x601") << QSize(801, 601) << false << QRect(225, 225, 350, 150);
        // The question box is 400 by 170, so its corner is 400 - 200 = 200 and 300 - 85 = 215.
        QTest::newRow("question 800x600") << QSize(800, 600) << true << QRect(200, 215, 400, 170);
        QTest::newRow("question 801x601") << QSize(801, 601) << true << QRect(200, 215, 400, 170);
        QTest::newRow("notice 1920x1080") << QSize(1920, 1080) << false << QRect(785, 465, 350, 150);
    }
    void geometry()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, question);
        QFETCH(QRect, expected);
        // The provider stays installed until cleanup(), after this function has returned, so
        // `screen` has to be captured by value.
        quillow::set_screen_provider([screen](const QWidget*) {
            const QRect whole(QPoint(0, 0), screen);
            return quillow::ScreenArea{whole, whole};
        });
        QWidget master;
        // The parent sits away from the corner, so a dialog placed relative to it would miss the
        // expected position. Dialogs are centred on the screen.
        master.move(600, 400);
        master.show();
        QDialog* dialog = question ? static_cast<QDialog*>(new CustomQuestionBox(&master))
                                   : static_cast<QDialog*>(new CustomMessageBox(&master));
        // No event loop runs before these checks, so the constructor by itself has to place, size
        // and show the dialog and take the input grab.
        QCOMPARE(dialog->pos(), expected.topLeft());
        QCOMPARE(dialog->size(), expected.size());
        QVERIFY(dialog->isVisible());
        QCOMPARE(quillow::InputGrab::holder(), dialog);
        QCOMPARE(dialog->parentWidget(), &master);
    }

    // Only the parent is passed, so the texts checked here come from the constructors' default
    // arguments.
    void texts_and_defaults()
    {
        QWidget master;
        auto* notice = new CustomMessageBox(&master);
        QCOMPARE(notice->windowTitle(), QStringLiteral("MessageBox"));
        QCOMPARE(notice->findChild<QLabel*>(QStringLiteral("message_label"))->text(),
                 QStringLiteral("Message"));
        QCOMPARE(button(notice, "ok_button")->text(), QStringLiteral("OK"));
        auto* question = new CustomQuestionBox(&master);
        QCOMPARE(question->windowTitle(), QStringLiteral("Question"));
        QCOMPARE(button(question, "yes_button")->text(), QStringLiteral("Yes"));
        QCOMPARE(button(question, "no_button")->text(), QStringLiteral("No"));
    }

    // The message takes the dialog's whole width up to the wrap length of
    // 350 (not a narrow column), breaks inside a word that is wider than
    // that (a long path), and is shown as plain text (a path may hold
    // anything). A message that fits keeps the dialog's size exactly; a
    // longer one makes the dialog taller, centred still, as far as the
    // screen allows, and scrolls beyond that. The width never changes.
    void message_is_readable_in_full_data()
    {
        QTest::addColumn<bool>("question");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QSize>("screen");
        // In the rows below this is the dialog's width less 60: 350 - 60 = 290 for a notice and
        // 400 - 60 = 340 for a question. Both are under the wrap length of 350, so the dialog's
        // width is what limits the text.
        QTest::addColumn<int>("text_width");
        QTest::addColumn<bool>("taller");
        QTest::addColumn<bool>("scrolls");
        // The trailing run of 30 letters lengthens a path that has no spaces, so wrapping at
        // spaces alone could not fit it.
        const QString path = QStringLiteral("/home/someone/Pictures/holidays/2024/IMG_20240712_183455_") +
                             QString(30, QLatin1Char('x'));
        const QString failure = QStringLiteral("An error occurred: cannot move ") + path +
                                QStringLiteral(".jpg to ") + path + QStringLiteral("-sorted/2024/07/") +
                                QString(40, QLatin1Char('y')) + QStringLiteral(".jpg: Permission denied");
        QTest::newRow("notice short") << false << QStringLiteral("Origin folder does not exist.")
                                      << QSize(1920, 1080) << 290 << false << false;
        QTest::newRow("notice two lines")
            << false << QStringLiteral("Please select origin, destination, and at least one file type.")
            << QSize(1920, 1080) << 290 << false << false;
        QTest::newRow("question restart")
            << true
            << QStringLiteral("Appearance mode updated.\nSome settings require a restart to apply. "
                              "Would you like to restart Quillow now?")
            << QSize(1920, 1080) << 340 << false << false;
        const QString photo = QStringLiteral(
            "/home/someone/Pictures/holidays/2024/IMG_20240712_183455_long_name_without_breaks");
        QTest::newRow("notice run failure")
            << false
            << QStringLiteral("An error occurred: cannot move ") + photo + QStringLiteral(".jpg to ") +
                   photo + QStringLiteral("-sorted/2024/07/x.jpg: Permission denied")
            << QSize(1920, 1080) << 290 << true << false;
        QTest::newRow("notice long paths") << false << failure << QSize(1920, 1080) << 290 << true << false;
        QTest::newRow("question long paths") << true << failure << QSize(1920, 1080) << 340 << true << false;
        // The tags have to appear as typed, and the 240 letters after them offer no place to
        // break. The text still has to fit on the small screen without scrolling.
        QTest::newRow("notice rich text unbroken")
            << false << QStringLiteral("<b>not bold</b> ") + QString(240, QLatin1Char('w')) << QSize(800, 600)
            << 290 << true << false;
        // Twelve copies of the long message are too tall for a 600 pixel screen, which makes this
        // the one row that expects scrolling.
        QTest::newRow("notice beyond the screen")
            << false << (failure + QLatin1Char('\n')).repeated(12) << QSize(800, 600) << 290 << true << true;
    }
    void message_is_readable_in_full()
    {
        QFETCH(bool, question);
        QFETCH(QString, message);
        QFETCH(QSize, screen);
        QFETCH(int, text_width);
        QFETCH(bool, taller);
        QFETCH(bool, scrolls);
        quillow::set_screen_provider([screen](const QWidget*) {
            const QRect whole(QPoint(0, 0), screen);
            return quillow::ScreenArea{whole, whole};
        });
        QWidget master;
        QDialog* dialog =
            question ? static_cast<QDialog*>(new CustomQuestionBox(&master, QStringLiteral("T"), message))
                     : static_cast<QDialog*>(new CustomMessageBox(&master, QStringLiteral("T"), message));
        // Lets pending layout and resize events run, so the sizes measured below are the settled
        // ones.
        QApplication::processEvents();
        // The size of a dialog whose message fits. The width has to stay at this value in all
        // rows, the height in the rows that are not `taller`.
        const QSize set_size = question ? QSize(400, 170) : QSize(350, 150);

        auto* label = dialog->findChild<quillow::MessageLabel*>(QStringLiteral("message_label"));
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), message);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->wrap_length(), 350);
        auto* area = dialog->findChild<QScrollArea*>(QStringLiteral("message_area"));
        QVERIFY(area != nullptr);
        // A scroll range above 0 means the text is taller than the area that shows it.
        QCOMPARE(area->verticalScrollBar()->maximum() > 0, scrolls);
        // A scroll bar, where one shows, takes its width from the text.
        const int scroll_bar = scrolls ? area->verticalScrollBar()->width() : 0;
        // With a scroll bar 10 pixels wide, for example, a row of 290 would expect 280 pixels of
        // text.
        QCOMPARE(label->text_width_for(label->width()), text_width - scroll_bar);

        QCOMPARE(dialog->width(), set_size.width());
        if (taller)
            QVERIFY2(dialog->height() > set_size.height(), qPrintable(QString::number(dialog->height())));
        else
            QCOMPARE(dialog->height(), set_size.height());
        QVERIFY(dialog->height() <= screen.height());
        // The two halves are rounded down separately, as the dialog has to do: a height of 151 on
        // a 600 pixel screen gives 300 - 75 = 225, while (600 - 151) / 2 would give 224. The
        // actual height is used because a dialog that grew has to be centred again.
        QCOMPARE(dialog->y(), screen.height() / 2 - dialog->height() / 2);
        QCOMPARE(dialog->x(), screen.width() / 2 - set_size.width() / 2);

        // Asks about visibility relative to the dialog, so the state of the windows above it plays
        // no part.
        QCOMPARE(area->verticalScrollBar()->isVisibleTo(dialog), scrolls);
        if (!scrolls) {
            // Every line of the text is on show.
            QVERIFY(label->heightForWidth(label->width()) <= area->viewport()->height());
            // The label fills the viewport exactly, so it is neither a narrow column nor cut off
            // at the side.
            QCOMPARE(label->width(), area->viewport()->width());
        }
        // Nothing hides the buttons.
        for (auto* button : dialog->findChildren<QPushButton*>())
            QVERIFY(button->mapTo(dialog, QPoint(0, button->height())).y() <= dialog->height());
    }

    void answer_runs_callback_then_closes_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("expected");
        QTest::newRow("OK") << QStringLiteral("ok_button") << QStringLiteral("close");
        QTest::newRow("Yes") << QStringLiteral("yes_button") << QStringLiteral("yes");
        QTest::newRow("No") << QStringLiteral("no_button") << QStringLiteral("no");
    }
    void answer_runs_callback_then_closes()
    {
        // This local name hides the button() helper, which is why the click below looks the button
        // up with findChild().
        QFETCH(QString, button);
        QFETCH(QString, expected);
        QWidget master;
        QStringList calls;
        QPointer<QDialog> dialog;
        // Each callback checks that its dialog is still open, holding the
        // grab, when it runs.
        const auto record = [&](const QString& name) {
            // `name` is copied because record() has returned by the time the callback runs, while
            // `calls` is shared by reference so the test can read it. A dialog that let go of the
            // grab before calling back would record "yes+gone" instead of "yes+open".
            return [&calls, name] {
                calls << name + QLatin1String(quillow::InputGrab::holder() ? "+open" : "+gone");
            };
        };
        if (button == QLatin1String("ok_button"))
            dialog = new CustomMessageBox(&master, QStringLiteral("T"), QStringLiteral("M"),
                                          record(QStringLiteral("close")));
        else
            dialog = new CustomQuestionBox(&master, QStringLiteral("T"), QStringLiteral("M"),
                                           record(QStringLiteral("yes")), record(QStringLiteral("no")));
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
        // Compared straight after the click with no event loop in between, so the callback has to
        // run within the click itself. The full list is compared, so a second call or the other
        // answer's callback would fail too.
        QCOMPARE(calls, QStringList{expected + QStringLiteral("+open")});
        // Deletion may come later than the click, so this keeps running the event loop until the
        // pointer is null or the wait times out.
        QTRY_VERIFY(dialog.isNull());
    }

    void buttons_without_callbacks_only_close_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("OK") << QStringLiteral("ok_button");
        QTest::newRow("Yes") << QStringLiteral("yes_button");
        QTest::newRow("No") << QStringLiteral("no_button");
    }
    // The callbacks are left at their defaults, so a press has to cope with having nothing to call
    // and still close and delete the dialog.
    void buttons_without_callbacks_only_close()
    {
        QFETCH(QString, button);
        QWidget master;
        QPointer<QDialog> dialog = button == QLatin1String("ok_button")
                                       ? static_cast<QDialog*>(new CustomMessageBox(&master))
                                       : static_cast<QDialog*>(new CustomQuestionBox(&master));
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
        QTRY_VERIFY(dialog.isNull());
    }

    void frame_close_calls_nothing()
    {
        QWidget master;
        // One counter serves all three callbacks, so whichever of them ran would show.
        int calls = 0;
        QPointer<CustomQuestionBox> question = new CustomQuestionBox(
            &master, QStringLiteral("T"), QStringLiteral("M"), [&] { ++calls; }, [&] { ++calls; });
        QPointer<CustomMessageBox> notice =
            new CustomMessageBox(&master, QStringLiteral("T"), QStringLiteral("M"), [&] { ++calls; });
        question->close();
        notice->close();
        QTRY_VERIFY(question.isNull() && notice.isNull());
        // Checked after both dialogs are gone, so a callback made while they are destroyed would
        // count as well.
        QCOMPARE(calls, 0);
    }

    void no_key_is_bound_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    // A plain QDialog closes on Escape and can press a button on Return or Enter. The dialogs here
    // have to do neither, even when the key goes straight to the Yes button.
    void no_key_is_bound()
    {
        QFETCH(int, key);
        QWidget master;
        int calls = 0;
        QPointer<CustomQuestionBox> question = new CustomQuestionBox(
            &master, QStringLiteral("T"), QStringLiteral("M"), [&] { ++calls; }, [&] { ++calls; });
        QTest::keyClick(question.data(), static_cast<Qt::Key>(key));
        // Space on a button the user moved to is a deliberate press.
        if (key != Qt::Key_Space)
            QTest::keyClick(button(question, "yes_button"), static_cast<Qt::Key>(key));
        QApplication::processEvents();
        QVERIFY(!question.isNull());
        // A dialog that was closed but not yet deleted would pass the pointer check above, so
        // visibility is tested too.
        QVERIFY(question->isVisible());
        QCOMPARE(calls, 0);
    }

    // A fresh dialog has the keyboard focus but no button has it, so no key
    // pressed by chance answers it. Tab reaches the first button, which a
    // focus ring marks, and Space then presses it on purpose.
    void fresh_dialog_answers_no_key_data()
    {
        QTest::addColumn<bool>("question");
        QTest::addColumn<int>("key");
        // Two kinds of dialog with four keys each give eight rows, named like "question Space".
        for (bool question : {false, true}) {
            const char* kind = question ? "question" : "notice";
            QTest::addRow("%s Space", kind) << question << int(Qt::Key_Space);
            QTest::addRow("%s Return", kind) << question << int(Qt::Key_Return);
            QTest::addRow("%s Escape", kind) << question << int(Qt::Key_Escape);
            QTest::addRow("%s y", kind) << question << int(Qt::Key_Y);
        }
    }
    void fresh_dialog_answers_no_key()
    {
        QFETCH(bool, question);
        QFETCH(int, key);
        QWidget master;
        master.show();
        QStringList calls;
        QPointer<QDialog> dialog;
        if (question)
            dialog = new CustomQuestionBox(
                &master, QStringLiteral("T"), QStringLiteral("M"), [&] { calls << QStringLiteral("yes"); },
                [&] { calls << QStringLiteral("no"); });
        else
            dialog = new CustomMessageBox(&master, QStringLiteral("T"), QStringLiteral("M"),
                                          [&] { calls << QStringLiteral("ok"); });
        // There is no focus widget to ask for until the window is active, so the checks below
        // depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(dialog.data()));
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused != nullptr);
        QCOMPARE(focused->window(), dialog.data());
        // Focus lies inside the dialog but not on a push button, which is why Space has nothing to
        // press yet.
        QVERIFY(!qobject_cast<QPushButton*>(focused));

        // Sent to the focused widget, as a real key press would be, so the key can also travel
        // from there up to the dialog if the widget ignores it.
        QTest::keyClick(focused, static_cast<Qt::Key>(key));
        QApplication::processEvents();
        QVERIFY(!dialog.isNull());
        QVERIFY(dialog->isVisible());
        QCOMPARE(calls, QStringList());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* first = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QVERIFY(first != nullptr);
        // In a question, Yes comes before No in the tab order.
        QCOMPARE(first->objectName(), QString::fromLatin1(question ? "yes_button" : "ok_button"));
        // A property that was never set reads as false, so this fails unless the button has been
        // marked for the focus ring.
        QVERIFY(first->property(quillow::FocusRing::PROPERTY).toBool());
        QTest::keyClick(first, Qt::Key_Space);
        QCOMPARE(calls, QStringList{QString::fromLatin1(question ? "yes" : "ok")});
        QTRY_VERIFY(dialog.isNull());
    }

    // A link line opens on a press of the left mouse button, and from the
    // keyboard: Tab reaches it (a click gives it no focus), Space or Enter
    // opens it. Screen readers know it as a link they can press.
    void link_label_opens_by_mouse_and_keyboard()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* before = new QPushButton(QStringLiteral("before"), &window);
        // Counts the openings. The expected values rise by one per accepted input, so a double
        // opening shows at once.
        int opened = 0;
        auto* link = new quillow::LinkLabel(
            QStringLiteral("View Source on GitHub"), [&] { ++opened; }, &window);
        layout->addWidget(before);
        layout->addWidget(link);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Press without release: the link has to open on the press alone.
        QTest::mousePress(link, Qt::LeftButton);
        QCOMPARE(opened, 1);
        QVERIFY(!link->hasFocus());
        // Gives Tab a known starting point, with the link next in the tab order.
        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(link->hasFocus());
        QTest::keyClick(link, Qt::Key_Space);
        QCOMPARE(opened, 2);
        QTest::keyClick(link, Qt::Key_Return);
        QCOMPARE(opened, 3);
        // An ordinary letter must not open the link, so the count stays at 3.
        QTest::keyClick(link, Qt::Key_A);
        QCOMPARE(opened, 3);

        // Qt keeps and owns this interface, so the test does not delete it.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(link);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->role(), QAccessible::Link);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("View Source on GitHub"));
        QAccessibleActionInterface* actions = accessible->actionInterface();
        QVERIFY(actions != nullptr);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // The press a screen reader would ask for has to run the same callback as mouse and
        // keyboard, without any input event.
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(opened, 4);
    }

    // The restart question's answers destroy the window that opened it.
    void callback_destroying_parent_data()
    {
        QTest::addColumn<bool>("later");
        QTest::newRow("delete") << false;
        QTest::newRow("deleteLater") << true;
    }
    // The seam for code that asks: the next dialog answers by itself, once,
    // with callback and closing as a click would give; the one after waits.
    void next_answer_answers_the_next_dialog_once_data()
    {
        QTest::addColumn<bool>("question");
        // The answer travels through the table as an int and is cast back in the test, so the enum
        // needs no registration with Qt's type system.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("OK") << false << int(CustomDialog::Answer::ok) << QStringLiteral("ok");
        QTest::newRow("Yes") << true << int(CustomDialog::Answer::yes) << QStringLiteral("yes");
        QTest::newRow("No") << true << int(CustomDialog::Answer::no) << QStringLiteral("no");
        // A notice has no Yes button, so the empty expected text stands for "nothing is called and
        // the dialog stays open".
        QTest::newRow("Yes to a notice") << false << int(CustomDialog::Answer::yes) << QString();
    }
    void next_answer_answers_the_next_dialog_once()
    {
        QFETCH(bool, question);
        QFETCH(int, answer);
        QFETCH(QString, expected);
        QWidget master;
        QStringList calls;
        const auto make = [&] {
            return question
                       ? QPointer<QDialog>(new CustomQuestionBox(
                             &master, QStringLiteral("T"), QStringLiteral("M"),
                             [&] { calls << QStringLiteral("yes"); }, [&] { calls << QStringLiteral("no"); }))
                       : QPointer<QDialog>(new CustomMessageBox(&master, QStringLiteral("T"),
                                                                QStringLiteral("M"),
                                                                [&] { calls << QStringLiteral("ok"); }));
        };
        // Has to be set before the dialog is made, since it applies to the next one created.
        CustomDialog::set_next_answer(static_cast<CustomDialog::Answer>(answer));
        const QPointer<QDialog> first = make();
        QVERIFY(first->isVisible());
        // The answer must not arrive during construction: the caller first gets its pointer to a
        // visible dialog, and the callback follows from the event loop.
        QCOMPARE(calls, QStringList());
        // Made before the event loop has run, so the first dialog's answer is still pending. An
        // answer that stayed set would close this one as well.
        const QPointer<QDialog> second = make();
        if (expected.isEmpty()) {
            // Nothing is expected to happen, so there is no condition to wait for. A fixed pause
            // gives a wrong answer time to show.
            QTest::qWait(50);
            QVERIFY(first);
            QCOMPARE(calls, QStringList());
        } else {
            QTRY_VERIFY(first.isNull());
            QCOMPARE(calls, QStringList{expected});
        }
        // The same pause for the second dialog, which has to be left open in all rows.
        QTest::qWait(50);
        QVERIFY(second);
        QVERIFY(second->isVisible());
    }

    void callback_destroying_parent()
    {
        QFETCH(bool, later);
        // Created on the heap because the callback deletes it; a parent on the stack would be
        // destroyed twice.
        QPointer<QWidget> parent = new QWidget;
        parent->show();
        // The dialog is a child of `parent`, so a direct delete destroys it, along with the
        // clicked button, while the click is still being handled. After its callback returns, the
        // dialog must not touch its own members without checking that it still exists.
        QPointer<CustomQuestionBox> question =
            new CustomQuestionBox(parent, QStringLiteral("T"), QStringLiteral("M"), [&] {
                if (later)
                    parent->deleteLater();
                else
                    delete parent.data();
            });
        QTest::mouseClick(button(question, "yes_button"), Qt::LeftButton);
        // With a direct delete this holds at once. With deleteLater() it needs the event loop,
        // which the retrying check runs.
        QTRY_VERIFY(parent.isNull());
        QTRY_VERIFY(question.isNull());
    }
};

// Supplies main() with an application object and runs the class. The include after it is needed
// because a class with Q_OBJECT defined in a source file gets its generated code that way.
QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
