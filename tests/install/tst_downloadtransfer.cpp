/*
 * Runs DownloadTransfer against a local TestServer that can stall, cut, throttle or refuse an
 * answer, and checks the download folder after each outcome. A transfer goes through open(), which
 * prepares the partial file, start(), which sends the request, and finish(), which is called once
 * the request has ended and gives the file its final name or reports what failed; cancel() ends it
 * early. The cases share one served file, one download folder and one network manager, so each has
 * to leave the folder empty. The later cases fail a transfer on purpose and then start a second
 * one on what the first kept.
 */
#include "DownloadTransfer.h"

#include "TestHome.h"
#include "TestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/resource.h>

// One row's transfer on its own: the partial file, its naming at the end, the checksum.
class tst_DownloadTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void plainFileName_data();
    void plainFileName();
    void resolveFolder_data();
    void resolveFolder();
    void selfUpdate_data();
    void selfUpdate();

    void streamsToAHiddenPartialFileNamedOnlyAtTheEnd();
    void progressMovesWithoutAnAnnouncedSize();
    void failedTransferKeepsTheOldFileAndLeavesNothing_data();
    void failedTransferKeepsTheOldFileAndLeavesNothing();
    void partialFileThatCannotBeCreated_data();
    void partialFileThatCannotBeCreated();
    void destinationThatTurnedIntoAFolder();
    void writeFailureAbortsTheTransfer();
    void checksum_data();
    void checksum();
    void errorTextHidesThePassword();
    void failedTransferIsResumed_data();
    void failedTransferIsResumed();
    void keptPartialIsNotResumedForAnotherAddress();
    void cancelDeletesAKeptPartial();
    void announcedSizeBeyondTheFreeSpace_data();
    void announcedSizeBeyondTheFreeSpace();

private:
    // A transfer together with the reply of its first request. The reply stays null when open()
    // refused, and the transfer may go on to a later request that this pointer does not follow.
    struct Run
    {
        std::unique_ptr<DownloadTransfer> transfer;
        QNetworkReply *reply = nullptr;
    };
    Run startTransfer(const QString &fileName, const QString &route, const QString &sha256 = {});
    static bool waitFinished(QNetworkReply *reply);
    // Waits for the transfer's own end: it may have sent a later request than its first.
    static bool waitFinished(DownloadTransfer *transfer);
    // A transfer of Tool.dmg that fails in its body; the size of the partial file it kept, -1 when
    // it did not keep exactly one (a reset may drop a few of the bytes sent before it).
    qint64 failInTheBody(const QString &route);
    static QStringList folderEntries(const QString &folder);
    static QByteArray content(const QString &path);

    QTemporaryDir m_root;
    QTemporaryDir m_downloads;
    // Serves the files in m_root. Being declared after that folder, it is destroyed before the
    // folder is removed.
    std::unique_ptr<TestServer> m_server;
    QNetworkAccessManager m_manager;
    // The exact bytes of the served Tool.dmg, against which saved files and checksums are
    // compared.
    QByteArray m_body;
};

