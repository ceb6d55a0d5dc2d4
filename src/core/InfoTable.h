#pragma once

#include <QHash>
#include <QString>

// Application name to its fields; a missing name or field reads as empty text.
using InfoRecord = QHash<QString, QString>;
using InfoTable = QHash<QString, InfoRecord>;
