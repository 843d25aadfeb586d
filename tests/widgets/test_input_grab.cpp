#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QtTest>

#include "support/wheel.h"
#include "widgets/input_grab.h"

using quillow::InputGrab;

namespace {

// A window with a control of each kind that input can change.
class Form : public QWidget {
public:
    explicit Form(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window) : QWidget(parent, flags)
    {
        auto* layout = new QVBoxLayout(this);
        button = new QPushButton(QStringLiteral("Press"), this);
        edit = new QLineEdit(this);
        slider = new QSlider(Qt::Horizontal, this);
        slider->setRange(0, 100);
        slider->setValue(50);
        layout->addWidget(button);
        layout->addWidget(edit);
        layout->addWidget(slider);
        connect(button, &QPushButton::clicked, this, [this] { ++clicks; });
        resize(200, 150);
    }

    QPushButton* button = nullptr;
    QLineEdit* edit = nullptr;
    QSlider* slider = nullptr;
    int clicks = 0;

    // Tells whether the window took the user's action.
    bool takes(const QString& action)
    {
        const int clicks_before = clicks;
        const QString text_before = edit->text();
        const int value_before = slider->value();
        if (action == QLatin1String("click")) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (action == QLatin1String("typing")) {
            edit->setFocus();
            QTest::keyClicks(edit, QStringLiteral("ab"));
        } else if (action == QLatin1String("wheel")) {
            quillow::test::turn_wheel_over(slider);
        } else if (action == QLatin1String("drag")) {
            // Text dragged over the entry, which would take it.
            QMimeData dragged;
            dragged.setText(QStringLiteral("dropped"));
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(edit, &enter);
            return enter.isAccepted();
        } else {
            qFatal("no action %s", qPrintable(action));
        }
        return clicks != clicks_before || edit->text() != text_before || slider->value() != value_before;
    }
};

// Counts the times a window is raised.
class RaiseCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ZOrderChange)
            ++count;
        return false;
    }
};

Form* open_grabbing(QWidget* parent)
{
    auto* window = new Form(parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    InputGrab::take(window);
    window->show();
    return window;
}

} // namespace

