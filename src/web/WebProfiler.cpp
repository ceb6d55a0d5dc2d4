#include "WebProfiler.h"

#include "CatalogueCopy.h"
#include "Debug.h"
#include "Minisign.h"
#include "Redact.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringTokenizer>
#include <QTimer>
#include <QVarLengthArray>

#include <future>

namespace {

const QString FIELD_VERSION = QStringLiteral("Version");
const QString FIELD_RELEASE_DATE = QStringLiteral("Release date");
const QString FIELD_FILENAME = QStringLiteral("Filename");
const QString FIELD_IGNORED = QStringLiteral("Ignored");
const QString PUBLISHED = QStringLiteral("0");
const QString SIGNATURE_SUFFIX = QStringLiteral(".minisig");
constexpr int HTTP_NOT_MODIFIED = 304;

// A cell is trimmed, then loses one pair of enclosing double quotes.
QStringView cellText(QStringView cell)
{
    cell = cell.trimmed();
    if (cell.size() >= 2 && cell.startsWith(QLatin1Char('"')) && cell.endsWith(QLatin1Char('"')))
        cell = cell.mid(1, cell.size() - 2);
    return cell;
}

// An address that does not parse as a URL is shown as composed, so that a mistyped setting can be
// seen.
QString shownAddress(const QString &address, const QUrl &url)
{
    return url.isValid() ? Redact::url(url) : Redact::address(address);
}

} // namespace

WebProfiler::WebProfiler(const QString &url, const QString &csvPath, const QString &csvSeparator,
                         const QString &softPath)
    : m_url(url)
    , m_csvPath(csvPath)
    , m_softPath(softPath)
    , m_csvSeparator(csvSeparator)
{
    Debug(2) << "Init WebProfiler";
}

void WebProfiler::setUrl(const QString &url)
{
    m_url = url;
}

void WebProfiler::setCsvPath(const QString &csvPath)
{
    m_csvPath = csvPath;
}

void WebProfiler::setCsvSeparator(const QString &csvSeparator)
{
    m_csvSeparator = csvSeparator;
}

void WebProfiler::setSoftPath(const QString &softPath)
{
    m_softPath = softPath;
}

void WebProfiler::setPublicKey(const QString &publicKey)
{
    m_publicKey = publicKey.trimmed();
}

void WebProfiler::setCopyPath(const QString &path)
{
    m_copy.setPath(path);
}

QDateTime WebProfiler::copyTime() const
{
    return m_copyTime;
}

QUrl WebProfiler::getUrl() const
{
    return QUrl(m_url, QUrl::TolerantMode);
}

void WebProfiler::update()
{
    // Events delivered while a refresh waits may ask for another one. It runs after the current
    // one, never inside it, so the catalogue is never half-built; requests made meanwhile merge.
    if (m_updating) {
        m_updatePending = true;
        Debug(2) << "WebProfiler - Refresh already running, the next one follows it";
        return;
    }
    m_updating = true;
    do {
        m_updatePending = false;
        refresh();
    } while (m_updatePending);
    m_updating = false;
}

