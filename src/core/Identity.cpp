#include "Identity.h"

#include <QStandardPaths>

namespace Identity {

QString buildDate()
{
    // __DATE__ pads a one-digit day with a space: "Dec  8 2026".
    return QString::fromLatin1(__DATE__).simplified();
}

QString authorName()
{
    return QString::fromLatin1(AUTHOR).replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString programFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation)
           + QStringLiteral("/Library/") + QLatin1String(NAME) + QLatin1Char('/');
}

} // namespace Identity