void tst_DownloadTransfer::initTestCase()
{
    QVERIFY(m_root.isValid() && m_downloads.isValid());
    // Not a repeating pattern, so that a misplaced chunk shows.
    m_body.resize(3 * 1024 * 1024 + 17);
    // The i / 4096 term shifts the sequence by one for each 4096-byte block: byte 0 is 0, while
    // byte 4096 is 1. Without it the bytes would repeat every 256, and a block written in its
    // neighbour's place would look right.
    for (qsizetype i = 0; i < m_body.size(); ++i)
        m_body[i] = char((i * 7919 + i / 4096) & 0xFF);
    QFile file(m_root.path() + QStringLiteral("/Tool.dmg"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(m_body), m_body.size());
    file.close();

    m_server = std::make_unique<TestServer>(m_root.path());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

// Qt Test calls this after each data row too, also when the row failed. QFile::remove() deletes
// files but not folders, so a test that makes a folder here removes it itself.
void tst_DownloadTransfer::cleanup()
{
    // A failed case leaves no partial file for the next one to resume.
    for (const QString &entry : folderEntries(m_downloads.path()))
        QFile::remove(m_downloads.path() + QLatin1Char('/') + entry);
}

void tst_DownloadTransfer::plainFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    QTest::newRow("ordinary") << "Tool-1.2.dmg" << true;
    QTest::newRow("spaces and accents") << "Outil Été 2.pkg" << true;
    QTest::newRow("leading dot") << ".Tool.dmg" << true;
    // The limit counts encoded bytes, not characters. The rows on both sides of it show this: 255
    // letters "a" pass, and so do 127 two-byte letters plus one "a" (2 * 127 + 1 = 255), while 128
    // two-byte letters make 256 bytes and fail.
    QTest::newRow("255 bytes") << QString(255, QLatin1Char('a')) << true;
    QTest::newRow("127 two-byte letters and one more byte")
        << QString(127, QChar(0xE9)) + "a" << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash inside") << "sub/Tool.dmg" << false;
    QTest::newRow("leading slash") << "/etc/passwd" << false;
    QTest::newRow("parent with slash") << "../Tool.dmg" << false;
    QTest::newRow("backslash") << "..\\Tool.dmg" << false;
    QTest::newRow("colon") << "Tool:1.dmg" << false;
    // The length 9 is given explicitly, since the text would otherwise end at the NUL and the row
    // would test plain "Tool".
    QTest::newRow("NUL") << QString::fromLatin1("Tool\0.dmg", 9) << false;
    QTest::newRow("line feed") << "Tool\n.dmg" << false;
    QTest::newRow("delete") << "Tool\x7f.dmg" << false;
    QTest::newRow("C1 control") << QStringLiteral("Tool\u0085.dmg") << false;
    QTest::newRow("256 bytes") << QString(256, QLatin1Char('a')) << false;
    QTest::newRow("128 two-byte letters") << QString(128, QChar(0xE9)) << false;
}

void tst_DownloadTransfer::plainFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(DownloadTransfer::isPlainFileName(name), plain);
}

void tst_DownloadTransfer::resolveFolder_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("underHome");

    QTest::newRow("~/Downloads") << "~/Downloads"
                                 << "/Downloads";
    // The tilde alone gives the home folder itself, with no slash added at the end.
    QTest::newRow("~ alone") << "~"
                             << "";
    QTest::newRow("only the first ~") << "~/a~b"
                                      << "/a~b";
}

void tst_DownloadTransfer::resolveFolder()
{
    QFETCH(QString, setting);
    QFETCH(QString, underHome);
    // Has to exist before the calls below, as the expected paths are built from its folder. The
    // last check makes sure that even the system's default download location lies inside it.
    TestHome home;
    QCOMPARE(DownloadTransfer::resolveFolder(setting), home.path() + underHome);
    QCOMPARE(DownloadTransfer::resolveFolder(QStringLiteral("/srv/files")),
             QStringLiteral("/srv/files"));
    QCOMPARE(DownloadTransfer::resolveFolder(QString()),
             QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    QVERIFY(DownloadTransfer::resolveFolder(QString()).startsWith(home.path()));
}

void tst_DownloadTransfer::selfUpdate_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("self");

    QTest::newRow("own name") << "Velquorin" << true;
    // The name is looked for anywhere in the text and without regard to case, so a helper whose
    // name merely contains it counts as well.
    QTest::newRow("any case, inside") << "the VELQUORIN helper" << true;
    QTest::newRow("other") << "Quillmark" << false;
}

void tst_DownloadTransfer::selfUpdate()
{
    QFETCH(QString, name);
    QFETCH(bool, self);
    QCOMPARE(DownloadTransfer::isSelfUpdate(name), self);
}

tst_DownloadTransfer::Run tst_DownloadTransfer::startTransfer(const QString &fileName,
                                                              const QString &route,
                                                              const QString &sha256)
{
    Run run;
    run.transfer = std::make_unique<DownloadTransfer>(
        DownloadTransfer::Entry{QStringLiteral("Tool"), fileName, QStringLiteral("1.0"), sha256},
        m_downloads.path());
    // start() is called only after open() succeeded. Otherwise the reply stays null, which callers
    // catch with QVERIFY(run.reply) or through waitFinished().
    if (run.transfer->open())
        run.reply = run.transfer->start(m_manager, QUrl(m_server->url() + route));
    return run;
}

