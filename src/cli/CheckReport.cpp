/*
 * Takes a snapshot of how the catalogue's entries compare with what is installed, then renders it.
 * The constructor asks the Profiler for everything at once, so its catalogue and its scan must
 * both be complete before it runs. From then on hasUpdates(), text() and json() read only the
 * stored entries, and the words state() returns drive both the filtering and the output.
 */
#include "CheckReport.h"

#include "Application.h"
#include "Printable.h"
#include "Profiler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// Shared by state(), which writes it, and by hasUpdates() and text(), which compare against it, so
// the exit code and the listed rows cannot drift apart.
const QString STATE_UPDATE = QStringLiteral("update");
const QString COLUMN_GAP = QStringLiteral("  ");

// An empty text is no value at all in JSON.
QJsonValue valueOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

CheckReport::CheckReport(Profiler &profiler, const QString &catalogueAddress, const QDateTime &checkedAt)
    : m_catalogueAddress(catalogueAddress)
    , m_checkedAt(checkedAt)
{
    // A name the catalogue lists twice answers from its later line both times: one entry is enough.
    QSet<QString> seen;
    for (const QString &name : profiler.getWebAppList()) {
        if (seen.contains(name))
            continue;
        seen.insert(name);
        const Application app(name, &profiler);
        const bool installed = app.isInstall();
        // The values are matched to Entry's fields by position and all are strings, so a swapped
        // pair would still compile. An empty installedName is how text() and json() later
        // recognise an entry that is not installed.
        m_entries.append({name, installed ? app.getRealName() : QString(),
                          installed ? app.getSysVersion() : QString(), app.getWebVersion(), state(app),
                          app.getFilename(), app.getReleaseDate(),
                          profiler.getWebValue(name, QStringLiteral("SHA256")).trimmed()});
    }
}

QString CheckReport::state(const Application &app)
{
    if (!app.isInstall())
        return QStringLiteral("not-installed");
    // -1 means the installed version is behind the catalogue's, 1 that it is ahead; any other
    // result counts as current.
    switch (app.versionsMatch()) {
    case -1:
        return STATE_UPDATE;
    case 1:
        return QStringLiteral("newer");
    default:
        return QStringLiteral("current");
    }
}

bool CheckReport::hasUpdates() const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [](const Entry &entry) { return entry.state == STATE_UPDATE; });
}

QString CheckReport::text(bool all) const
{
    QList<QStringList> rows;
    for (const Entry &entry : m_entries) {
        if (!all && entry.state != STATE_UPDATE)
            continue;
        // A dash means not installed, a question mark installed but with no version known.
        QString installed = entry.installedVersion;
        if (entry.installedName.isEmpty())
            installed = QStringLiteral("-");
        else if (installed.isEmpty())
            installed = QStringLiteral("?");
        // The catalogue's texts may hold control characters: each row stays one line.
        QStringList row{printable(entry.name), printable(installed), printable(entry.latestVersion)};
        if (all)
            row.append(entry.state);
        rows.append(row);
    }

    // Every column but the last is padded to its widest cell.
    QList<qsizetype> widths;
    for (const QStringList &row : std::as_const(rows)) {
        // Every row has the same number of cells, three or four with the state, so only the first
        // resize adds widths, which start at zero.
        widths.resize(row.size());
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[column] = qMax(widths.at(column), row.at(column).size());
    }
    QString text;
    for (const QStringList &row : std::as_const(rows)) {
        for (qsizetype column = 0; column < row.size(); ++column) {
            // With a widest name of 11 characters, a name of 3 gets 8 spaces and then the gap of
            // 2, so the next column starts after 13. The last cell stays bare to avoid trailing
            // spaces.
            if (column + 1 < row.size())
                text += row.at(column).leftJustified(widths.at(column)) + COLUMN_GAP;
            else
                text += row.at(column);
        }
        text += QLatin1Char('\n');
    }
    return text;
}

QByteArray CheckReport::json() const
{
    QJsonArray entries;
    for (const Entry &entry : m_entries) {
        // An installed application without a known version gives an empty string, one that is not
        // installed gives null, so a script can tell them apart.
        const bool installed = !entry.installedName.isEmpty();
        entries.append(QJsonObject{
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("installedName"), valueOrNull(entry.installedName)},
            {QStringLiteral("installedVersion"),
             installed ? QJsonValue(entry.installedVersion) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("latestVersion"), entry.latestVersion},
            {QStringLiteral("state"), entry.state},
            {QStringLiteral("fileName"), valueOrNull(entry.fileName)},
            {QStringLiteral("releaseDate"), valueOrNull(entry.releaseDate)},
            {QStringLiteral("sha256"), valueOrNull(entry.sha256)},
        });
    }
    // The time is converted to UTC first: 14:00 at two hours ahead is written as 12:00:00Z.
    const QJsonObject document{
        {QStringLiteral("schema"), SCHEMA},
        {QStringLiteral("catalogue"), m_catalogueAddress},
        {QStringLiteral("checkedAt"), m_checkedAt.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("entries"), entries},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}
