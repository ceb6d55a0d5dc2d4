#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// A batch of downloads by catalogue entry, a few at a time. Each is started as its own download
// would be; the owner reports when one has ended, whatever the outcome.
class DownloadQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int MAX_RUNNING = 3;

    // Starts the entry's download; false when it did not start (it then counts as ended).
    using Starter = std::function<bool(const QString &name)>;

    explicit DownloadQueue(Starter starter, QObject *parent = nullptr);

    // Adds the entries that are not in the batch yet and starts what the limit allows.
    void enqueue(const QStringList &names);
    // The entry's download ended (saved, failed or cancelled); the next one waiting starts.
    void finished(const QString &name);
    // Drops the waiting entries and returns the running ones, for the owner to cancel.
    QStringList cancelAll();

    bool isActive() const;
    bool isRunning(const QString &name) const;
    // "Downloading 2 of 5" while a batch runs, else empty.
    QString progressText() const;

signals:
    void progressChanged();

private:
    void startWaiting();
    // Counts a running entry as ended; false when it was not running.
    bool end(const QString &name);

    Starter m_starter;
    QStringList m_waiting;
    QSet<QString> m_running;
    int m_total = 0;
    int m_ended = 0;
};