bool tst_DownloadTransfer::waitFinished(QNetworkReply *reply)
{
    if (!reply)
        return false;
    // A reply that has already finished does not emit the signal again, so without this check the
    // wait would run its full 20 seconds and report a failure.
    if (reply->isFinished())
        return true;
    QSignalSpy finished(reply, &QNetworkReply::finished);
    return finished.wait(20000);
}

bool tst_DownloadTransfer::waitFinished(DownloadTransfer *transfer)
{
    // The spy sees only what is emitted after it is made. Callers must therefore come here
    // straight after starting the transfer, before anything else lets events run.
    QSignalSpy finished(transfer, &DownloadTransfer::finished);
    return finished.wait(20000);
}

qint64 tst_DownloadTransfer::failInTheBody(const QString &route)
{
    Run run = startTransfer(QStringLiteral("Tool.dmg"), route);
    if (!run.reply || !waitFinished(run.transfer.get()))
        return -1;
    if (run.transfer->finish() != DownloadTransfer::Outcome::NetworkError)
        return -1;
    // Destroying the transfer first shows that what it kept outlives it, as a later transfer must
    // find it on disk.
    run.transfer.reset();
    // Only the hidden partial file and what it needs to go on are left.
    const QStringList entries = folderEntries(m_downloads.path());
    // The entries are sorted by name, and a name that is the beginning of another sorts before it,
    // so the partial file comes first and its ".part.resume" companion second.
    if (entries.size() != 2 || !entries.at(0).endsWith(QLatin1String(".part"))
        || !entries.at(1).endsWith(QLatin1String(".part.resume")))
        return -1;
    return QFileInfo(m_downloads.path() + QLatin1Char('/') + entries.at(0)).size();
}

QStringList tst_DownloadTransfer::folderEntries(const QString &folder)
{
    // The partial file's name starts with a dot, so without the Hidden flag the checks for an
    // empty folder would pass even with one left behind.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray tst_DownloadTransfer::content(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file, so callers compare
    // with content that is not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_DownloadTransfer::streamsToAHiddenPartialFileNamedOnlyAtTheEnd()
{
    const QString destination = m_downloads.path() + QStringLiteral("/Tool.dmg");
    const qint64 sent = 1024 * 1024;
    Run run = startTransfer(QStringLiteral("Tool.dmg"),
                            TestServer::stallInBody(QStringLiteral("Tool.dmg"), sent));
    QVERIFY(run.reply);
    QSignalSpy progress(run.transfer.get(), &DownloadTransfer::progress);
    QCOMPARE(run.transfer->destinationPath(), destination);

    // While it runs, the folder holds one hidden partial file with what has arrived so far.
    QStringList entries;
    // QTRY_VERIFY evaluates the whole expression again on each try, so the listing is refreshed
    // until the size fits. The count is tested first because first() must not be called on an
    // empty list.
    QTRY_VERIFY((entries = folderEntries(m_downloads.path())).size() == 1
                && QFileInfo(m_downloads.path() + QLatin1Char('/') + entries.first()).size()
                       == sent);
    QVERIFY2(entries.first().startsWith(QLatin1Char('.')), qPrintable(entries.first()));
    QVERIFY(!QFileInfo::exists(destination));
    // What is on disk is what the row shows, however early it came.
    QTRY_VERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), (QVariantList{sent, qint64(m_body.size())}));

    // Cancelled, it leaves nothing and releases its reply.
    QPointer<QNetworkReply> reply = run.reply;
    // The reply is watched through a QPointer, which turns null when the object is deleted. The
    // check for that retries while events are processed, so a deletion deferred to the event loop
    // is accepted too.
    run.transfer->cancel();
    QVERIFY(folderEntries(m_downloads.path()).isEmpty());
    QTRY_VERIFY(reply.isNull());
    run.transfer.reset();

    run = startTransfer(QStringLiteral("Tool.dmg"), QStringLiteral("Tool.dmg"));
    QVERIFY(waitFinished(run.reply));
    // It is finish() that gives the file its final name, not the end of the reply, so the
    // destination is looked at only after this call.
    QCOMPARE(run.transfer->finish(), DownloadTransfer::Outcome::Saved);
    QCOMPARE(folderEntries(m_downloads.path()), QStringList{QStringLiteral("Tool.dmg")});
    QVERIFY(content(destination) == m_body);
    // The transfer no longer owns the file once it has its name.
    run.transfer.reset();
    QVERIFY(QFileInfo::exists(destination));
    QVERIFY(QFile::remove(destination));
}

