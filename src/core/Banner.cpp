/*
 * Logs the program's identity, build and platform, one line each. Debug::init() has to run first
 * for them to reach the log file, where level 2 is the last one written.
 */
#include "Banner.h"

#include "Debug.h"
#include "Identity.h"
#include "System.h"

#include <QSysInfo>

void logStartBanner(const QString &program)
{
    Debug(2) << program << " START";
    Debug(2) << "Author: " << Identity::authorName();
    Debug(2) << "Mail: " << Identity::MAIL;
    Debug(2) << "Version: " << Identity::VERSION << " (Build on " << Identity::buildDate() << ")";
    Debug(2) << "Based on Qt " << Identity::QT_BUILD_VERSION;
    Debug(2) << "CPU Architecture: " << System::cpuArchitecture();
    Debug(2) << "OS: " << QSysInfo::prettyProductName();
}
