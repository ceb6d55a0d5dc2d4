/*
 * Creates the Qt application that event loops need, then returns CommandLine's exit code.
 */
#include "CommandLine.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return CommandLine(app.arguments()).exec();
}
