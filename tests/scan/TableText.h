#pragma once

#include "InfoTable.h"

#include <QStringList>

// A table as sorted lines "Name: Field=value, Field=value" (fields sorted), for readable comparisons.
inline QStringList tableText(const InfoTable &table)
{
    QStringList lines;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        QStringList fields;
        for (auto field = it->cbegin(); field != it->cend(); ++field)
            fields.append(field.key() + QLatin1Char('=') + field.value());
        fields.sort();
        lines.append(it.key() + QStringLiteral(": ") + fields.join(QStringLiteral(", ")));
    }
    lines.sort();
    return lines;
}
