/*
 * Ties one catalogue name to the installed name Profiler::find() picked for it and forwards
 * questions about either to the profiler. Catalogue questions go by m_name, questions about the
 * installed copy by m_realName. The match is stored, so after a new scan update() has to run
 * before isInstall() and getSysVersion() can follow a changed match.
 */
#include "Application.h"

#include "Profiler.h"

#include <QDebug>

Application::Application(const QString &name, Profiler *profiler)
    : m_profiler(profiler)
    , m_name(name)
    , m_realName(profiler->find(name))
{
}

void Application::setName(const QString &name)
{
    m_name = name;
    m_realName = m_profiler->find(name);
}

QString Application::getName() const
{
    return m_name;
}

QString Application::getRealName() const
{
    return m_realName;
}

// Runs the matching for another name and leaves the stored pair as it is.
QString Application::checkName(const QString &name) const
{
    return m_profiler->find(name);
}

void Application::update()
{
    m_realName = m_profiler->find(m_name);
}

bool Application::isInstall() const
{
    return m_profiler->isInstall(m_realName);
}

QString Application::getSysVersion() const
{
    return m_profiler->getSysVersion(m_realName);
}

QString Application::getWebVersion() const
{
    return m_profiler->getWebVersion(m_name);
}

int Application::versionsMatch() const
{
    return m_profiler->versionCompare(getSysVersion(), getWebVersion());
}

QString Application::getReleaseDate() const
{
    return m_profiler->getReleaseDate(m_name);
}

QString Application::getFilename() const
{
    return m_profiler->getFilename(m_name);
}

QUrl Application::getUrlToFile() const
{
    return m_profiler->getUrlToFile(m_name);
}

QString Application::toString() const
{
    const bool installed = isInstall();
    QString text = QStringLiteral("# ") + m_name + QLatin1Char('\n') + QStringLiteral("- isInstall?   : ")
                   + (installed ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char('\n');
    if (!installed)
        return text;
    text += QStringLiteral("- realName     : ") + m_realName + QLatin1Char('\n');
    text += QStringLiteral("- SysVersion   : ") + getSysVersion() + QLatin1Char('\n');
    text += QStringLiteral("- WebVersion   : ") + getWebVersion() + QLatin1Char('\n');
    text += QStringLiteral("- versionMatch : ") + QString::number(versionsMatch()) + QLatin1Char('\n');
    return text;
}

void Application::print() const
{
    qDebug().noquote() << toString();
}
