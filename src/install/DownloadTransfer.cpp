#include "DownloadTransfer.h"

#include "Identity.h"
#include "Redact.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace {

constexpr int NAME_MAX_BYTES = 255;
constexpr int PARTIAL_NAME_ATTEMPTS = 8;

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

DownloadTransfer::DownloadTransfer(const Entry &entry, const QString &downloadFolder,
                                   QObject *parent)
    : QObject(parent)
    , m_entry(entry)
    , m_folder(downloadFolder)
    , m_destinationPath(downloadFolder + QLatin1Char('/') + entry.fileName)
    , m_hash(QCryptographicHash::Sha256)
{
}

DownloadTransfer::~DownloadTransfer()
{
    cancel();
}

bool DownloadTransfer::open()
{
    if (QFileInfo(m_destinationPath).isDir())
        return false;
    // Hidden and short, so that the folder shows nothing new and no long name grows past the limit.
    for (int attempt = 0; attempt < PARTIAL_NAME_ATTEMPTS; ++attempt) {
        const QString name
            = QStringLiteral(".velquorin-%1.part")
                  .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        m_partial.setFileName(m_folder + QLatin1Char('/') + name);
        // Unbuffered, so that a full disk shows at the write that hits it.
        if (m_partial.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        if (m_partial.error() != QFileDevice::OpenError || !QFileInfo::exists(m_partial.fileName()))
            break;
    }
    m_partial.setFileName(QString());
    return false;
}

QNetworkReply *DownloadTransfer::start(QNetworkAccessManager &manager, const QUrl &url)
{
    m_reply = manager.get(QNetworkRequest(url));
    // Bounds what waits in memory when the disk is slower than the network.
    m_reply->setReadBufferSize(READ_BUFFER_SIZE);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadTransfer::onReadyRead);
    return m_reply;
}

void DownloadTransfer::cancel()
{
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    discardPartial();
}

DownloadTransfer::Outcome DownloadTransfer::finish()
{
    if (m_writeFailed) {
        cancel();
        return Outcome::WriteError;
    }
    if (!m_reply || m_reply->error() != QNetworkReply::NoError) {
        discardPartial();
        return Outcome::NetworkError;
    }
    if (!append(m_reply->readAll())) {
        cancel();
        return Outcome::WriteError;
    }
    m_partial.close();
    // A connection reset in the body can end the reply without an error: the size tells.
    bool known = false;
    const qint64 announced
        = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding");
    if (known && (encoding.isEmpty() || encoding == "identity") && m_received < announced) {
        m_shortBy = announced - m_received;
        discardPartial();
        return Outcome::NetworkError;
    }

    if (!m_entry.sha256.isEmpty()
        && m_hash.result().toHex() != m_entry.sha256.trimmed().toLatin1().toLower()) {
        discardPartial();
        return Outcome::ChecksumMismatch;
    }

    // Replaces a file of the same name in one step; QFile::rename would refuse to.
    std::error_code error;
    std::filesystem::rename(nativePath(m_partial.fileName()), nativePath(m_destinationPath), error);
    if (error) {
        discardPartial();
        return Outcome::WriteError;
    }
    m_saved = true;
    return Outcome::Saved;
}

const DownloadTransfer::Entry &DownloadTransfer::entry() const
{
    return m_entry;
}

qint64 DownloadTransfer::bytesReceived() const
{
    return m_received;
}

qint64 DownloadTransfer::bytesTotal() const
{
    bool known = false;
    const qint64 total
        = m_reply ? m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known) : 0;
    return known && total > 0 ? total : -1;
}

QString DownloadTransfer::folder() const
{
    return m_folder;
}

QString DownloadTransfer::destinationPath() const
{
    return m_destinationPath;
}

QString DownloadTransfer::errorString() const
{
    if (!m_reply)
        return QString();
    if (m_shortBy != 0) {
        return QStringLiteral("Incomplete transfer: %1 of %2 bytes received")
            .arg(m_received)
            .arg(m_received + m_shortBy);
    }
    // The network library quotes the address in its error text, password and all.
    return Redact::text(m_reply->errorString(), {m_reply->request().url(), m_reply->url()});
}

bool DownloadTransfer::isPlainFileName(const QString &fileName)
{
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return false;
    if (fileName.toUtf8().size() > NAME_MAX_BYTES)
        return false;
    for (const QChar c : fileName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString DownloadTransfer::resolveFolder(const QString &setting)
{
    QString folder = setting;
    if (folder.startsWith(QLatin1Char('~')))
        folder.replace(0, 1, QDir::homePath());
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder;
}

bool DownloadTransfer::isSelfUpdate(const QString &name)
{
    return name.contains(QLatin1String(Identity::NAME), Qt::CaseInsensitive);
}

void DownloadTransfer::onReadyRead()
{
    if (!append(m_reply->readAll())) {
        // Aborted from the event loop, not from inside the reply's own signal.
        disconnect(m_reply, &QNetworkReply::readyRead, this, &DownloadTransfer::onReadyRead);
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
        return;
    }
    // Counted here rather than taken from the reply's own progress signal, which stays silent
    // for data that arrives in its first tenth of a second: a transfer that stalls after that
    // would show 0 % for good.
    const qint64 total = bytesTotal();
    const qint64 percent = total > 0 ? m_received * 100 / total : 0;
    if (percent != m_shownPercent) {
        m_shownPercent = percent;
        emit progress(m_received, total);
    }
}

bool DownloadTransfer::append(const QByteArray &data)
{
    if (m_writeFailed)
        return false;
    if (m_partial.write(data) != data.size()) {
        m_writeFailed = true;
        return false;
    }
    m_received += data.size();
    if (!m_entry.sha256.isEmpty())
        m_hash.addData(data);
    return true;
}

void DownloadTransfer::discardPartial()
{
    if (m_saved || m_partial.fileName().isEmpty())
        return;
    m_partial.remove();
    m_partial.setFileName(QString());
}
