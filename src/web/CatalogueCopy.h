#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The last catalogue that was accepted, in one file: its bytes, its signature file when it was
// signed, the server's validators for a conditional fetch, and the address and key it was made
// for (as a hash, so that a password in the address is not written again).
class CatalogueCopy
{
public:
    struct Content
    {
        QByteArray body;
        QByteArray signature;
        QByteArray etag;
        QByteArray lastModified;
        // When the server last sent or confirmed it.
        QDateTime time;
    };

    // No path: nothing is kept.
    void setPath(const QString &path);
    QString path() const;
    bool isEnabled() const;

    // The copy made for this address and key; nothing when there is none, when it is damaged, or
    // when it was made for another address or key.
    std::optional<Content> load(const QString &address, const QString &publicKey) const;
    // Replaces the copy in one step; the old one stays whole when writing fails.
    bool save(const QString &address, const QString &publicKey, const Content &content) const;
    // The server confirmed the copy: its time becomes now.
    void touch() const;

private:
    QString m_path;
};
