/*
 * Holds an XML settings file in memory as nested maps and writes it back whole. The public
 * constructor makes sure the file exists, copying the default if needed, then loads and migrates
 * it; readOnly() loads and migrates without touching the disk. Getters and setters work on m_data
 * alone, so a changed value reaches the file only through save(). m_readOnly is what save(),
 * restoreDefault() and the migration check before they write.
 */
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
    // Without a file the store stays empty and m_filePath unset, and save() refuses an empty path.
    if (!checkFile())
        return;
    m_filePath = m_folder + m_fileName;
    load(m_filePath);
    migrateLegacyValues();
}

ConfigManager ConfigManager::readOnly(const QString &path, const QString &defaultFile)
{
    ConfigManager config;
    // Set before migrateLegacyValues() runs, which would otherwise save the migrated address to
    // the file.
    config.m_readOnly = true;
    config.m_filePath = path;
    const QFileInfo info(path);
    config.m_fileName = info.fileName();
    // absolutePath() ends without a slash, and the folder and file name are joined by plain
    // concatenation elsewhere.
    config.m_folder = info.absolutePath() + QLatin1Char('/');
    config.m_defaultFile = defaultFile;
    Debug(2) << "Current config file: " << info.absoluteFilePath();

    // A missing file with no default is still passed to load(), so that loadError() says why
    // nothing was read.
    if (info.exists() || defaultFile.isEmpty()) {
        config.load(path);
    } else {
        Debug(2) << "ConfigManager - No config file, using the defaults without writing one";
        config.load(defaultFile);
    }
    config.migrateLegacyValues();
    return config;
}

// True when the file is there at the end. An existing file is left untouched; restoreDefault()
// relies on this and removes the file first.
bool ConfigManager::checkFile()
{
    const QString target = m_folder + m_fileName;
    Debug(2) << "Current config file: " << QFileInfo(target).absoluteFilePath();

    if (QFile::exists(target))
        return true;
    // QFile::copy() does not create missing folders, so the folder comes first.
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

// Adds to m_data rather than replacing it: a section in the file overwrites the one of the same
// name, others stay, so callers wanting only the file's content call clear() first. False means
// the file could not be opened. After an XML error the result is true, the sections closed before
// the error are kept, and m_loadError is set.
bool ConfigManager::load(const QString &path)
{
    Debug(2) << "Loading configuration...";

    m_loadError.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Debug(0) << "Cannot read file " << file.errorString();
        m_loadError = file.errorString();
        return false;
    }

    QXmlStreamReader reader(&file);
    QString section;
    QMap<QString, QString> pending;
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The wrapper element is not a section. Its closing tag is ignored too, because
            // section is empty by then.
            if (reader.name() == QLatin1String("root"))
                continue;
            if (section.isEmpty()) {
                section = reader.name().toString();
            } else {
                const QString key = reader.name().toString();
                // Reads through the key's closing tag, so the next end element seen by the loop is
                // the section's own. A repeated key keeps its last value, and an element nested
                // inside a key is an XML error.
                pending.insert(key, reader.readElementText());
            }
        } else if (token == QXmlStreamReader::EndElement && !section.isEmpty()) {
            m_data.insert(section, pending);
            section.clear();
            pending.clear();
        }
    }

    if (reader.hasError()) {
        Debug(0) << "XML error: " << reader.errorString();
        m_loadError = QStringLiteral("XML error at line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
    }
    file.close();
    return true;
}

void ConfigManager::migrateLegacyValues()
{
    // A file written before the catalogue could be signed lacks the key's setting; it is not
    // signed, and Preferences can set a key that the next save writes.
    const auto web = m_data.find(QStringLiteral("webconfig"));
    if (web != m_data.end() && !web->contains(QStringLiteral("publicKey")))
        web->insert(QStringLiteral("publicKey"), QString());

    // Only an exact match is replaced, so an address the user chose stays. A missing key reads as
    // empty and also stops here, which means an added publicKey alone does not cause a save.
    if (getParameter(QStringLiteral("webconfig"), QStringLiteral("baseURL"))
        != QLatin1String(Identity::LEGACY_BASE_URL))
        return;
    setParameter(QStringLiteral("webconfig"), QStringLiteral("baseURL"),
                 QLatin1String(Identity::DEFAULT_BASE_URL));
    if (m_readOnly) {
        Debug(2) << "ConfigManager - Migrated legacy config value(s) for this run, the file is left as it is";
        return;
    }
    Debug(2) << "ConfigManager - Migrated legacy config value(s), saving...";
    save();
}