void WebProfiler::refresh()
{
    clear();
    m_appList.clear();
    m_lastError.clear();
    m_copyTime = QDateTime();
    Debug(2) << "WebProfiler - data Updating...";

    const QString address = m_url + m_csvPath;
    const QUrl url(address, QUrl::TolerantMode);
    Debug(2) << "WebProfiler - Reading csv data from: " << shownAddress(address, url);

    QElapsedTimer timer;
    timer.start();

    std::optional<MinisignKey> key;
    std::optional<CatalogueCopy::Content> copy;
    CatalogueCopy::Content fetched;
    bool unchanged = false;
    // The copy's signature is checked on a thread of its own while the server answers: on a 304
    // it is ready about when the answer is. Its verdict is read only where the copy is used.
    std::future<Verdict> copyCheck;
    std::optional<bool> copyHeld;
    const auto copyHolds = [&] {
        if (!copyHeld)
            copyHeld = !copyCheck.valid() || accepted(copyCheck.get(), true);
        return *copyHeld;
    };
    if (signingKey(&key)) {
        copy = m_copy.load(address, m_publicKey);
        if (copy && key)
            copyCheck = std::async(std::launch::async, &WebProfiler::checkSignature, *key, copy->body,
                                   copy->signature, QByteArray());
        unchanged = acceptedCatalogue(url, address, key, copy ? &*copy : nullptr, copyHolds, &fetched);
    }
    const QByteArray &data = unchanged ? copy->body : fetched.body;
    updateData(data);

    if (m_appList.isEmpty() && m_lastError.isEmpty()) {
        m_lastError = data.isEmpty()
                          ? QStringLiteral("Réponse vide du serveur")
                          : QStringLiteral("CSV reçu (%1 octets) mais aucune entrée valide — format inattendu")
                                .arg(data.size());
    }
    if (!m_appList.isEmpty() && !unchanged) {
        fetched.time = QDateTime::currentDateTime();
        if (m_copy.isEnabled() && !m_copy.save(address, m_publicKey, fetched))
            Debug(1) << "WebProfiler - Cannot keep the catalogue's copy in: " << m_copy.path();
    } else if (m_appList.isEmpty() && copy && copyHolds()) {
        // The failure has been told; the last good copy stands in until a fetch succeeds.
        Debug(1) << "WebProfiler - Showing the last good copy of the catalogue, from "
                 << copy->time.toString(Qt::ISODate);
        updateData(copy->body);
        m_copyTime = copy->time;
    }

    Debug(2) << "WebProfiler - data updated (execution duration: " << timer.elapsed() / 1000.0 << "s)";
}

