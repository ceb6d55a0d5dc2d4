// Starts the log as the program does, writes one line of each level and prints the log's path.
#include "Banner.h"
#include "Debug.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    Debug::init();
    logStartBanner();
    Debug(0) << "probe error line";
    Debug(3) << "probe debug line";

    QTextStream(stdout) << Debug::logFilePath() << '\n';
    return 0;
}
