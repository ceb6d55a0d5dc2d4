#pragma once

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class Profiler;

// Downloads one catalogue entry's installer by the window's rules, into a folder, opening nothing:
// a plain file name only, streamed to a partial file named at the end, its SHA256 checked when the
// catalogue gives one, a ZIP unpacked and the item that fits the processor taken out of it.
class Fetch : public QObject
{
    Q_OBJECT

public:
    // showProgress: one line on stderr, redrawn in place (for a terminal).
    Fetch(Profiler &profiler, const QString &name, const QString &folder, bool showProgress);

    // Runs to the end: the installer's path, or empty with error() saying why. A failure leaves
    // nothing behind in the folder.
    QString run();
    QString error() const;

private:
    QString download();
    QString unpack(const QString &zipPath);
    void showProgress(qint64 received, qint64 total);

    Profiler &m_profiler;
    QString m_name;
    QString m_folder;
    bool m_showProgress;
    QString m_error;
    QNetworkAccessManager m_manager;
    QElapsedTimer m_clock;
    bool m_progressShown = false;
    qint64 m_shownTotal = -1;
};
