/*
 * Fetches a small catalogue from a local TestServer with a WebProfiler and follows what happens to
 * the copy file from one fetch to the next. init() gives each test a running server, the original
 * catalogue and no copy; readOnce() makes the first fetch, which writes the copy. The test then
 * changes the server, the catalogue, the address or the copy itself and calls update() again. The
 * outcome is read from the application list, lastError(), copyTime(), the request headers and the
 * log since the last mark.
 */
#include "Debug.h"
#include "ScanFixture.h"
#include "TestHome.h"
#include "TestServer.h"
#include "WebProfiler.h"

#include <QtTest>

#include <memory>

// The last good copy of the catalogue: the conditional fetch, the 304, the copy standing in for a
// catalogue that could not be had, and never a copy made for another address.
class tst_CatalogueCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void unchangedCatalogueComesFromTheCopy();
    void changedCatalogueReplacesTheCopy();
    void failedFetchShowsTheCopy_data();
    void failedFetchShowsTheCopy();
    void copyOfAnotherCatalogueIsNeverUsed_data();
    void copyOfAnotherCatalogueIsNeverUsed();
    void damagedCopyIsIgnored();
    void copyThatCannotBeWrittenLeavesTheCatalogue();

private:
    // A catalogue on a new server, read once so that its copy exists.
    std::unique_ptr<WebProfiler> readOnce();
    void write(const QString &name, const QByteArray &data);

    TestHome m_home;
    // Holds a reference to m_home and so is declared after it: members are built in the order of
    // their declaration.
    LogReader m_log{m_home};
    QTemporaryDir m_root;
    QString m_copyPath;
    std::unique_ptr<TestServer> m_server;
};

namespace {

const QByteArray CATALOGUE("Name,Version,Release date,Filename,Ignored\n"
                           "Orrin Mixer,2.6.0,2025-06-10,OrrinMixer-2.6.0.zip,0\n"
                           "Tallow Notes,1.2,2024-11-20,TallowNotes.pkg,0\n");
const QStringList CATALOGUE_NAMES{QStringLiteral("Orrin Mixer"), QStringLiteral("Tallow Notes")};
const QString CSV = QStringLiteral("catalogue.csv");
const QString UNCHANGED = QStringLiteral("[INFO] WebProfiler - Catalogue unchanged (HTTP 304), using the copy from ");
const QString SHOWING_COPY = QStringLiteral("[WARNING] WebProfiler - Showing the last good copy of the catalogue, from ");

// Picks out the two headers that make a request conditional; an empty list means the catalogue was
// asked for outright.
QStringList conditions(const QStringList &headers)
{
    return headers.filter(QRegularExpression(QStringLiteral("^If-(None-Match|Modified-Since): ")));
}

} // namespace

void tst_CatalogueCopy::initTestCase()
{
    Debug::init();
    QVERIFY(m_root.isValid());
    m_copyPath = m_home.programFolder() + QStringLiteral("catalogue.copy");
}

void tst_CatalogueCopy::init()
{
    // Tests change, delete or damage the copy and the catalogue, so both are put back here. The
    // result of remove() is not checked, since there may be no copy.
    QFile::remove(m_copyPath);
    write(CSV, CATALOGUE);
    m_server = std::make_unique<TestServer>(m_root.path());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_log.mark();
}

