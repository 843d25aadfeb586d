#include <QtTest>

#include "app/main_window.h"

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void title_and_size()
    {
        quillow::FileSorterApp app;
        QCOMPARE(app.windowTitle(), QStringLiteral("Quillow"));
        QCOMPARE(app.minimumSize(), QSize(800, 700));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