// A missing section or key reads as an empty string, the same as a value stored empty.
QString ConfigManager::getParameter(const QString &section, const QString &key) const
{
    return m_data.value(section).value(key);
}

QMap<QString, QString> ConfigManager::getParameters(const QString &section) const
{
    return m_data.value(section);
}

// Changes only a key that already exists; on false the old value is untouched.
bool ConfigManager::setParameter(const QString &section, const QString &key, const QString &value)
{
    const auto sectionIt = m_data.find(section);
    if (sectionIt == m_data.end())
        return false;
    const auto keyIt = sectionIt->find(key);
    if (keyIt == sectionIt->end())
        return false;
    // Written out, such a character would make the whole file unreadable on the next start.
    if (unstorableAt(value) >= 0) {
        Debug(1) << "ConfigManager - Refused a value for " << section << "/" << key
                 << ": it holds a character the file cannot store";
        return false;
    }
    *keyIt = value;
    return true;
}

qsizetype ConfigManager::unstorableAt(const QString &value)
{
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A character beyond U+FFFF takes two units: U+1F600 is D83D followed by DE00, and both
        // are skipped together. A D83D standing alone falls through to the range test and its
        // index is returned.
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        const char16_t u = c.unicode();
        // Tab, line feed and carriage return are the only control characters below 0x20 that pass:
        // "ab" followed by U+0001 returns 2.
        const bool storable = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF)
                              || (u >= 0xE000 && u <= 0xFFFD);
        if (!storable)
            return i;
    }
    return -1;
}

// A missing file does not count as protected, so save() may create it.
bool ConfigManager::isWriteProtected(const QString &path)
{
    // Checked on the bits themselves: an access check lets root through.
    return QFileInfo::exists(path) && !(QFile::permissions(path) & QFileDevice::WriteOwner);
}

void ConfigManager::addParameter(const QString &section, const QString &key, const QString &value)
{
    m_data[section][key] = value;
}

bool ConfigManager::save()
{
    Debug(2) << "Saving...";

    // Written beside the old file and renamed over it, so a crash or a full disk never
    // leaves a truncated config.xml.
    QSaveFile file(m_filePath);
    // The tests run left to right, so a refused save never opens a file for writing.
    bool ok = !m_readOnly && !m_filePath.isEmpty() && !isWriteProtected(m_filePath)
              && file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (ok) {
        QTextStream stream(&file);
        stream.setEncoding(QStringConverter::Utf8);
        stream << data2XML();
        // The stream buffers its text; it must reach the file before the status is checked and
        // commit() renames it into place. Without a commit the old file stays as it was.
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
    // One pass over the original characters, so the ampersand that begins an inserted entity is
    // not escaped again. Quotes can stay because values are written as element text, not as
    // attributes.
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

// Rebuilds the document from m_data, so comments or other extras in the loaded file do not survive
// a save. Section and key names are written unescaped and must be valid XML element names.
QString ConfigManager::data2XML() const
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n");
    for (auto section = m_data.cbegin(); section != m_data.cend(); ++section) {
        xml += QStringLiteral("\t<%1>\n").arg(section.key());
        // Both texts go to a single arg() call, which replaces in one pass: a value that itself
        // contains "%1" is written unchanged.
        for (auto key = section->cbegin(); key != section->cend(); ++key)
            xml += QStringLiteral("\t\t<%1>%2</%1>\n").arg(key.key(), escapeXml(key.value()));
        xml += QStringLiteral("\t</%1>\n").arg(section.key());
    }
    xml += QStringLiteral("</root>");
    return xml;
}

bool ConfigManager::restoreDefault()
{
    if (m_readOnly)
        return false;
    const QString path = m_folder + m_fileName;
    // The user's protection holds for a reset as it does for a save.
    if (isWriteProtected(path)) {
        Debug(0) << "Restoring default failed";
        return false;
    }
    // Read before the file is removed, since checkFile() gives the new copy permissions of its
    // own.
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    if (!QFile::remove(path))
        return false;
    if (!checkFile())
        return false;
    // The copy stands for the user's file: it keeps the permissions the user gave that one.
    QFile::setPermissions(path, permissions);
    // Needed because load() would keep sections that the default file lacks.
    clear();
    load(path);
    return true;
}

void ConfigManager::clear()
{
    m_data.clear();
}

// Drops unsaved changes. If the file cannot be opened, the store is left empty and the result is
// false.
bool ConfigManager::reloadFromDisk()
{
    clear();
    return load(m_filePath);
}

QString ConfigManager::loadError() const
{
    return m_loadError;
}

QString ConfigManager::filePath() const
{
    return m_filePath;
}

// Values pass through Redact::address() on their way out, because level 2 lines also go to the log
// file.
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
