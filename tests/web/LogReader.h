#pragma once

#include "TestHome.h"

#include <QStringList>

// The log's messages written since the last mark, each as "[LEVEL] text" (time stamp cut off).
class LogReader
{
public:
    explicit LogReader(const TestHome &home)
        : m_home(home)
    {
    }

    void mark() { m_start = m_home.logLines().size(); }

    QStringList messages() const
    {
        QStringList result;
        const QStringList lines = m_home.logLines().mid(m_start);
        for (const QString &line : lines)
            result.append(line.section(QLatin1Char(' '), 1));
        return result;
    }

    // The messages that begin with prefix, e.g. "[ERROR] ".
    QStringList messages(const QString &prefix) const { return messages().filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix))); }

private:
    const TestHome &m_home;
    qsizetype m_start = 0;
};