class TestInputGrab : public QObject {
    Q_OBJECT
private slots:
    // While a window holds the grab, the program's other windows take no
    // click, key, wheel or dragged data; the holder takes them all. Once it is
    // closed, the other windows take input again.
    void input_reaches_only_the_holder_data()
    {
        QTest::addColumn<QString>("action");
        for (const char* action : {"click", "typing", "wheel", "drag"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }
    void input_reaches_only_the_holder()
    {
        QFETCH(QString, action);
        Form main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QVERIFY(main.takes(action));
        QPointer<Form> secondary = open_grabbing(&main);
        QVERIFY(QTest::qWaitForWindowExposed(secondary.data()));
        QCOMPARE(InputGrab::holder(), secondary.data());
        // Left enabled, unlike a window blocked by Qt's modality.
        QVERIFY(main.isEnabled());
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        QVERIFY(!main.takes(action));
        QVERIFY(secondary->takes(action));
        QVERIFY(!main.takes(action));

        secondary->close();
        QTRY_VERIFY(secondary.isNull());
        QCOMPARE(InputGrab::holder(), nullptr);
        QVERIFY(main.takes(action));
    }

    // A window shown over the holder takes the grab over; when it closes the
    // grab goes back to the window below. Popups of the holder take input.
    void nested_grabs()
    {
        Form main;
        main.show();
        QPointer<Form> about = open_grabbing(&main);
        QPointer<Form> notice = open_grabbing(about);
        QVERIFY(QTest::qWaitForWindowExposed(notice.data()));
        QCOMPARE(InputGrab::holder(), notice.data());
        QVERIFY(!main.takes(QStringLiteral("click")));
        QVERIFY(!about->takes(QStringLiteral("click")));
        QVERIFY(notice->takes(QStringLiteral("click")));

        auto* popup = new Form(notice, Qt::Popup);
        popup->show();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QVERIFY(popup->takes(QStringLiteral("typing")));
        popup->close();

        // A popup of a blocked window, open when the grab began, keeps the
        // input until it closes, so that the user can close it.
        QPointer<Form> stray = new Form(&main, Qt::Popup);
        stray->setAttribute(Qt::WA_DeleteOnClose);
        stray->show();
        QVERIFY(QTest::qWaitForWindowExposed(stray.data()));
        QVERIFY(stray->takes(QStringLiteral("typing")));
        QTest::keyClick(stray->edit, Qt::Key_Escape);
        QTRY_VERIFY(stray.isNull());
        QVERIFY(!main.takes(QStringLiteral("click")));

        notice->close();
        QTRY_VERIFY(notice.isNull());
        QCOMPARE(InputGrab::holder(), about.data());
        QVERIFY(!main.takes(QStringLiteral("click")));
        QVERIFY(about->takes(QStringLiteral("click")));

        // Shown again, a window takes the grab again.
        about->hide();
        QCOMPARE(InputGrab::holder(), nullptr);
        QVERIFY(main.takes(QStringLiteral("click")));
        about->show();
        QCOMPARE(InputGrab::holder(), about.data());
        QVERIFY(!main.takes(QStringLiteral("click")));
    }

    // The window system's close request (a spontaneous close event) reaches
    // the main window whatever holds the grab; a blocked secondary window
    // refuses it, as Qt's modality did. The holder takes it, and the
    // program's own calls to close pass everywhere.
    void close_requests_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("by_window_system");
        QTest::addColumn<bool>("closes");
        QTest::newRow("main window, window system") << "main" << true << true;
        QTest::newRow("main window, program") << "main" << false << true;
        QTest::newRow("blocked secondary, window system") << "about" << true << false;
        QTest::newRow("blocked secondary, program") << "about" << false << true;
        QTest::newRow("holder, window system") << "notice" << true << true;
    }
    void close_requests()
    {
        QFETCH(QString, target);
        QFETCH(bool, by_window_system);
        QFETCH(bool, closes);
        Form main;
        main.show();
        Form* about = open_grabbing(&main);
        about->setObjectName(QStringLiteral("about"));
        Form* notice = open_grabbing(about);
        notice->setObjectName(QStringLiteral("notice"));
        QVERIFY(QTest::qWaitForWindowExposed(notice));
        QWidget* window = target == QLatin1String("main") ? &main : main.findChild<QWidget*>(target);
        QVERIFY(window != nullptr);

        // Sent as Qt hands on the window system's request (sendEvent would
        // take the mark of its origin off).
        QCloseEvent close;
        if (by_window_system)
            QSpontaneKeyEvent::setSpontaneous(&close);
        qApp->notify(window, &close);
        QCOMPARE(close.isAccepted(), closes);
    }

    // Turning to a blocked window, by activating it or by a click, brings
    // the holder forward: raised and active.
    void holder_comes_forward_data()
    {
        QTest::addColumn<bool>("click");
        QTest::newRow("activation") << false;
        QTest::newRow("click") << true;
    }
    void holder_comes_forward()
    {
        QFETCH(bool, click);
        Form main;
        main.show();
        QVERIFY(QTest::qWaitForWindowActive(&main));
        Form* secondary = open_grabbing(&main);
        QVERIFY(QTest::qWaitForWindowActive(secondary));
        RaiseCounter raised;
        secondary->installEventFilter(&raised);
        if (click)
            QTest::mouseClick(main.button, Qt::LeftButton);
        else
            main.activateWindow();
        QTRY_VERIFY(raised.count > 0);
        QTRY_COMPARE(QApplication::activeWindow(), secondary);
        QCOMPARE(main.clicks, 0);
    }
};

QTEST_MAIN(TestInputGrab)
#include "test_input_grab.moc"
