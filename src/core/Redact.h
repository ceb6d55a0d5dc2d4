#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// Passwords out of what is logged or shown: an address keeps its user and host, loses its password.
class Redact
{
public:
    Redact() = delete;

    // The URL as text without its password.
    static QString url(const QUrl &url);
    // A setting or a composed address as written, without its password, whether it parses or not.
    static QString address(const QString &address);
    // The text with the password cut from every address written in it, and from every quoted form
    // of these URLs (the network library quotes the URL, encoded or decoded, in its error texts).
    static QString text(QString text, const QList<QUrl> &urls = {});
};