WebProfiler::Answer WebProfiler::fetch(const QUrl &url, const CatalogueCopy::Content *validators, bool hashBody)
{
    Answer answer = get(url, validators, hashBody);
    if (answer.body.isEmpty() && !(validators && answer.status == HTTP_NOT_MODIFIED)) {
        Debug(1) << "WebProfiler - First attempt failed, retrying once in 2s...";
        QEventLoop loop;
        QTimer::singleShot(RETRY_DELAY_MS, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        answer = get(url, validators, hashBody);
    }
    return answer;
}

bool WebProfiler::signingKey(std::optional<MinisignKey> *key)
{
    if (m_publicKey.isEmpty()) {
        Debug(2) << "WebProfiler - Catalogue not signed: no public key set";
        return true;
    }
    // Nothing is fetched that could not be checked.
    QString reason;
    *key = MinisignKey::fromBase64(m_publicKey, &reason);
    if (!*key)
        refuseSignature(reason);
    return key->has_value();
}

bool WebProfiler::acceptedCatalogue(const QUrl &url, const QString &address, const std::optional<MinisignKey> &key,
                                    const CatalogueCopy::Content *copy, const std::function<bool()> &copyHolds,
                                    CatalogueCopy::Content *fetched)
{
    Answer answer = fetch(url, copy, key.has_value());
    if (answer.status == HTTP_NOT_MODIFIED && copy) {
        if (copyHolds()) {
            Debug(2) << "WebProfiler - Catalogue unchanged (HTTP 304), using the copy from "
                     << copy->time.toString(Qt::ISODate);
            m_copy.touch();
            return true;
        }
        // The copy the server vouched for is not the one it signed: all of it is fetched again.
        answer = fetch(url, nullptr, key.has_value());
    }
    if (answer.body.isEmpty())
        return false;
    if (key) {
        const QString signatureAddress = address + SIGNATURE_SUFFIX;
        const QUrl signatureUrl(signatureAddress, QUrl::TolerantMode);
        const QByteArray signature = fetch(signatureUrl, nullptr, false).body;
        if (signature.isEmpty()) {
            refuseSignature(QStringLiteral("no signature received from ")
                            + shownAddress(signatureAddress, signatureUrl));
            return false;
        }
        if (!accepted(checkSignature(*key, answer.body, signature, answer.hash), false))
            return false;
        fetched->signature = signature;
    }
    fetched->body = answer.body;
    fetched->etag = answer.etag;
    fetched->lastModified = answer.lastModified;
    return false;
}

WebProfiler::Verdict WebProfiler::checkSignature(MinisignKey key, QByteArray data, QByteArray signatureFile,
                                                 QByteArray hash)
{
    Verdict verdict;
    const std::optional<MinisignSignature> signature = MinisignSignature::parse(signatureFile, &verdict.reason);
    verdict.holds = signature && signature->verify(key, data, &verdict.reason, hash);
    if (verdict.holds)
        verdict.trustedComment = signature->trustedComment();
    return verdict;
}

bool WebProfiler::accepted(const Verdict &verdict, bool ofTheCopy)
{
    if (!verdict.holds) {
        if (ofTheCopy)
            Debug(1) << "WebProfiler - Last good copy dropped, its signature does not hold: " << verdict.reason;
        else
            refuseSignature(verdict.reason);
        return false;
    }
    static const QRegularExpression CONTROL(QStringLiteral("\\p{Cc}"));
    Debug(2) << "WebProfiler - Signature verified, trusted comment: "
             << QString(verdict.trustedComment).replace(CONTROL, QStringLiteral("?"));
    return true;
}

void WebProfiler::refuseSignature(const QString &reason)
{
    Debug(0) << "WebProfiler - Signature not verified: " << reason;
    m_lastError = QStringLiteral("The catalogue's signature could not be verified: ") + reason;
}

void WebProfiler::clear()
{
    Debug(2) << "WebProfiler - Clear Data";
    m_data.clear();
    m_sheets.clear();
}

WebProfiler::Answer WebProfiler::get(const QUrl &url, const CatalogueCopy::Content *validators, bool hashBody)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (validators && !validators->etag.isEmpty())
        request.setRawHeader("If-None-Match", validators->etag);
    if (validators && !validators->lastModified.isEmpty())
        request.setRawHeader("If-Modified-Since", validators->lastModified);

    QEventLoop loop;
    QNetworkReply *reply = m_manager.get(request);
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5% early; the limit is 15 s, not 14.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Refused as it arrives: a body past the limit is never held whole.
    bool tooLarge = false;
    const auto refuseAbove = [&](qint64 size) {
        if (size > MAX_CATALOGUE_BYTES && !tooLarge) {
            tooLarge = true;
            loop.quit();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull())
            refuseAbove(announced);
    });
    // Hashed as it arrives, the body costs a pre-hashed signature nothing once it is complete.
    QByteArray body;
    std::optional<MinisignHash> hash;
    if (hashBody)
        hash.emplace();
    const auto take = [&] {
        const QByteArray piece = reply->readAll();
        body += piece;
        if (hash)
            hash->addData(piece);
        refuseAbove(body.size());
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (!tooLarge)
            take();
    });
    timer.start(ATTEMPT_TIMEOUT_MS);
    loop.exec();

    Answer result;
    if (tooLarge) {
        timer.stop();
        m_lastError = QStringLiteral("Catalogue trop volumineux (plus de %1 octets)").arg(MAX_CATALOGUE_BYTES);
        Debug(0) << "WebProfiler - Catalogue larger than " << MAX_CATALOGUE_BYTES
                 << " bytes, refused: " << Redact::url(url);
        reply->abort();
    } else if (timer.isActive()) {
        timer.stop();
        // The loop also ends when the application quits; an unfinished reply then counts as cancelled.
        if (!reply->isFinished())
            reply->abort();
        if (reply->error() != QNetworkReply::NoError) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QString text = Redact::text(reply->errorString(), {url, reply->url()});
            m_lastError = text;
            if (status != 0)
                m_lastError += QStringLiteral(" (HTTP %1)").arg(status);
            Debug error(0);
            error << "WebProfiler - Network error: " << text;
            if (status != 0)
                error << " (HTTP " << status << ")";
        } else {
            // Header values hold no line end; the copy keeps them one per line.
            const auto validator = [reply](const char *name) {
                return reply->rawHeader(name).replace('\n', ' ').replace('\r', ' ');
            };
            result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.etag = validator("ETag");
            result.lastModified = validator("Last-Modified");
            take();
            result.body = body;
            if (hash)
                result.hash = hash->result();
        }
    } else {
        m_lastError = QStringLiteral("Timeout réseau après 15s (%1)").arg(Redact::url(url));
        Debug(0) << "WebProfiler - Network timeout for: " << Redact::url(url);
        reply->abort();
    }

    reply->deleteLater();
    return result;
}

