#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "app/main_window.h"
#include "app/run_channel.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    int code = 0;
    {
        quillow::FileSorterApp window;
        window.show();
        code = QApplication::exec();
    }
    // A sorting run still going must not keep the program alive, nor run
    // into the teardown of the process: end at once, as the user asked.
    if (quillow::RunChannel::runs_in_progress() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
