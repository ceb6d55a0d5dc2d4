#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// One application's fields by name; a missing field reads as empty text. A scan keeps one per
// installed bundle, so it stays small: the location, the one field every engine gives, is held
// apart, and the others (only system_profiler gives them) sit in a short list. A one-entry hash
// would cost kilobytes a bundle.
class InfoRecord
{
public:
    static inline const QString LOCATION = QStringLiteral("Location");

    InfoRecord() = default;
    explicit InfoRecord(const QString &location)
        : m_location(location)
        , m_hasLocation(true)
    {
    }

    QString value(const QString &field) const
    {
        if (field == LOCATION)
            return m_location;
        for (const auto &entry : m_fields) {
            if (entry.first == field)
                return entry.second;
        }
        return {};
    }

    // A later value of a field replaces the earlier one.
    void insert(const QString &field, const QString &value)
    {
        if (field == LOCATION) {
            m_location = value;
            m_hasLocation = true;
            return;
        }
        for (auto &entry : m_fields) {
            if (entry.first == field) {
                entry.second = value;
                return;
            }
        }
        m_fields.append({field, value});
    }

    qsizetype size() const { return m_fields.size() + (m_hasLocation ? 1 : 0); }
    bool isEmpty() const { return size() == 0; }

    // The field names, the location first.
    QStringList keys() const
    {
        QStringList names;
        if (m_hasLocation)
            names.append(LOCATION);
        for (const auto &entry : m_fields)
            names.append(entry.first);
        return names;
    }

private:
    QString m_location;
    // A location given empty still counts as a field.
    bool m_hasLocation = false;
    QList<std::pair<QString, QString>> m_fields;
};

// Application name to its record; a missing name reads as an empty record.
using InfoTable = QHash<QString, InfoRecord>;