void WebProfiler::updateData(const QByteArray &data)
{
    Sheet sheet;
    // Decoded at once, a leading byte-order mark dropped; lines end at "\n", a "\r" before it goes.
    sheet.text = QStringDecoder(QStringDecoder::Utf8).decode(data);
    QStringView rest(sheet.text);
    const auto nextLine = [&rest] {
        const qsizetype end = rest.indexOf(QLatin1Char('\n'));
        QStringView line = rest.left(end < 0 ? rest.size() : end);
        rest = end < 0 ? QStringView() : rest.mid(end + 1);
        if (end >= 0 && line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        return line;
    };

    const QStringList header = nextLine().toString().split(m_csvSeparator);
    for (qsizetype k = 1; k < header.size(); ++k)
        sheet.columns[header.at(k)].append(k);
    const QList<qsizetype> ignoredColumns = sheet.columns.value(FIELD_IGNORED);
    if (ignoredColumns.isEmpty())
        return;

    const qsizetype sheetIndex = m_sheets.size();
    // Growing the table as it fills costs a third of the parse; its buckets are small.
    m_data.reserve(m_data.size() + data.count('\n') + 1);
    QVarLengthArray<QStringView, 16> cells;
    while (!rest.isEmpty()) {
        const QStringView line = nextLine();
        cells.clear();
        for (const QStringView cell : QStringTokenizer(line, m_csvSeparator)) {
            // Cells beyond the header have no column name and are left out.
            if (cells.size() == header.size())
                break;
            cells.append(cellText(cell));
        }

        // The later of two columns of one name wins, among the cells the line has.
        qsizetype ignored = -1;
        for (const qsizetype k : ignoredColumns) {
            if (k < cells.size())
                ignored = k;
        }
        if (ignored < 0 || cells.at(ignored) != PUBLISHED)
            continue;

        const QString name = cells.first().toString();
        m_data.insert(name, Entry{sheetIndex, sheet.cells.size(), cells.size() - 1});
        for (qsizetype k = 1; k < cells.size(); ++k)
            sheet.cells << cells.at(k).data() - sheet.text.constData() << cells.at(k).size();
        m_appList.append(name);
    }
    m_sheets.append(std::move(sheet));
}

QString WebProfiler::lastError() const
{
    return m_lastError;
}

QStringList WebProfiler::getAppList() const
{
    return m_appList;
}

qsizetype WebProfiler::size() const
{
    return m_data.size();
}

QStringList WebProfiler::find(const QString &name) const
{
    if (m_data.contains(name))
        return {name};
    QStringList names;
    for (auto it = m_data.cbegin(); it != m_data.cend(); ++it) {
        if (it.key().startsWith(name))
            names.append(it.key());
    }
    return names;
}

QString WebProfiler::getValue(const QString &name, const QString &field) const
{
    const auto entry = m_data.constFind(name);
    if (entry == m_data.cend())
        return QString();
    const Sheet &sheet = m_sheets.at(entry->sheet);
    const auto column = sheet.columns.constFind(field);
    if (column == sheet.columns.cend())
        return QString();
    // The later of two columns of one name wins, among the cells the line has.
    for (auto k = column->crbegin(); k != column->crend(); ++k) {
        if (*k <= entry->cellCount) {
            const qsizetype cell = entry->firstCell + 2 * (*k - 1);
            return sheet.text.mid(sheet.cells.at(cell), sheet.cells.at(cell + 1));
        }
    }
    return QString();
}

QString WebProfiler::getVersion(const QString &name) const
{
    return getValue(name, FIELD_VERSION);
}

QString WebProfiler::getReleaseDate(const QString &name) const
{
    return getValue(name, FIELD_RELEASE_DATE);
}

QString WebProfiler::getFilename(const QString &name) const
{
    return getValue(name, FIELD_FILENAME);
}

QUrl WebProfiler::getUrlToFile(const QString &name) const
{
    // The soft path is a path and the file name one segment of it: encoded, a name holding "#",
    // "?" or "%" asks for that very file. Only the base URL is the user's own URL text.
    const QByteArray path = QUrl::toPercentEncoding(m_softPath, "/")
                            + QUrl::toPercentEncoding(getFilename(name));
    return QUrl(m_url + QString::fromLatin1(path), QUrl::TolerantMode);
}
