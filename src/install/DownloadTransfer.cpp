#include "DownloadTransfer.h"

#include "Identity.h"
#include "Redact.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace {

constexpr int NAME_MAX_BYTES = 255;
constexpr int HTTP_PARTIAL_CONTENT = 206;
constexpr int HTTP_RANGE_NOT_SATISFIABLE = 416;
const QByteArray RESUME_MAGIC("velquorin resume 1");

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// One entry's partial file has the same name from one transfer to the next; hidden and short, so
// the folder shows nothing new and no long name grows past the limit.
QString partialName(const DownloadTransfer::Entry &entry)
{
    const QByteArray id = sha256Hex((entry.name + QLatin1Char('\n') + entry.fileName + QLatin1Char('\n')
                                     + entry.version)
                                        .toUtf8());
    return QStringLiteral(".velquorin-%1.part").arg(QString::fromLatin1(id.left(16)));
}

// The first byte of a "bytes first-last/size" range, -1 when there is none.
qint64 rangeStart(const QByteArray &contentRange)
{
    if (!contentRange.startsWith("bytes "))
        return -1;
    bool ok = false;
    const qint64 first = contentRange.mid(6, contentRange.indexOf('-') - 6).trimmed().toLongLong(&ok);
    return ok ? first : -1;
}

// What the server vouches the file by, as If-Range takes it: a strong ETag, else its date.
QByteArray validatorOf(const QNetworkReply *reply)
{
    const QByteArray etag = reply->rawHeader("ETag");
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return reply->rawHeader("Last-Modified");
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
    m_partial.setFileName(m_folder + QLatin1Char('/') + partialName(m_entry));
    const bool kept = QFileInfo(m_partial.fileName()).isFile() && QFileInfo::exists(resumeInfoPath());
    // Unbuffered, so that a full disk shows at the write that hits it.
    QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered;
    if (!kept)
        mode |= QIODevice::Truncate;
    if (!m_partial.open(mode)) {
        m_partial.setFileName(QString());
        return false;
    }
    m_kept = kept ? m_partial.size() : 0;
    return true;
}

QNetworkReply *DownloadTransfer::start(QNetworkAccessManager &manager, const QUrl &url)
{
    m_manager = &manager;
    m_url = url;
    // Kept for this very address, and with the validator that makes asking for the rest safe.
    if (m_kept > 0) {
        QFile info(resumeInfoPath());
        const QList<QByteArray> lines = info.open(QIODevice::ReadOnly) ? info.readAll().split('\n')
                                                                        : QList<QByteArray>();
        if (lines.size() >= 3 && lines.at(0) == RESUME_MAGIC && lines.at(1) == sha256Hex(url.toEncoded()))
            m_keptValidator = lines.at(2);
    }
    // Rewritten only if this transfer fails in its turn.
    QFile::remove(resumeInfoPath());
    if (m_keptValidator.isEmpty() && m_kept > 0) {
        m_kept = 0;
        m_partial.resize(0);
    }
    send(m_kept > 0);
    return m_reply;
}

