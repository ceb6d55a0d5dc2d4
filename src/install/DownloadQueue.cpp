/*
 * Passes names from m_waiting to m_running, up to MAX_RUNNING at a time, and counts the batch for
 * the progress text. m_total stays equal to m_ended plus the waiting and running names, and both
 * counters return to 0 once nothing is left, which is what makes isActive() false. A name leaves
 * m_running only when the owner calls finished() or the starter returns false.
 */
#include "DownloadQueue.h"

DownloadQueue::DownloadQueue(Starter starter, QObject *parent)
    : QObject(parent)
    , m_starter(std::move(starter))
{
}

void DownloadQueue::enqueue(const QStringList &names)
{
    bool added = false;
    for (const QString &name : names) {
        // A name that has already ended may join again and is then counted anew.
        if (m_running.contains(name) || m_waiting.contains(name))
            continue;
        m_waiting.append(name);
        ++m_total;
        added = true;
    }
    if (!added)
        return;
    emit progressChanged();
    startWaiting();
}

void DownloadQueue::finished(const QString &name)
{
    if (end(name))
        startWaiting();
}

bool DownloadQueue::end(const QString &name)
{
    if (!m_running.remove(name))
        return false;
    ++m_ended;
    if (m_running.isEmpty() && m_waiting.isEmpty()) {
        m_total = 0;
        m_ended = 0;
    }
    emit progressChanged();
    return true;
}

QStringList DownloadQueue::cancelAll()
{
    m_ended += int(m_waiting.size());
    m_waiting.clear();
    const QStringList running = m_running.values();
    if (running.isEmpty()) {
        m_total = 0;
        m_ended = 0;
    }
    emit progressChanged();
    return running;
}

bool DownloadQueue::isActive() const
{
    return m_total > 0;
}

bool DownloadQueue::isRunning(const QString &name) const
{
    return m_running.contains(name);
}

QString DownloadQueue::progressText() const
{
    if (!isActive())
        return {};
    return QStringLiteral("Downloading %1 of %2").arg(qMin(m_ended + 1, m_total)).arg(m_total);
}

void DownloadQueue::startWaiting()
{
    // A start may wait in a message box, where other downloads end and come back here: the state
    // is whole before each start.
    while (m_running.size() < MAX_RUNNING && !m_waiting.isEmpty()) {
        const QString name = m_waiting.takeFirst();
        m_running.insert(name);
        // This calls end() rather than finished() because the loop itself goes on to the next
        // name.
        if (!m_starter(name))
            end(name);
    }
}
