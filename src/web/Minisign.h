#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

// A minisign public key: the base64 line of a key file ("Ed", an 8-byte key id, the Ed25519 key).
class MinisignKey
{
public:
    // The line, white space around it ignored; nothing, with the reason in *error, when it is
    // not a key.
    static std::optional<MinisignKey> fromBase64(QStringView line, QString *error);

    QByteArray keyId() const;
    QByteArray publicKey() const;

private:
    QByteArray m_keyId;
    QByteArray m_publicKey;
};

// The BLAKE2b-512 hash that a pre-hashed signature signs, fed piece by piece.
class MinisignHash
{
public:
    MinisignHash();
    ~MinisignHash();
    MinisignHash(MinisignHash &&) noexcept;
    MinisignHash &operator=(MinisignHash &&) noexcept;

    void addData(QByteArrayView data);
    QByteArray result();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A .minisig file: the signature of the data ("Ed" over the bytes themselves, "ED" over their
// BLAKE2b-512 hash), the trusted comment and the global signature over both.
class MinisignSignature
{
public:
    static constexpr int KEY_ID_BYTES = 8;

    // Nothing, with the reason in *error, when the file is not in the format.
    static std::optional<MinisignSignature> parse(const QByteArray &file, QString *error);

    // The data signed by this key: the key id, the data's signature and the trusted comment's.
    // hash: the data's BLAKE2b-512 when it was computed as the data arrived, else empty.
    bool verify(const MinisignKey &key, const QByteArray &data, QString *error, const QByteArray &hash = {}) const;

    bool isPrehashed() const;
    QByteArray keyId() const;
    // As the signer wrote it, checked only by verify().
    QString trustedComment() const;

    // A key id as minisign prints it: the 8 bytes as one little-endian number in hexadecimal.
    static QString keyIdText(const QByteArray &keyId);

private:
    bool m_prehashed = false;
    QByteArray m_keyId;
    QByteArray m_signature;
    QByteArray m_trustedComment;
    QByteArray m_globalSignature;
};
