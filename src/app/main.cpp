#include <QApplication>

#include "app/main_window.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    quillow::FileSorterApp window;
    window.show();
    return app.exec();
}
