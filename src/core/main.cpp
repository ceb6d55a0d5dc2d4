#include "Banner.h"
#include "Debug.h"
#include "MainWindow.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    Debug::init();
    logStartBanner();

    auto window = std::make_unique<MainWindow>();
    window->show();
    window->action_loadAll();

    const int result = app.exec();
    // The window goes before the application object it needs.
    window.reset();
    return result;
}