void tst_CatalogueCopy::write(const QString &name, const QByteArray &data)
{
    QFile file(m_root.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

std::unique_ptr<WebProfiler> tst_CatalogueCopy::readOnce()
{
    auto catalogue = std::make_unique<WebProfiler>(m_server->url(), CSV, QStringLiteral(","), QStringLiteral("soft/"));
    catalogue->setCopyPath(m_copyPath);
    catalogue->update();
    // Null stands for a first read that went wrong. The callers check for it with QVERIFY, which
    // is made for functions that return nothing and would not fit here.
    if (catalogue->getAppList() != CATALOGUE_NAMES || !QFile::exists(m_copyPath))
        return nullptr;
    // Leaves the first fetch's messages out, so the tests count only those of their own update().
    m_log.mark();
    return catalogue;
}

void tst_CatalogueCopy::unchangedCatalogueComesFromTheCopy()
{
    const std::unique_ptr<WebProfiler> catalogue = readOnce();
    QVERIFY(catalogue);
    // The first fetch had nothing to compare with.
    QCOMPARE(conditions(m_server->requestHeaders()), QStringList());
    // Compared at the end with >=, as both updates may fall within one step of the file system's
    // clock.
    const QDateTime made = QFileInfo(m_copyPath).lastModified();

    catalogue->update();
    QCOMPARE(catalogue->getAppList(), CATALOGUE_NAMES);
    QCOMPARE(catalogue->getVersion(QStringLiteral("Orrin Mixer")), QStringLiteral("2.6.0"));
    QCOMPARE(catalogue->lastError(), QString());
    // copyTime() is valid only when the copy stands in for a failed fetch. After a 304 the
    // contents are known to be current, so it stays invalid although they come from the copy.
    QVERIFY(!catalogue->copyTime().isValid());
    // One request for each update(): the 304 is a good answer and is not tried again.
    QCOMPARE(m_server->requestCount(CSV), 2);
    const QStringList asked = conditions(m_server->requestHeaders());
    QCOMPARE(asked.size(), 2);
    QVERIFY2(asked.at(0).startsWith(QStringLiteral("If-None-Match: \"")), qPrintable(asked.join('\n')));
    QVERIFY2(asked.at(1).startsWith(QStringLiteral("If-Modified-Since: ")), qPrintable(asked.join('\n')));
    QVERIFY2(m_log.lines().filter(UNCHANGED).size() == 1, qPrintable(m_log.lines().join('\n')));
    QCOMPARE(m_log.lines().filter(QStringLiteral("First attempt failed")), QStringList());
    // Confirmed by the server, so its time moves on.
    QVERIFY(QFileInfo(m_copyPath).lastModified() >= made);
}

void tst_CatalogueCopy::changedCatalogueReplacesTheCopy()
{
    const std::unique_ptr<WebProfiler> catalogue = readOnce();
    QVERIFY(catalogue);
    const QByteArray changed = CATALOGUE + "Brisk Mail,3.0,2025-01-05,BriskMail.dmg,0\n";
    write(CSV, changed);

    catalogue->update();
    QCOMPARE(catalogue->getAppList(), CATALOGUE_NAMES + QStringList{QStringLiteral("Brisk Mail")});
    QVERIFY(m_log.lines().filter(UNCHANGED).isEmpty());

    // Offline now: the copy holds the new catalogue.
    m_server.reset();
    catalogue->update();
    QCOMPARE(catalogue->getAppList(), CATALOGUE_NAMES + QStringList{QStringLiteral("Brisk Mail")});
    QVERIFY(catalogue->copyTime().isValid());
}

void tst_CatalogueCopy::failedFetchShowsTheCopy_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("server gone") << "gone";
    QTest::newRow("404") << "404";
    QTest::newRow("catalogue without an entry") << "no entry";
}

void tst_CatalogueCopy::failedFetchShowsTheCopy()
{
    QFETCH(QString, failure);
    const std::unique_ptr<WebProfiler> catalogue = readOnce();
    QVERIFY(catalogue);
    const QDateTime made = QFileInfo(m_copyPath).lastModified();
    const QByteArray copy = [this] {
        QFile file(m_copyPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // Three ways to fail: no server to connect to, a server that answers 404, and a file that
    // arrives but whose one row has 1 under Ignored, which leaves no entry to show.
    if (failure == QLatin1String("gone"))
        m_server.reset();
    else if (failure == QLatin1String("404"))
        QVERIFY(QFile::remove(m_root.filePath(CSV)));
    else
        write(CSV, "Name,Version,Ignored\nOld,1.0,1\n");

    catalogue->update();
    // The failure is told as without a copy...
    QVERIFY(!catalogue->lastError().isEmpty());
    // A catalogue without an entry did arrive, so there is no network error to look for. The other
    // two cases are tried twice, which gives one "First attempt failed" and two error lines.
    if (failure != QLatin1String("no entry")) {
        QCOMPARE(m_log.lines().filter(QStringLiteral("First attempt failed")).size(), 1);
        QCOMPARE(m_log.matching(QStringLiteral("[ERROR] WebProfiler - Network error: ")).size(), 2);
    }
    // ...and the copy stands in, untouched.
    QCOMPARE(catalogue->getAppList(), CATALOGUE_NAMES);
    // Equal to the time from before the failure: only an answer from the server may renew the
    // copy's time, or an old catalogue would look fresh.
    QCOMPARE(catalogue->copyTime(), made);
    QCOMPARE(m_log.lines().filter(SHOWING_COPY),
             QStringList{SHOWING_COPY + made.toString(Qt::ISODate)});
    QFile file(m_copyPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == copy);
}

void tst_CatalogueCopy::copyOfAnotherCatalogueIsNeverUsed_data()
{
    QTest::addColumn<QString>("changed");
    QTest::newRow("another base URL") << "baseURL";
    QTest::newRow("another CSV path") << "csvPath";
    QTest::newRow("a public key set") << "publicKey";
}

void tst_CatalogueCopy::copyOfAnotherCatalogueIsNeverUsed()
{
    QFETCH(QString, changed);
    const std::unique_ptr<WebProfiler> catalogue = readOnce();
    QVERIFY(catalogue);
    // The same file, reached by another address, answers 404 elsewhere.
    if (changed == QLatin1String("baseURL"))
        catalogue->setUrl(m_server->url() + QStringLiteral("mirror/"));
    else if (changed == QLatin1String("csvPath"))
        catalogue->setCsvPath(QStringLiteral("other.csv"));
    else
        catalogue->setPublicKey(QString::fromLatin1(("Ed" + QByteArray(40, 'k')).toBase64()));

    // The first two changes lead to a 404. With a key set the same CSV is still served, yet
    // neither it nor the copy made without the key may be shown.
    catalogue->update();
    QCOMPARE(catalogue->getAppList(), QStringList());
    QVERIFY(!catalogue->lastError().isEmpty());
    QVERIFY(!catalogue->copyTime().isValid());
    QCOMPARE(m_log.lines().filter(SHOWING_COPY), QStringList());
    // A conditional request could bring a 304, which has no contents, and the copy at hand belongs
    // to another catalogue.
    QCOMPARE(conditions(m_server->requestHeaders()), QStringList());

    // The copy of the first is still there for it.
    const std::unique_ptr<WebProfiler> first = readOnce();
    QVERIFY(first);
    // readOnce() makes a new WebProfiler, so the two conditions can only come from the copy on
    // disk, which the failed fetch must have left in place.
    QCOMPARE(conditions(m_server->requestHeaders()).size(), 2);
}

void tst_CatalogueCopy::damagedCopyIsIgnored()
{
    const std::unique_ptr<WebProfiler> catalogue = readOnce();
    QVERIFY(catalogue);
    QFile file(m_copyPath);
    // ReadWrite keeps the contents, where WriteOnly would empty the file. Only the last 5 bytes
    // go, and the empty list below shows that the rest is not used either.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(file.size() - 5));
    file.close();

    m_server.reset();
    catalogue->update();
    QCOMPARE(catalogue->getAppList(), QStringList());
    QVERIFY(!catalogue->copyTime().isValid());
}

void tst_CatalogueCopy::copyThatCannotBeWrittenLeavesTheCatalogue()
{
    // A folder where the copy goes.
    QVERIFY(QDir().mkpath(m_copyPath));
    WebProfiler catalogue(m_server->url(), CSV, QStringLiteral(","), QString());
    catalogue.setCopyPath(m_copyPath);
    catalogue.update();
    QCOMPARE(catalogue.getAppList(), CATALOGUE_NAMES);
    // Failing to keep a copy costs a warning in the log and is no error of the fetch.
    QCOMPARE(catalogue.lastError(), QString());
    QCOMPARE(m_log.matching(QStringLiteral("[WARNING] WebProfiler - Cannot keep")),
             QStringList{QStringLiteral("[WARNING] WebProfiler - Cannot keep the catalogue's copy in: ") + m_copyPath});
    // The remove() in init() deletes files, not folders, so this one has to go here or it would
    // block the copy in a later test.
    QVERIFY(QDir().rmdir(m_copyPath));
}

// Gives the network code its event loop through a QCoreApplication, without a display.
QTEST_GUILESS_MAIN(tst_CatalogueCopy)
#include "tst_cataloguecopy.moc"
