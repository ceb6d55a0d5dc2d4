#include "ConfigManager.h"

#include "Debug.h"
#include "Identity.h"
#include "Redact.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <QXmlStreamReader>

ConfigManager::ConfigManager(const QString &fileName, const QString &defaultFile)
    : m_fileName(fileName)
    , m_defaultFile(defaultFile)
    , m_folder(Identity::programFolder())
{
    if (!checkFile())
        return;
    m_filePath = m_folder + m_fileName;
    load(m_filePath);
    migrateLegacyValues();
}

bool ConfigManager::checkFile()
{
    const QString target = m_folder + m_fileName;
    Debug(2) << "Current config file: " << QFileInfo(target).absoluteFilePath();

    if (QFile::exists(target))
        return true;
    if (!QDir().mkpath(m_folder))
        return false;
    if (m_defaultFile.isEmpty()) {
        Debug(1) << "Default config file is Unknown...";
        return false;
    }
    if (!QFile::copy(m_defaultFile, target)) {
        Debug(0) << "Failed to copy default config: " << m_defaultFile;
        return false;
    }
    // A copy of a compiled-in resource is read-only; the user's settings must stay savable.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return true;
}

bool ConfigManager::load(const QString &path)
{
    Debug(2) << "Loading configuration...";

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Debug(0) << "Cannot read file " << file.errorString();
        return false;
    }

    QXmlStreamReader reader(&file);
    QString section;
    QMap<QString, QString> pending;
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (reader.name() == QLatin1String("root"))
                continue;
            if (section.isEmpty()) {
                section = reader.name().toString();
            } else {
                const QString key = reader.name().toString();
                pending.insert(key, reader.readElementText());
            }
        } else if (token == QXmlStreamReader::EndElement && !section.isEmpty()) {
            m_data.insert(section, pending);
            section.clear();
            pending.clear();
        }
    }

    if (reader.hasError())
        Debug(0) << "XML error: " << reader.errorString();
    file.close();
    return true;
}

void ConfigManager::migrateLegacyValues()
{
    if (getParameter(QStringLiteral("webconfig"), QStringLiteral("baseURL"))
        != QLatin1String(Identity::LEGACY_BASE_URL))
        return;
    setParameter(QStringLiteral("webconfig"), QStringLiteral("baseURL"),
                 QLatin1String(Identity::DEFAULT_BASE_URL));
    Debug(2) << "ConfigManager - Migrated legacy config value(s), saving...";
    save();
}

QString ConfigManager::getParameter(const QString &section, const QString &key) const
{
    return m_data.value(section).value(key);
}

QMap<QString, QString> ConfigManager::getParameters(const QString &section) const
{
    return m_data.value(section);
}

bool ConfigManager::setParameter(const QString &section, const QString &key, const QString &value)
{
    const auto sectionIt = m_data.find(section);
    if (sectionIt == m_data.end())
        return false;
    const auto keyIt = sectionIt->find(key);
    if (keyIt == sectionIt->end())
        return false;
    *keyIt = value;
    return true;
}

bool ConfigManager::isWriteProtected(const QString &path)
{
    // Checked on the bits themselves: an access check lets root through.
    return QFileInfo::exists(path) && !(QFile::permissions(path) & QFileDevice::WriteOwner);
}

bool ConfigManager::save()
{
    Debug(2) << "Saving...";

    // Written beside the old file and renamed over it, so a crash or a full disk never
    // leaves a truncated config.xml.
    QSaveFile file(m_filePath);
    bool ok = !m_filePath.isEmpty() && !isWriteProtected(m_filePath)
              && file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (ok) {
        QTextStream stream(&file);
        stream.setEncoding(QStringConverter::Utf8);
        stream << data2XML();
        stream.flush();
        ok = stream.status() == QTextStream::Ok && file.commit();
    }
    if (!ok) {
        Debug(0) << "Saving failed";
        return false;
    }
    Debug(2) << "Saving OK";
    return true;
}

QString ConfigManager::escapeXml(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QLatin1String("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

QString ConfigManager::data2XML() const
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n");
    for (auto section = m_data.cbegin(); section != m_data.cend(); ++section) {
        xml += QStringLiteral("\t<%1>\n").arg(section.key());
        for (auto key = section->cbegin(); key != section->cend(); ++key)
            xml += QStringLiteral("\t\t<%1>%2</%1>\n").arg(key.key(), escapeXml(key.value()));
        xml += QStringLiteral("\t</%1>\n").arg(section.key());
    }
    xml += QStringLiteral("</root>");
    return xml;
}

bool ConfigManager::restoreDefault()
{
    if (!QFile::remove(m_folder + m_fileName))
        return false;
    if (!checkFile())
        return false;
    clear();
    load(m_folder + m_fileName);
    return true;
}

void ConfigManager::clear()
{
    m_data.clear();
}

bool ConfigManager::reloadFromDisk()
{
    clear();
    return load(m_filePath);
}

QString ConfigManager::filePath() const
{
    return m_filePath;
}

void ConfigManager::print() const
{
    QString text = QStringLiteral("Current configuration's content:");
    for (auto section = m_data.cbegin(); section != m_data.cend(); ++section) {
        text += QStringLiteral("\n\t%1:").arg(section.key());
        for (auto key = section->cbegin(); key != section->cend(); ++key)
            text += QStringLiteral("\n\t    \"%1\" => \"%2\"").arg(key.key(), Redact::address(key.value()));
    }
    Debug(2) << text;
}
