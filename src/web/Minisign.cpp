/*
 * Reads minisign keys and signature files and verifies data against them with libsodium.
 * fromBase64() and parse() check the format and cut the decoded bytes into fields; no cryptography
 * happens until verify(), which compares key ids, then checks the data's signature, then the one
 * over the trusted comment. MinisignHash supplies the hash for pre-hashed signatures, either fed
 * by a caller as data arrives or computed inside verify().
 */
#include "Minisign.h"

#include <QList>

#include <sodium.h>

#include <algorithm>

namespace {

// 2 bytes of algorithm, 8 of key id and 32 of key make 42; a signature has 64 in place of the 32,
// which makes 74.
constexpr int PUBLIC_KEY_BYTES = 2 + MinisignSignature::KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES;
constexpr int SIGNATURE_BYTES = 2 + MinisignSignature::KEY_ID_BYTES + crypto_sign_BYTES;
// These two differ in case alone, so comparisons must stay case-sensitive.
const QByteArray LEGACY_ALGORITHM("Ed");
const QByteArray PREHASHED_ALGORITHM("ED");
const QByteArray UNTRUSTED_PREFIX("untrusted comment: ");
const QByteArray TRUSTED_PREFIX("trusted comment: ");

bool cryptoReady(QString *error)
{
    // sodium_init() gives 0 the first time, 1 when already done and -1 on failure. The static runs
    // it once, even with several threads calling; a failure is reported again on each call.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        *error = QStringLiteral("the cryptography library cannot start");
    return ready;
}

// Strict base64 of an exact length; empty when the text is anything else.
QByteArray decoded(const QByteArray &text, qsizetype size, const QString &what, QString *error)
{
    const auto result = QByteArray::fromBase64Encoding(text.trimmed(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        *error = what + QStringLiteral(" is not base64");
        return {};
    }
    // The fixed offsets used on the result, and libsodium's fixed-size reads, rely on this exact
    // length. No expected size is 0, so callers can take an empty result as failure.
    if (result.decoded.size() != size) {
        *error = QStringLiteral("%1 has %2 bytes, not %3").arg(what).arg(result.decoded.size()).arg(size);
        return {};
    }
    return result.decoded;
}

// The signature must have 64 bytes and the key 32: libsodium is told the length of the message
// alone.
bool verifyDetached(const QByteArray &signature, const QByteArray &message, const QByteArray &key)
{
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char *>(key.constData()))
           == 0;
}

} // namespace

std::optional<MinisignKey> MinisignKey::fromBase64(QStringView line, QString *error)
{
    const QByteArray bytes = decoded(line.toLatin1(), PUBLIC_KEY_BYTES, QStringLiteral("the public key"), error);
    if (bytes.isEmpty())
        return std::nullopt;
    if (!bytes.startsWith(LEGACY_ALGORITHM)) {
        *error = QStringLiteral("the public key is not an Ed25519 key");
        return std::nullopt;
    }
    MinisignKey key;
    // Bytes 0 and 1 are the algorithm, 2 to 9 the key id, 10 to 41 the key.
    key.m_keyId = bytes.mid(2, MinisignSignature::KEY_ID_BYTES);
    key.m_publicKey = bytes.mid(2 + MinisignSignature::KEY_ID_BYTES);
    return key;
}

QByteArray MinisignKey::keyId() const
{
    return m_keyId;
}

QByteArray MinisignKey::publicKey() const
{
    return m_publicKey;
}

