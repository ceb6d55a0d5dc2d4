#include "SkipStore.h"

#include "Debug.h"
#include "Profiler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

SkipStore::SkipStore(const QString &filePath, const Profiler *profiler)
    : m_filePath(filePath)
    , m_profiler(profiler)
{
    load();
}

QString SkipStore::filePath() const
{
    return m_filePath;
}

QString SkipStore::skippedVersion(const QString &name) const
{
    return m_skipped.value(name);
}

bool SkipStore::isSkipped(const QString &name, const QString &catalogueVersion) const
{
    const auto it = m_skipped.constFind(name);
    return it != m_skipped.cend() && m_profiler->versionCompare(catalogueVersion, *it) <= 0;
}

bool SkipStore::skip(const QString &name, const QString &version)
{
    m_skipped.insert(name, version);
    Debug(2) << "Skips - Skipping '" << name << "' " << version;
    return save();
}

bool SkipStore::stopSkipping(const QString &name)
{
    if (!m_skipped.remove(name))
        return true;
    Debug(2) << "Skips - No longer skipping '" << name << "'";
    return save();
}

bool SkipStore::dropOutdated(const QString &name, const QString &catalogueVersion)
{
    const auto it = m_skipped.constFind(name);
    if (it == m_skipped.cend() || m_profiler->versionCompare(catalogueVersion, *it) <= 0)
        return false;
    Debug(2) << "Skips - '" << name << "' " << catalogueVersion << " is newer than the skipped "
             << *it;
    m_skipped.remove(name);
    save();
    return true;
}

void SkipStore::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        Debug(0) << "Skips - Cannot read file " << m_filePath << ": " << file.errorString();
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError) {
        setAside(error.errorString());
        return;
    }
    if (!document.isObject()) {
        setAside(QStringLiteral("not an object"));
        return;
    }
    QMap<QString, QString> skipped;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            setAside(QStringLiteral("the version of '") + it.key()
                     + QStringLiteral("' is not a text"));
            return;
        }
        skipped.insert(it.key(), it.value().toString());
    }
    m_skipped.swap(skipped);
}

void SkipStore::setAside(const QString &reason)
{
    // Kept under a name of its own, so that the user's skips can still be read out of it.
    const QFileInfo info(m_filePath);
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName()
                         + QStringLiteral(".damaged-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString aside = stem + QLatin1Char('.') + info.suffix();
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n) + QLatin1Char('.') + info.suffix();
    if (!QFile::rename(m_filePath, aside)) {
        Debug(0) << "Skips - Cannot set the damaged file aside (" << reason << "): " << m_filePath;
        return;
    }
    Debug(1) << "Skips - Damaged file (" << reason << ") set aside as: " << aside;
}

bool SkipStore::save() const
{
    QJsonObject object;
    for (auto it = m_skipped.cbegin(); it != m_skipped.cend(); ++it)
        object.insert(it.key(), it.value());

    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        Debug(0) << "Skips - Saving failed: " << file.errorString();
        return false;
    }
    file.write(QJsonDocument(object).toJson());
    if (!file.commit()) {
        Debug(0) << "Skips - Saving failed: " << file.errorString();
        return false;
    }
    return true;
}
