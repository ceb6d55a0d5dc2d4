#pragma once

#include "Identity.h"

#include <QString>

// The seven INFO lines that open every run's log, right after its header; the first names the program.
void logStartBanner(const QString &program = QLatin1String(Identity::NAME));