void tst_DownloadTransfer::progressMovesWithoutAnAnnouncedSize()
{
    // Three read buffers' worth, so that the count has to move in more than one step before the
    // server stalls.
    const qint64 sent = 3 * DownloadTransfer::READ_BUFFER_SIZE;
    Run run = startTransfer(QStringLiteral("Tool.dmg"),
                            TestServer::stallInChunkedBody(QStringLiteral("Tool.dmg"), sent));
    QVERIFY(run.reply);
    QSignalSpy progress(run.transfer.get(), &DownloadTransfer::progress);

    // The count reaches what arrived, read buffer by read buffer, with no size to show.
    QTRY_VERIFY(!progress.isEmpty() && progress.last().at(0).toLongLong() == sent);
    QVERIFY2(progress.size() > 1, qPrintable(QString::number(progress.size())));
    // With a chunked body there is no announced length, and -1 stands for the unknown total.
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(-1));
    run.transfer->cancel();
}

void tst_DownloadTransfer::failedTransferKeepsTheOldFileAndLeavesNothing_data()
{
    QTest::addColumn<QString>("route");

    // In these rows the partial file must go, even after the reset in the middle of the body. The
    // cases that expect it to be kept ask the server for validators, without which a later request
    // could not tell whether the file is still the same.
    QTest::newRow("404") << TestServer::status(404);
    QTest::newRow("reset in the body")
        << TestServer::reset(QStringLiteral("Tool.dmg"), 1024 * 1024);
    QTest::newRow("body shorter than announced")
        << TestServer::shortBody(QStringLiteral("Tool.dmg"), 1000);
    // Not a route on the server but a marker that the test checks for, to aim the request at a
    // closed port instead.
    QTest::newRow("connection refused") << QStringLiteral("refused");
}

void tst_DownloadTransfer::failedTransferKeepsTheOldFileAndLeavesNothing()
{
    QFETCH(QString, route);
    const QString destination = m_downloads.path() + QStringLiteral("/Tool.dmg");
    // An existing regular file at the destination does not make open() refuse. It must keep its
    // content until a complete download takes its place.
    QFile old(destination);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the previous download");
    old.close();

    Run run;
    if (route == QLatin1String("refused")) {
        run.transfer = std::make_unique<DownloadTransfer>(
            DownloadTransfer::Entry{QStringLiteral("Tool"), QStringLiteral("Tool.dmg"), {}, {}},
            m_downloads.path());
        QVERIFY(run.transfer->open());
        // Port 1 on the loopback: nobody listens there.
        run.reply
            = run.transfer->start(m_manager, QUrl(QStringLiteral("http://127.0.0.1:1/Tool.dmg")));
    } else {
        run = startTransfer(QStringLiteral("Tool.dmg"), route);
    }
    QVERIFY(waitFinished(run.reply));
    QCOMPARE(run.transfer->finish(), DownloadTransfer::Outcome::NetworkError);
    QVERIFY(!run.transfer->errorString().isEmpty());

    // The one entry left is the old file, so neither a partial file nor its resume data remains.
    QCOMPARE(folderEntries(m_downloads.path()), QStringList{QStringLiteral("Tool.dmg")});
    QCOMPARE(content(destination), QByteArray("the previous download"));
    QVERIFY(QFile::remove(destination));
}

