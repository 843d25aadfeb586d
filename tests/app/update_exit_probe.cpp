// Runs the program's windows with an update check under way and closes the
// main window; the window wiring test times how long the process lives on.
// Arguments: the version document's address, the test authority's PEM file,
// and optionally the milliseconds before closing (300) and the check's
// time-out in milliseconds (the program's own).
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QSslCertificate>
#include <QTimer>

#include "app/main_window.h"
#include "app/program_end.h"
#include "update/update_check.h"
#include "windows/about_window.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 3 || argc > 5)
        return 2;
    const int close_after_ms = argc >= 4 ? std::atoi(argv[3]) : 300;
    quillow::update::set_update_endpoint(quillow::update::Endpoint{
        .version_url = QString::fromLocal8Bit(argv[1]),
        .ca_certificates = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])),
        .timeout_ms = argc == 5 ? std::atoi(argv[4]) : quillow::update::CHECK_TIMEOUT_MS});

    int code = 0;
    {
        quillow::FileSorterApp window;
        window.show();
        window.open_about_window();
        window.check_for_updates();
        QTimer::singleShot(close_after_ms, &window, [&window] {
            std::puts("closing");
            std::fflush(stdout);
            window.close();
        });
        code = QApplication::exec();
    }
    return quillow::end_program(code);
}
