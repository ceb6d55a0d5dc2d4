/*
 * Cuts passwords through QUrl's own formatting or, in free text, by replacing the quoted forms of
 * known URLs first and then matching what still looks like an address.
 */
#include "Redact.h"

#include <QRegularExpression>

QString Redact::url(const QUrl &url)
{
    return url.toString(QUrl::RemovePassword);
}

QString Redact::address(const QString &address)
{
    // The address is also its own URL list, and one that does not parse still meets the pattern in
    // text().
    return text(address, {QUrl(address, QUrl::TolerantMode)});
}

QString Redact::text(QString text, const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        if (!url.isValid() || url.password().isEmpty())
            continue;
        for (const QUrl::FormattingOptions format : {QUrl::FormattingOptions(QUrl::PrettyDecoded),
                                                     QUrl::FormattingOptions(QUrl::FullyEncoded)})
            text.replace(url.toString(format), url.toString(format | QUrl::RemovePassword));
    }
    // "scheme://user:password@": the password runs to the last "@" before the path, so a
    // mistyped "@" inside it is cut too.
    static const QRegularExpression PASSWORD(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^\\s:/?#@]*):[^\\s/?#]*@"));
    return text.replace(PASSWORD, QStringLiteral("\\1@"));
}