void tst_DownloadTransfer::partialFileThatCannotBeCreated_data()
{
    QTest::addColumn<QString>("folder");

    // Two levels are missing here, so a transfer that created its folder would show up in the
    // final listing of the base folder.
    QTest::newRow("missing folder") << "missing/inner";
    QTest::newRow("folder is a regular file") << "plain-file";
    QTest::newRow("parent is a regular file") << "plain-file/inner";
}

void tst_DownloadTransfer::partialFileThatCannotBeCreated()
{
    QFETCH(QString, folder);
    // A base folder of its own lets the test list everything below it and leaves the shared
    // download folder alone.
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QFile plain(base.path() + QStringLiteral("/plain-file"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    DownloadTransfer transfer(
        DownloadTransfer::Entry{QStringLiteral("Tool"), QStringLiteral("Tool.dmg"), {}, {}},
        base.path() + QLatin1Char('/') + folder);
    QVERIFY(!transfer.open());
    QCOMPARE(transfer.destinationPath(),
             base.path() + QLatin1Char('/') + folder + QStringLiteral("/Tool.dmg"));
    // Nothing is created, not even the folder.
    QCOMPARE(folderEntries(base.path()), QStringList{QStringLiteral("plain-file")});
}

void tst_DownloadTransfer::destinationThatTurnedIntoAFolder()
{
    const QString destination = m_downloads.path() + QStringLiteral("/Tool.dmg");
    // A folder where the file should go refuses at the start, before anything is fetched.
    QVERIFY(QDir().mkpath(destination));
    {
        DownloadTransfer early(
            DownloadTransfer::Entry{QStringLiteral("Tool"), QStringLiteral("Tool.dmg"), {}, {}},
            m_downloads.path());
        QVERIFY(!early.open());
    }
    QVERIFY(QDir(destination).removeRecursively());

    // The same folder made while the transfer runs: the renaming fails and nothing is left.
    Run run = startTransfer(QStringLiteral("Tool.dmg"), QStringLiteral("Tool.dmg"));
    QVERIFY(waitFinished(run.reply));
    // Made after the reply has ended and before finish(), the only moment at which the renaming
    // meets a folder that open() did not see. The inner folder keeps it from being removed like an
    // empty one.
    QVERIFY(QDir().mkpath(destination + QStringLiteral("/inside")));
    QCOMPARE(run.transfer->finish(), DownloadTransfer::Outcome::WriteError);
    QCOMPARE(folderEntries(m_downloads.path()), QStringList{QStringLiteral("Tool.dmg")});
    QVERIFY(QFileInfo(destination).isDir());
    QVERIFY(QDir(destination).removeRecursively());
}

void tst_DownloadTransfer::writeFailureAbortsTheTransfer()
{
    // A file-size limit makes the partial file's writes fail past 1 MiB, as a full disk would.
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
    // the write fails with an error that the transfer can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
    // again without special rights.
    limited.rlim_cur = 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);

    Run run = startTransfer(QStringLiteral("Tool.dmg"),
                            TestServer::throttle(QStringLiteral("Tool.dmg"), 8 * 1024 * 1024));
    // The result is kept and checked later, because a failing QVERIFY returns at once and would
    // leave the limit and the ignored signal in force for the tests that follow.
    const bool finished = waitFinished(run.reply);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(finished);
    // Aborted, not run to its end.
    QCOMPARE(run.reply->error(), QNetworkReply::OperationCanceledError);
    // The outcome names the failed write, although the reply itself reports only that it was
    // cancelled.
    QCOMPARE(run.transfer->finish(), DownloadTransfer::Outcome::WriteError);
    QVERIFY(folderEntries(m_downloads.path()).isEmpty());
}

void tst_DownloadTransfer::checksum_data()
{
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<bool>("saved");

    // The hash can be computed here because Qt Test runs initTestCase(), which fills m_body,
    // before any data function.
    const QString right
        = QString::fromLatin1(QCryptographicHash::hash(m_body, QCryptographicHash::Sha256).toHex());
    QTest::newRow("none given") << QString() << true;
    QTest::newRow("right") << right << true;
    QTest::newRow("right, in capitals and padded")
        << QStringLiteral("  ") + right.toUpper() << true;
    // The first 63 digits are kept and the last is changed: a 0 becomes 1, and any other digit
    // becomes 0. The value is still a well-formed hash, but never the right one.
    QTest::newRow("one digit off")
        << (right.left(63) + (right.endsWith(QLatin1Char('0')) ? "1" : "0")) << false;
    // Text that is not a hash counts as a mismatch and not as "none given", so a garbled checksum
    // does not switch the check off.
    QTest::newRow("not a hash at all") << QStringLiteral("n/a") << false;
}

void tst_DownloadTransfer::checksum()
{
    QFETCH(QString, sha256);
    QFETCH(bool, saved);

    Run run = startTransfer(QStringLiteral("Tool.dmg"), QStringLiteral("Tool.dmg"), sha256);
    QVERIFY(waitFinished(run.reply));
    QCOMPARE(run.transfer->finish(), saved ? DownloadTransfer::Outcome::Saved
                                           : DownloadTransfer::Outcome::ChecksumMismatch);
    const QString destination = m_downloads.path() + QStringLiteral("/Tool.dmg");
    if (saved) {
        QVERIFY(content(destination) == m_body);
        QVERIFY(QFile::remove(destination));
    }
    // After a mismatch this shows that the refused file was deleted, under its final name as well
    // as under its partial one.
    QVERIFY(folderEntries(m_downloads.path()).isEmpty());
}

void tst_DownloadTransfer::errorTextHidesThePassword()
{
    DownloadTransfer transfer(
        DownloadTransfer::Entry{QStringLiteral("Tool"), QStringLiteral("Tool.dmg"), {}, {}},
        m_downloads.path());
    QVERIFY(transfer.open());
    QUrl url(m_server->url() + TestServer::status(404));
    url.setUserName(QStringLiteral("reader"));
    url.setPassword(QStringLiteral("s3cr3t-w0rd"));
    QNetworkReply *reply = transfer.start(m_manager, url);
    QVERIFY(waitFinished(reply));
    QCOMPARE(transfer.finish(), DownloadTransfer::Outcome::NetworkError);

    // The network library quotes the whole address, password included.
    QVERIFY2(reply->errorString().contains(QStringLiteral("s3cr3t-w0rd")),
             qPrintable(reply->errorString()));
    // Only the beginning of the password is searched for, so a text that cut it short would fail
    // too. The check before this one proves that the reply's own text has the password in it; if
    // it did not, this one would show nothing.
    QVERIFY2(!transfer.errorString().contains(QStringLiteral("s3cr3t")),
             qPrintable(transfer.errorString()));
    // The user name stays in the address, so only the password is taken out.
    QVERIFY2(transfer.errorString().contains(QStringLiteral("http://reader@127.0.0.1:")),
             qPrintable(transfer.errorString()));
}

void tst_DownloadTransfer::failedTransferIsResumed_data()
{
    // How the server answers the second transfer, for the file Own.dmg.
    QTest::addColumn<QString>("then");
    // The file changes on the server between the two transfers.
    QTest::addColumn<bool>("changed");
    // The second transfer's answer brings only the rest.
    QTest::addColumn<bool>("resumed");
    // The least number of requests for the route over both transfers. Two are the failed one and
    // its successor; the 416 row needs a third, since the refused range is followed by a request
    // for the whole file.
    QTest::addColumn<int>("requests");

    const QString file = QStringLiteral("Own.dmg");
    QTest::newRow("206 appends the rest") << file << false << true << 2;
    QTest::newRow("server ignoring Range: 200 starts over") << TestServer::noRange(file) << false << false << 2;
    QTest::newRow("416 starts over") << TestServer::rangeFails(file) << false << false << 3;
    QTest::newRow("validator changed: 200 starts over") << file << true << false << 2;
}

void tst_DownloadTransfer::failedTransferIsResumed()
{
    QFETCH(QString, then);
    QFETCH(bool, changed);
    QFETCH(bool, resumed);
    QFETCH(int, requests);

    // A file of its own, which may change between the two transfers.
    QByteArray body = m_body;
    const QString file = QStringLiteral("Own.dmg");
    QVERIFY(QFile::copy(m_root.filePath(QStringLiteral("Tool.dmg")), m_root.filePath(file)));
    // Runs on every way out, a failed check included. QFile::copy() does not overwrite, so a file
    // left behind would make the next row's copy fail.
    const auto cleanup = qScopeGuard([this, file] { QFile::remove(m_root.filePath(file)); });
    // The five extra bytes put the cut off any round block size, so a resume that rounded its
    // offset would show in the content.
    const qint64 cut = 1024 * 1024 + 5;
    // The key is made from the row's name, so each row gets a sequence of its own and starts with
    // the first answer.
    const QString key = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    // The first request gets validators and a body that breaks off, the later ones get the row's
    // own answer. Both transfers use this same route, because a kept part is not resumed for
    // another address.
    const QString route = TestServer::sequence(
        key, TestServer::withValidators(TestServer::resetLater(file, cut, 300)), then);
    const qint64 kept = failInTheBody(route);
    QVERIFY(kept > 0 && kept <= cut);
    // Offsets in a Range header count from zero, so the first byte still needed has the number of
    // bytes kept: with 1048581 kept, the request is "bytes=1048581-".
    const QString before = QStringLiteral("Range: bytes=%1-").arg(kept);
    if (changed) {
        // XOR with a value other than zero is sure to change the byte. It lies near the start, in
        // the part already kept, and the size stays the same, so appending to the old part would
        // give a file of the right length with wrong content.
        body[10] = char(body.at(10) ^ 0x55);
        QFile rewritten(m_root.filePath(file));
        QVERIFY(rewritten.open(QIODevice::WriteOnly));
        QCOMPARE(rewritten.write(body), body.size());
    }

    // The checksum is the whole file's, the kept part included.
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    // The server's list of headers goes on growing over the whole run, so the position is noted to
    // look only at what the second transfer sends.
    const int headersBefore = m_server->requestHeaders().size();
    Run run = startTransfer(QStringLiteral("Tool.dmg"), route, sha256);
    QVERIFY(run.reply);
    QSignalSpy progress(run.transfer.get(), &DownloadTransfer::progress);
    // Waits for the transfer and not for run.reply, since after a 416 the first reply ends while
    // the transfer goes on with another request.
    QVERIFY(waitFinished(run.transfer.get()));
    QCOMPARE(run.transfer->finish(), DownloadTransfer::Outcome::Saved);
    // The network library may also send a request again when its connection breaks early.
    QVERIFY(m_server->requestCount(route) >= requests);

    // The second transfer asked for the rest, under the validator the first was sent with, and
    // any request sent again asked for the same.
    const QStringList asked = m_server->requestHeaders().mid(headersBefore);
    // The headers come in pairs, Range and then If-Range, so the count has to be even and the loop
    // moves on by two.
    QVERIFY2(asked.size() >= 2 && asked.size() % 2 == 0, qPrintable(asked.join('\n')));
    for (qsizetype i = 0; i < asked.size(); i += 2) {
        // The quote right after the header's name demands a strong entity tag: a weak one would
        // begin with W/, and a date has no quotes.
        QVERIFY2(asked.at(i) == before && asked.at(i + 1).startsWith(QStringLiteral("If-Range: \"")),
                 qPrintable(asked.join('\n')));
    }
    const QString destination = m_downloads.path() + QStringLiteral("/Tool.dmg");
    QVERIFY(content(destination) == body);
    QCOMPARE(folderEntries(m_downloads.path()), QStringList{QStringLiteral("Tool.dmg")});
    // A resumed transfer counts the kept bytes as done from its first step.
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), (QVariantList{qint64(body.size()), qint64(body.size())}));
    // Holds only where the rest was appended. A transfer that starts over counts from zero again,
    // so its first step may lie below the kept size.
    if (resumed)
        QVERIFY(progress.first().at(0).toLongLong() > kept);
    QVERIFY(QFile::remove(destination));
}