std::optional<MinisignSignature> MinisignSignature::parse(const QByteArray &file, QString *error)
{
    // Four lines; what follows them is not part of the format.
    QList<QByteArray> lines = file.split('\n');
    // A "\r" left on the trusted comment would become part of the bytes checked by the global
    // signature, which would then not match.
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Three lines ending in a line feed split into four parts, the last one empty. They pass here,
    // and the empty part is refused below as a global signature of 0 bytes, not 64.
    if (lines.size() < 4) {
        *error = QStringLiteral("the signature file has %1 of its 4 lines").arg(lines.size());
        return std::nullopt;
    }
    if (!lines.at(0).startsWith(UNTRUSTED_PREFIX)) {
        *error = QStringLiteral("the signature file does not begin with its untrusted comment");
        return std::nullopt;
    }
    const QByteArray signature = decoded(lines.at(1), SIGNATURE_BYTES, QStringLiteral("the signature"), error);
    if (signature.isEmpty())
        return std::nullopt;
    if (!signature.startsWith(LEGACY_ALGORITHM) && !signature.startsWith(PREHASHED_ALGORITHM)) {
        *error = QStringLiteral("the signature's algorithm is unknown");
        return std::nullopt;
    }
    if (!lines.at(2).startsWith(TRUSTED_PREFIX)) {
        *error = QStringLiteral("the signature file has no trusted comment");
        return std::nullopt;
    }
    const QByteArray global = decoded(lines.at(3), crypto_sign_BYTES, QStringLiteral("the global signature"), error);
    if (global.isEmpty())
        return std::nullopt;

    MinisignSignature result;
    result.m_prehashed = signature.startsWith(PREHASHED_ALGORITHM);
    result.m_keyId = signature.mid(2, KEY_ID_BYTES);
    result.m_signature = signature.mid(2 + KEY_ID_BYTES);
    result.m_trustedComment = lines.at(2).mid(TRUSTED_PREFIX.size());
    result.m_globalSignature = global;
    return result;
}

// Keeps the libsodium type out of the header.
struct MinisignHash::State
{
    crypto_generichash_state state;
};

MinisignHash::MinisignHash()
    : m_state(std::make_unique<State>())
{
    // The message is dropped here; verify() makes the same check and reports it before using a
    // hash. The null key of length 0 asks for a plain, unkeyed hash.
    QString error;
    if (cryptoReady(&error))
        crypto_generichash_init(&m_state->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// These need State to be complete, so they stand after it. A moved-from object has no state left
// and must not be fed or asked for a result.
MinisignHash::~MinisignHash() = default;
MinisignHash::MinisignHash(MinisignHash &&) noexcept = default;
MinisignHash &MinisignHash::operator=(MinisignHash &&) noexcept = default;

void MinisignHash::addData(QByteArrayView data)
{
    crypto_generichash_update(&m_state->state, reinterpret_cast<const unsigned char *>(data.data()),
                              static_cast<unsigned long long>(data.size()));
}

// Ends the hash: call it once, after the last addData(). The length must be the one given at the
// start, 64 bytes.
QByteArray MinisignHash::result()
{
    QByteArray hash(crypto_generichash_BYTES_MAX, Qt::Uninitialized);
    crypto_generichash_final(&m_state->state, reinterpret_cast<unsigned char *>(hash.data()), hash.size());
    return hash;
}

bool MinisignSignature::verify(const MinisignKey &key, const QByteArray &data, QString *error,
                               const QByteArray &hash) const
{
    if (!cryptoReady(error))
        return false;
    // The id is a plain label that gives a clearer message for a wrong key; the proof is in the
    // two signature checks below.
    if (m_keyId != key.keyId()) {
        *error = QStringLiteral("signed by another key (key id %1, expected %2)")
                     .arg(keyIdText(m_keyId), keyIdText(key.keyId()));
        return false;
    }
    // An "Ed" signature is checked over the data, and a hash passed with it is ignored. For "ED" a
    // given hash takes the place of the data, which is then not read, so it must have been
    // computed from these very bytes.
    QByteArray message = data;
    if (m_prehashed && !hash.isEmpty()) {
        message = hash;
    } else if (m_prehashed) {
        MinisignHash whole;
        whole.addData(data);
        message = whole.result();
    }
    if (!verifyDetached(m_signature, message, key.publicKey())) {
        *error = QStringLiteral("the signature does not match the catalogue");
        return false;
    }
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix, so a comment taken from another signature does not match.
    if (!verifyDetached(m_globalSignature, m_signature + m_trustedComment, key.publicKey())) {
        *error = QStringLiteral("the trusted comment does not match its signature");
        return false;
    }
    return true;
}

bool MinisignSignature::isPrehashed() const
{
    return m_prehashed;
}

QByteArray MinisignSignature::keyId() const
{
    return m_keyId;
}

QString MinisignSignature::trustedComment() const
{
    return QString::fromUtf8(m_trustedComment);
}

QString MinisignSignature::keyIdText(const QByteArray &keyId)
{
    // The bytes 01 02 03 04 05 06 07 08 become "0807060504030201".
    QByteArray reversed = keyId;
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex().toUpper());
}
