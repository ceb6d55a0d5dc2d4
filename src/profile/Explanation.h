#pragma once

#include <QString>
#include <QStringList>

class Profiler;

// Why the verdict for one catalogue entry is what it is, for a person to read.
class Explanation
{
public:
    Explanation() = delete;

    // One text per line. The first two stand alone: the verdict, then the installed copy it rests
    // on. Then the catalogue line, the names the matching weighed and its rule, where the installed
    // version was read, and the comparison component by component. A skipped version (given only
    // while the skip holds) adds a last line.
    static QStringList lines(Profiler &profiler, const QString &name, const QString &skippedVersion = {});
};
