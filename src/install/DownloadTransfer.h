#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// One row's installer transfer: the body streams into a hidden partial file in the download folder,
// hashed on the way when the catalogue gives a checksum, and takes its own name only once complete.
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

    // Creates the partial file; false when the folder cannot take it (nothing is sent then).
    bool open();
    // Sends the request; the reply stays a child of the manager.
    QNetworkReply *start(QNetworkAccessManager &manager, const QUrl &url);
    // Aborts the reply and removes the partial file.
    void cancel();
    // Once the reply has finished: writes what is left, checks the checksum and names the file.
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

signals:
    // Bytes written so far and the announced size (-1 when unknown), whenever the percentage moves.
    void progress(qint64 received, qint64 total);

private:
    void onReadyRead();
    bool append(const QByteArray &data);
    void discardPartial();

    Entry m_entry;
    QString m_folder;
    QString m_destinationPath;
    QFile m_partial;
    QCryptographicHash m_hash;
    QPointer<QNetworkReply> m_reply;
    qint64 m_received = 0;
    // Bytes the server announced and never sent.
    qint64 m_shortBy = 0;
    qint64 m_shownPercent = -1;
    bool m_writeFailed = false;
    bool m_saved = false;
};
