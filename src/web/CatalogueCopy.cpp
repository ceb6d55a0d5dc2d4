/*
 * Keeps one catalogue in a single file: a marker line, five "name: value" lines, then the raw
 * body. save() writes the fields in the order load() reads them, so both must change together. The
 * file is tied to an address and key by a hash, and load() returns nothing on a mismatch. The
 * signature is carried along here, not verified.
 */
#include "CatalogueCopy.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QByteArray MAGIC("velquorin catalogue copy 1");
const QByteArray FOR("for: ");
const QByteArray ETAG("etag: ");
const QByteArray LAST_MODIFIED("last-modified: ");
const QByteArray SIGNATURE("signature: ");
const QByteArray BODY("body: ");

// The line end between the two parts keeps the pairs "ab", "c" and "a", "bc" from giving the same
// hash.
QByteArray owner(const QString &address, const QString &publicKey)
{
    return QCryptographicHash::hash((address + QLatin1Char('\n') + publicKey).toUtf8(), QCryptographicHash::Sha256)
        .toHex();
}

// One header line "name: value"; header values hold no line end.
bool readField(const QByteArray &data, qsizetype &position, const QByteArray &name, QByteArray *value)
{
    // With "etag: abc" at position 40, the line end is at 49, the value is the 3 bytes from 46,
    // and reading goes on at 50. On failure the position does not move.
    const qsizetype end = data.indexOf('\n', position);
    if (end < 0 || data.mid(position, name.size()) != name)
        return false;
    *value = data.mid(position + name.size(), end - position - name.size());
    position = end + 1;
    return true;
}

} // namespace

void CatalogueCopy::setPath(const QString &path)
{
    m_path = path;
}

QString CatalogueCopy::path() const
{
    return m_path;
}

bool CatalogueCopy::isEnabled() const
{
    return !m_path.isEmpty();
}

std::optional<CatalogueCopy::Content> CatalogueCopy::load(const QString &address, const QString &publicKey) const
{
    if (m_path.isEmpty())
        return std::nullopt;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();

    qsizetype position = MAGIC.size() + 1;
    QByteArray madeFor;
    QByteArray signature;
    QByteArray size;
    Content content;
    if (!data.startsWith(MAGIC + '\n') || !readField(data, position, FOR, &madeFor)
        || !readField(data, position, ETAG, &content.etag)
        || !readField(data, position, LAST_MODIFIED, &content.lastModified)
        || !readField(data, position, SIGNATURE, &signature) || !readField(data, position, BODY, &size))
        return std::nullopt;
    bool ok = false;
    // The stated size must equal what is left, so a cut or lengthened file is refused. Text that
    // is no number converts to 0 and could match an empty body; ok rules that out.
    if (madeFor != owner(address, publicKey) || size.toLongLong(&ok) != data.size() - position || !ok)
        return std::nullopt;
    content.signature = QByteArray::fromBase64(signature);
    content.body = data.mid(position);
    // The time is not in the header: it is the file's modification time, which touch() moves
    // forward.
    content.time = QFileInfo(file).lastModified();
    return content;
}

bool CatalogueCopy::save(const QString &address, const QString &publicKey, const Content &content) const
{
    if (m_path.isEmpty())
        return false;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The signature file has several lines, so it is stored as base64 to fit on one. The
    // validators are written as they are and must hold no line end.
    const QByteArray header = MAGIC + '\n' + FOR + owner(address, publicKey) + '\n' + ETAG + content.etag + '\n'
                              + LAST_MODIFIED + content.lastModified + '\n' + SIGNATURE
                              + content.signature.toBase64() + '\n' + BODY + QByteArray::number(content.body.size())
                              + '\n';
    // The writes need no check of their own: QSaveFile remembers a failed one, and commit() then
    // returns false.
    file.write(header);
    file.write(content.body);
    return file.commit();
}

void CatalogueCopy::touch() const
{
    QFile file(m_path);
    // ReadWrite keeps the content; WriteOnly alone would empty the file.
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
}
