#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// One row's installer transfer: the body streams into a hidden partial file in the download folder,
// hashed on the way when the catalogue gives a checksum, and takes its own name only once complete.
// A transfer that fails keeps its partial file and the server's validator beside it, so that the
// next download of the same entry from the same address asks only for the rest.
class DownloadTransfer : public QObject
{
    Q_OBJECT

public:
    // What the transfer keeps of its catalogue entry; the table may be rebuilt while it runs.
    struct Entry
    {
        QString name;
        QString fileName;
        QString version;
        QString sha256;
    };

    enum class Outcome { Saved, NetworkError, WriteError, ChecksumMismatch };

    DownloadTransfer(const Entry &entry, const QString &downloadFolder, QObject *parent = nullptr);
    ~DownloadTransfer() override;

    // Opens the partial file, the one a failed transfer of this entry left or a new one; false when
    // the folder cannot take it (nothing is sent then).
    bool open();
    // Sends the request, for the rest of a partial file when there is one; the reply stays a child
    // of the manager. The transfer may send a new one (when the partial file cannot be continued):
    // finished() tells when the last one has ended.
    QNetworkReply *start(QNetworkAccessManager &manager, const QUrl &url);
    // Aborts the reply and removes the partial file, kept or not.
    void cancel();
    // Once finished() was sent: writes what is left, checks the checksum and names the file.
    Outcome finish();

    const Entry &entry() const;
    qint64 bytesReceived() const;
    // The size the server announced, -1 when it did not.
    qint64 bytesTotal() const;
    QString folder() const;
    QString destinationPath() const;
    // The reply's error text, with no password of the address in it.
    QString errorString() const;

    // A name that stays inside the folder it is joined to.
    static bool isPlainFileName(const QString &fileName);
    // The "downloadFolder" setting as a path: "~" is the home folder, empty the system's download
    // folder.
    static QString resolveFolder(const QString &setting);
    static bool isSelfUpdate(const QString &name);

    static constexpr qint64 READ_BUFFER_SIZE = 1024 * 1024;
    // Room left in the download folder after the announced body: a full disk stops everything else.
    static constexpr qint64 SPARE_BYTES = 100LL * 1024 * 1024;

signals:
    // Bytes written so far and the announced size (-1 when unknown), whenever the percentage moves
    // (without a size, at every read buffer's worth).
    void progress(qint64 received, qint64 total);
    // The transfer's last reply has finished.
    void finished();

private:
    void send(bool resume);
    void onMetaDataChanged();
    void onReadyRead();
    void onReplyFinished();
    // Drops what the partial file holds and asks for the whole file again.
    void startOver();
    bool append(const QByteArray &data);
    bool keepForResume();
    void discardPartial();
    QString resumeInfoPath() const;

    Entry m_entry;
    QString m_folder;
    QString m_destinationPath;
    QFile m_partial;
    QCryptographicHash m_hash;
    QPointer<QNetworkReply> m_reply;
    QNetworkAccessManager *m_manager = nullptr;
    QUrl m_url;
    // The partial file's bytes that a kept transfer left, and the validator they were sent with.
    qint64 m_kept = 0;
    QByteArray m_keptValidator;
    // Where this reply's body starts in the file, and the whole file's size when announced.
    qint64 m_start = 0;
    qint64 m_total = -1;
    qint64 m_received = 0;
    QString m_spaceError;
    // Bytes the server announced and never sent.
    qint64 m_shortBy = 0;
    qint64 m_shownStep = -1;
    bool m_writeFailed = false;
    bool m_saved = false;
    // The reply carries the file's bytes (200 or 206), not an error page.
    bool m_writing = false;
};
