#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "widgets/appearance.h"
#include "widgets/dialogs.h"

using quillow::CustomMessageBox;
using quillow::CustomQuestionBox;

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { quillow::Appearance::instance().set_appearance_mode(QStringLiteral("Light")); }
    void cleanup() { quillow::set_screen_geometry_provider({}); }

    void geometry_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("question");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("notice 800x600") << QSize(800, 600) << false << QRect(225, 225, 350, 150);
        QTest::newRow("notice 801x601") << QSize(801, 601) << false << QRect(225, 225, 350, 150);
        QTest::newRow("question 800x600") << QSize(800, 600) << true << QRect(200, 215, 400, 170);
        QTest::newRow("question 801x601") << QSize(801, 601) << true << QRect(200, 215, 400, 170);
        QTest::newRow("notice 1920x1080") << QSize(1920, 1080) << false << QRect(785, 465, 350, 150);
    }
    void geometry()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, question);
        QFETCH(QRect, expected);
        quillow::set_screen_geometry_provider(
            [screen](const QWidget*) { return QRect(QPoint(0, 0), screen); });
        QWidget master;
        master.move(600, 400);
        master.show();
        QDialog* dialog = question ? static_cast<QDialog*>(new CustomQuestionBox(&master))
                                   : static_cast<QDialog*>(new CustomMessageBox(&master));
        QCOMPARE(dialog->pos(), expected.topLeft());
        QCOMPARE(dialog->size(), expected.size());
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->parentWidget(), &master);
    }

    void texts_and_defaults()
    {
        QWidget master;
        auto* notice = new CustomMessageBox(&master);
        QCOMPARE(notice->windowTitle(), QStringLiteral("MessageBox"));
        QCOMPARE(notice->findChild<QLabel*>(QStringLiteral("message_label"))->text(),
                 QStringLiteral("Message"));
        QCOMPARE(notice->ok_button->text(), QStringLiteral("OK"));
        auto* question = new CustomQuestionBox(&master);
        QCOMPARE(question->windowTitle(), QStringLiteral("Question"));
        QCOMPARE(question->yes_button->text(), QStringLiteral("Yes"));
        QCOMPARE(question->no_button->text(), QStringLiteral("No"));
    }

    // A long message wraps inside the dialog, which keeps its size, and is
    // shown as plain text (a path may hold anything).
    void long_message_keeps_size()
    {
        QWidget master;
        const QString message =
            QStringLiteral("<b>not bold</b> ") + QString(40, QLatin1Char('w')).repeated(6);
        auto* notice = new CustomMessageBox(&master, QStringLiteral("Error"), message);
        QApplication::processEvents();
        QCOMPARE(notice->size(), QSize(350, 150));
        auto* label = notice->findChild<QLabel*>(QStringLiteral("message_label"));
        QVERIFY(label->wordWrap());
        QVERIFY(label->width() <= 350);
        QCOMPARE(label->textFormat(), Qt::PlainText);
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
        QFETCH(QString, button);
        QFETCH(QString, expected);
        QWidget master;
        QStringList calls;
        QPointer<QDialog> dialog;
        // Each callback checks that its dialog is still open, holding the
        // grab, when it runs.
        const auto record = [&](const QString& name) {
            return
                [&calls, name] { calls << name + (QApplication::activeModalWidget() ? "+open" : "+gone"); };
        };
        if (button == QLatin1String("ok_button"))
            dialog = new CustomMessageBox(&master, "T", "M", record("close"));
        else
            dialog = new CustomQuestionBox(&master, "T", "M", record("yes"), record("no"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(calls, QStringList{expected + "+open"});
        QTRY_VERIFY(dialog.isNull());
    }

    void buttons_without_callbacks_only_close_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("OK") << QStringLiteral("ok_button");
        QTest::newRow("Yes") << QStringLiteral("yes_button");
        QTest::newRow("No") << QStringLiteral("no_button");
    }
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
        int calls = 0;
        QPointer<CustomQuestionBox> question = new CustomQuestionBox(
            &master, "T", "M", [&] { ++calls; }, [&] { ++calls; });
        QPointer<CustomMessageBox> notice = new CustomMessageBox(&master, "T", "M", [&] { ++calls; });
        question->close();
        notice->close();
        QTRY_VERIFY(question.isNull() && notice.isNull());
        QCOMPARE(calls, 0);
    }

    void no_key_is_bound_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void no_key_is_bound()
    {
        QFETCH(int, key);
        QWidget master;
        int calls = 0;
        QPointer<CustomQuestionBox> question = new CustomQuestionBox(
            &master, "T", "M", [&] { ++calls; }, [&] { ++calls; });
        QTest::keyClick(question.data(), static_cast<Qt::Key>(key));
        QTest::keyClick(question->yes_button, static_cast<Qt::Key>(key));
        QApplication::processEvents();
        QVERIFY(!question.isNull());
        QVERIFY(question->isVisible());
        QCOMPARE(calls, 0);
    }

    // The restart question's answers destroy the window that opened it.
    void callback_destroying_parent_data()
    {
        QTest::addColumn<bool>("later");
        QTest::newRow("delete") << false;
        QTest::newRow("deleteLater") << true;
    }
    void callback_destroying_parent()
    {
        QFETCH(bool, later);
        QPointer<QWidget> parent = new QWidget;
        parent->show();
        QPointer<CustomQuestionBox> question = new CustomQuestionBox(parent, "T", "M", [&] {
            if (later)
                parent->deleteLater();
            else
                delete parent.data();
        });
        QTest::mouseClick(question->yes_button, Qt::LeftButton);
        QTRY_VERIFY(parent.isNull());
        QTRY_VERIFY(question.isNull());
    }
};

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
