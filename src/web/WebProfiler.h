#pragma once

#include "CatalogueCopy.h"
#include "Minisign.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>

#include <functional>

// The web catalogue: fetches the CSV of latest versions and answers questions about its entries.
class WebProfiler
{
public:
    WebProfiler(const QString &url, const QString &csvPath, const QString &csvSeparator,
                const QString &softPath);
    WebProfiler(const WebProfiler &) = delete;
    WebProfiler &operator=(const WebProfiler &) = delete;

    void setUrl(const QString &url);
    void setCsvPath(const QString &csvPath);
    void setCsvSeparator(const QString &csvSeparator);
    void setSoftPath(const QString &softPath);
    // The minisign public key (its base64 line) that signs the catalogue; empty: not signed.
    void setPublicKey(const QString &publicKey);
    // Where the last good catalogue is kept for a conditional fetch and for a start without the
    // server; empty: nowhere.
    void setCopyPath(const QString &path);
    // When the catalogue shown is the last good copy because the fetch failed: that copy's time.
    QDateTime copyTime() const;
    QUrl getUrl() const;

    void update();
    void clear();
    void updateData(const QByteArray &data);
    QString lastError() const;

    QStringList getAppList() const;
    qsizetype size() const;
    QStringList find(const QString &name) const;
    QString getValue(const QString &name, const QString &field) const;
    QString getVersion(const QString &name) const;
    QString getReleaseDate(const QString &name) const;
    QString getFilename(const QString &name) const;
    // The base URL followed by the soft path and the file name, both percent-encoded.
    QUrl getUrlToFile(const QString &name) const;

    static constexpr int ATTEMPT_TIMEOUT_MS = 15000;
    static constexpr int RETRY_DELAY_MS = 2000;
    // Far above any real catalogue: 100,000 lines take about 6 MB.
    static constexpr qint64 MAX_CATALOGUE_BYTES = 64 * 1024 * 1024;

private:
    // The text of one parsed catalogue, the header positions of each column name, and the start
    // and length of every kept cell within the text, line after line.
    struct Sheet
    {
        QString text;
        QHash<QString, QList<qsizetype>> columns;
        QList<qsizetype> cells;
    };
    // A published line: its sheet, where its cells begin in the sheet's list, how many it has
    // (cells 2 to the last, at header positions 1 to cellCount).
    struct Entry
    {
        qsizetype sheet;
        qsizetype firstCell;
        qsizetype cellCount;
    };

    // What one GET brought: the body, the HTTP status and the validators of a conditional fetch.
    struct Answer
    {
        QByteArray body;
        int status = 0;
        QByteArray etag;
        QByteArray lastModified;
        // The body's BLAKE2b-512, when it was asked for.
        QByteArray hash;
    };

    void refresh();
    // A GET, conditional on the validators when they are given.
    Answer get(const QUrl &url, const CatalogueCopy::Content *validators, bool hashBody);
    // One GET and, when it brings nothing (a 304 brings its answer), one more after the delay.
    Answer fetch(const QUrl &url, const CatalogueCopy::Content *validators, bool hashBody);
    // The key when one is set; false when it is set and does not parse (the catalogue is refused).
    bool signingKey(std::optional<MinisignKey> *key);
    // Fetches the catalogue, conditionally on the copy, and verifies it: true when the server says
    // the copy is current and copyHolds() (its signature holds); otherwise fetched holds the
    // accepted bytes (empty when refused).
    bool acceptedCatalogue(const QUrl &url, const QString &address, const std::optional<MinisignKey> &key,
                           const CatalogueCopy::Content *copy, const std::function<bool()> &copyHolds,
                           CatalogueCopy::Content *fetched);

    struct Verdict
    {
        bool holds = false;
        QString reason;
        QString trustedComment;
    };
    // Touches nothing of the object, so that it can run on another thread; hash as for
    // MinisignSignature::verify.
    static Verdict checkSignature(MinisignKey key, QByteArray data, QByteArray signatureFile, QByteArray hash);
    // Logs the verdict; a refused catalogue is reported, a refused copy only dropped.
    bool accepted(const Verdict &verdict, bool ofTheCopy);
    void refuseSignature(const QString &reason);

    // Entry name to its line; a record of small hashes per line costs kilobytes each.
    QHash<QString, Entry> m_data;
    QStringList m_appList;
    QString m_url;
    QString m_csvPath;
    QString m_softPath;
    QString m_csvSeparator;
    QString m_publicKey;
    CatalogueCopy m_copy;
    QDateTime m_copyTime;
    QString m_lastError;
    QNetworkAccessManager m_manager;
    QList<Sheet> m_sheets;
    bool m_updating = false;
    bool m_updatePending = false;
};
