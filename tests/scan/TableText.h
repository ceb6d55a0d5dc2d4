#pragma once

#include "InfoTable.h"

#include <QStringList>

// A table as sorted lines "Name: Field=value, Field=value" (fields sorted), for readable comparisons.
inline QStringList tableText(const InfoTable &table)
{
    QStringList lines;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        QStringList fields;
        for (const QString &field : it->keys())
            fields.append(field + QLatin1Char('=') + it->value(field));
        fields.sort();
        lines.append(it.key() + QStringLiteral(": ") + fields.join(QStringLiteral(", ")));
    }
    lines.sort();
    return lines;
}