void DownloadTransfer::send(bool resume)
{
    QNetworkRequest request(m_url);
    if (resume) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_kept) + '-');
        request.setRawHeader("If-Range", m_keptValidator);
    }
    m_reply = m_manager->get(request);
    // Bounds what waits in memory when the disk is slower than the network.
    m_reply->setReadBufferSize(READ_BUFFER_SIZE);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadTransfer::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadTransfer::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadTransfer::onReplyFinished);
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
    if (!m_reply || m_reply->error() != QNetworkReply::NoError || !m_spaceError.isEmpty()) {
        if (!keepForResume())
            discardPartial();
        return Outcome::NetworkError;
    }
    if (!append(m_writing ? m_reply->readAll() : QByteArray())) {
        cancel();
        return Outcome::WriteError;
    }
    // A connection reset in the body can end the reply without an error: the size tells.
    bool known = false;
    const qint64 announced
        = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding");
    if (known && (encoding.isEmpty() || encoding == "identity") && m_received - m_start < announced) {
        m_shortBy = announced - (m_received - m_start);
        if (!keepForResume())
            discardPartial();
        return Outcome::NetworkError;
    }
    m_partial.close();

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
    QFile::remove(resumeInfoPath());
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
    return m_total > 0 ? m_total : -1;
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
    if (!m_spaceError.isEmpty())
        return m_spaceError;
    if (!m_reply)
        return QString();
    if (m_shortBy != 0) {
        return QStringLiteral("Incomplete transfer: %1 of %2 bytes received")
            .arg(m_received - m_start)
            .arg(m_received - m_start + m_shortBy);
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

void DownloadTransfer::onMetaDataChanged()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only a body of the file itself is written: not an error page, nor a redirect on the way.
    m_writing = status >= 200 && status < 300;
    const bool asked = m_kept > 0;
    if (status == HTTP_RANGE_NOT_SATISFIABLE && asked) {
        startOver();
        return;
    }
    if (status == HTTP_PARTIAL_CONTENT) {
        // The rest of the file that was kept, vouched for by the same validator; else it changed.
        const QByteArray validator = validatorOf(m_reply);
        if (!asked || rangeStart(m_reply->rawHeader("Content-Range")) != m_kept
            || (!validator.isEmpty() && validator != m_keptValidator)) {
            if (asked) {
                startOver();
            } else {
                m_writing = false;
                QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
            }
            return;
        }
        m_start = m_kept;
        m_received = m_kept;
        m_partial.seek(m_kept);
        // The checksum is the whole file's, the part kept from before included.
        QFile kept(m_partial.fileName());
        if (!m_entry.sha256.isEmpty() && kept.open(QIODevice::ReadOnly))
            m_hash.addData(&kept);
    } else if (m_writing) {
        // The whole file: what was kept goes.
        m_start = 0;
        m_received = 0;
        m_hash.reset();
        m_partial.resize(0);
        m_partial.seek(0);
    }

    bool known = false;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    m_total = m_writing && known ? m_start + length : -1;
    if (!m_writing || !known)
        return;
    const qint64 available = QStorageInfo(m_folder).bytesAvailable();
    if (available >= 0 && length > available - SPARE_BYTES) {
        m_spaceError = QStringLiteral("Not enough free space in %1: the download needs %2 bytes, %3 bytes are "
                                      "free and %4 bytes are kept free")
                           .arg(m_folder)
                           .arg(length)
                           .arg(available)
                           .arg(SPARE_BYTES);
        m_writing = false;
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
}

void DownloadTransfer::onReplyFinished()
{
    emit finished();
}

void DownloadTransfer::startOver()
{
    // Sent from the reply's own signal: it is aborted from the event loop.
    disconnect(m_reply, nullptr, this, nullptr);
    QNetworkReply *old = m_reply;
    QMetaObject::invokeMethod(old, [old] {
        old->abort();
        old->deleteLater();
    }, Qt::QueuedConnection);
    m_kept = 0;
    m_keptValidator.clear();
    m_start = 0;
    m_received = 0;
    m_writing = false;
    m_hash.reset();
    m_partial.resize(0);
    m_partial.seek(0);
    send(false);
}

void DownloadTransfer::onReadyRead()
{
    const QByteArray data = m_reply->readAll();
    if (!m_writing)
        return;
    if (!append(data)) {
        // Aborted from the event loop, not from inside the reply's own signal.
        disconnect(m_reply, &QNetworkReply::readyRead, this, &DownloadTransfer::onReadyRead);
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
        return;
    }
    // Counted here rather than taken from the reply's own progress signal, which stays silent
    // for data that arrives in its first tenth of a second: a transfer that stalls after that
    // would show 0 % for good.
    // Without an announced size, a step is a read buffer's worth, so the count still moves.
    const qint64 total = bytesTotal();
    const qint64 step = total > 0 ? m_received * 100 / total : m_received / READ_BUFFER_SIZE;
    if (step != m_shownStep) {
        m_shownStep = step;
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

bool DownloadTransfer::keepForResume()
{
    if (m_writeFailed || m_received <= 0 || m_partial.fileName().isEmpty())
        return false;
    const QByteArray validator = m_reply && !validatorOf(m_reply).isEmpty() ? validatorOf(m_reply) : m_keptValidator;
    if (validator.isEmpty() || validator.contains('\n'))
        return false;
    QSaveFile info(resumeInfoPath());
    if (!info.open(QIODevice::WriteOnly)
        || info.write(RESUME_MAGIC + '\n' + sha256Hex(m_url.toEncoded()) + '\n' + validator + '\n') < 0
        || !info.commit())
        return false;
    m_partial.close();
    // Kept for the next transfer of this entry: no longer this one's to remove.
    m_partial.setFileName(QString());
    return true;
}

void DownloadTransfer::discardPartial()
{
    if (m_saved || m_partial.fileName().isEmpty())
        return;
    QFile::remove(resumeInfoPath());
    m_partial.remove();
    m_partial.setFileName(QString());
}

QString DownloadTransfer::resumeInfoPath() const
{
    return m_folder + QLatin1Char('/') + partialName(m_entry) + QStringLiteral(".resume");
}
