// Runs the program's windows with an update check under way and closes the
// main window; the About window's test times how long the process lives on.
// Arguments: the version document's address, the test authority's PEM file.
#include <QApplication>
#include <QSslCertificate>
#include <QTimer>

#include <cstdio>

#include "app/main_window.h"
#include "windows/about_window.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    quillow::update_endpoint() = {QString::fromLocal8Bit(argv[1]), QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2]))};

    quillow::FileSorterApp window;
    window.show();
    window.open_about_window();
    window.check_for_updates();
    QTimer::singleShot(300, &window, [&window] {
        std::puts("closing");
        std::fflush(stdout);
        window.close();
    });
    return app.exec();
}
