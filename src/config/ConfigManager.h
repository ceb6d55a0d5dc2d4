#pragma once

#include <QMap>
#include <QString>

// The settings of config.xml: section -> key -> value, kept in name order.
class ConfigManager
{
public:
    ConfigManager(const QString &fileName, const QString &defaultFile);
    // A store that never writes, creates or resets a file: path as it is, or, when path does not
    // exist and defaultFile is given, defaultFile's values. A legacy value is migrated in memory.
    static ConfigManager readOnly(const QString &path, const QString &defaultFile = {});

    bool checkFile();
    bool load(const QString &path);
    void migrateLegacyValues();

    QString getParameter(const QString &section, const QString &key) const;
    QMap<QString, QString> getParameters(const QString &section) const;
    bool setParameter(const QString &section, const QString &key, const QString &value);
    // Like setParameter, but creates the section and key that a file written before the setting
    // existed lacks.
    void addParameter(const QString &section, const QString &key, const QString &value);

    bool save();
    QString data2XML() const;
    bool restoreDefault();
    void clear();
    bool reloadFromDisk();
    QString filePath() const;
    void print() const;
    // Why the last load failed or stopped at an XML error; empty after a clean load.
    QString loadError() const;

    // Where the first character that an XML 1.0 file cannot hold stands in value, or -1.
    static qsizetype unstorableAt(const QString &value);

private:
    ConfigManager() = default;

    // The file exists and its owner may not write it: the user protected it.
    static bool isWriteProtected(const QString &path);
    static QString escapeXml(const QString &value);

    QString m_filePath;
    QString m_fileName;
    QString m_defaultFile;
    QString m_folder;
    QMap<QString, QMap<QString, QString>> m_data;
    QString m_loadError;
    bool m_readOnly = false;
};