void tst_DownloadTransfer::keptPartialIsNotResumedForAnotherAddress()
{
    const qint64 cut = 512 * 1024;
    QVERIFY(failInTheBody(TestServer::withValidators(TestServer::resetLater(QStringLiteral("Tool.dmg"), cut, 300))) > 0);
    const int headersBefore = m_server->requestHeaders().size();
    // The same file name and content as before, but without the validators in the route, so the
    // address differs from the one the part came from.
    Run run = startTransfer(QStringLiteral("Tool.dmg"), QStringLiteral("Tool.dmg"));
    QVERIFY(waitFinished(run.transfer.get()));
    QCOMPARE(run.transfer->finish(), DownloadTransfer::Outcome::Saved);
    // No Range or If-Range was recorded, so the file was fetched from its beginning. The later
    // listing shows that the kept part and its resume data are gone as well.
    QCOMPARE(m_server->requestHeaders().mid(headersBefore), QStringList());
    const QString destination = m_downloads.path() + QStringLiteral("/Tool.dmg");
    QVERIFY(content(destination) == m_body);
    QCOMPARE(folderEntries(m_downloads.path()), QStringList{QStringLiteral("Tool.dmg")});
    QVERIFY(QFile::remove(destination));
}

void tst_DownloadTransfer::cancelDeletesAKeptPartial()
{
    const qint64 cut = 512 * 1024;
    const QString route = TestServer::withValidators(TestServer::resetLater(QStringLiteral("Tool.dmg"), cut, 300));
    QVERIFY(failInTheBody(route) > 0);
    Run run = startTransfer(QStringLiteral("Tool.dmg"), route);
    QVERIFY(run.reply);
    // Unlike a failure, cancelling gives up the part kept by an earlier transfer too, along with
    // its resume data. It comes straight after the start, before any event has been handled.
    run.transfer->cancel();
    QCOMPARE(folderEntries(m_downloads.path()), QStringList());
}

void tst_DownloadTransfer::announcedSizeBeyondTheFreeSpace_data()
{
    QTest::addColumn<qint64>("beyond");
    // The disk's free space, less the announced size.
    QTest::newRow("more than the disk holds") << qint64(-1024LL * 1024 * 1024);
    // This size would fit on the disk but leave only 10 MiB free, less than the 104857600 bytes to
    // be kept. The row above announces 1 GiB more than is free, as subtracting a negative number
    // adds to the size.
    QTest::newRow("into the 100 MB kept free") << qint64(10LL * 1024 * 1024);
}

void tst_DownloadTransfer::announcedSizeBeyondTheFreeSpace()
{
    QFETCH(qint64, beyond);
    const qint64 available = QStorageInfo(m_downloads.path()).bytesAvailable();
    QVERIFY(available > 0);
    const qint64 announced = available - beyond;
    // The server announces the size and sends nothing: only a check of the announcement ends it.
    Run run = startTransfer(QStringLiteral("Tool.dmg"), TestServer::announce(announced));
    QVERIFY(waitFinished(run.transfer.get()));
    // The refusal is reported as a NetworkError, although it is the transfer that ended the
    // request, so only the error text tells the two apart.
    QCOMPARE(run.transfer->finish(), DownloadTransfer::Outcome::NetworkError);
    const QString error = run.transfer->errorString();
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("^Not enough free space in (.+): the download needs (\\d+) bytes, "
                                            "(\\d+) bytes are free and 104857600 bytes are kept free$"))
              .match(error);
    QVERIFY2(match.hasMatch(), qPrintable(error));
    // The three captures are the folder, the announced size and the free space measured by the
    // transfer. That last figure can differ from the one read above, so the final comparison uses
    // it and not the test's own.
    QCOMPARE(match.captured(1), m_downloads.path());
    QCOMPARE(match.captured(2).toLongLong(), announced);
    // Other tests may write beside it meanwhile: the message's own sizes must refuse the download.
    QVERIFY(announced > match.captured(3).toLongLong() - DownloadTransfer::SPARE_BYTES);
    QCOMPARE(folderEntries(m_downloads.path()), QStringList());
}

QTEST_GUILESS_MAIN(tst_DownloadTransfer)
#include "tst_downloadtransfer.moc"
