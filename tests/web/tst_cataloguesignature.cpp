/*
 * Checks how WebProfiler treats catalogues with a minisign signature, and how the public key line
 * is parsed. The set-up writes the same catalogue once per case, signs the copies with real key
 * pairs and then damages some of the results, so a test only has to name a file and the outcome it
 * expects. Tests that fetch serve that folder from their own TestServer and compare the names
 * kept, the error text, the log and the request counts after update(). Signing has to come before
 * the damage, and the log is marked before the update() under test so that earlier lines are not
 * counted.
 */
#include "Debug.h"
#include "Minisign.h"
#include "ScanFixture.h"
#include "TestHome.h"
#include "TestServer.h"
#include "WebProfiler.h"

#include <QProcess>
#include <QtTest>

// Signed catalogues: keys and signature files made by the real minisign command, and a catalogue
// that is refused, whole, whenever its signature does not hold.
class tst_CatalogueSignature : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void publicKey_data();
    void publicKey();
    void signedCatalogue_data();
    void signedCatalogue();
    void unsignedCatalogueSaysSo();
    void brokenKeyFetchesNothing();
    void copyIsVerifiedAgain_data();
    void copyIsVerifiedAgain();

private:
    // A key pair in the work folder; returns the public key's base64 line.
    QString generateKey(const QString &name);
    // Signs a file of the served folder with minisign (prehashed, or legacy with -l).
    void sign(const QString &file, const QString &key, bool legacy, const QString &trustedComment);
    // Only builds the path; the file need not exist yet, so it serves for writing as well as for
    // reading.
    QString served(const QString &name) const { return m_root.filePath(name); }

    // Declared before m_log, because members are initialised in declaration order and m_log's
    // initialiser refers to m_home.
    TestHome m_home;
    LogReader m_log{m_home};
    // Separate from m_root, so the secret keys do not lie in the folder that the test server
    // serves.
    QTemporaryDir m_keys;
    QTemporaryDir m_root;
    QString m_publicKey;
    QString m_otherKey;
};

namespace {

const QByteArray CATALOGUE("Name,Version,Release date,Filename,Ignored\n"
                           "Orrin Mixer,2.6.0,2025-06-10,OrrinMixer-2.6.0.zip,0\n"
                           "Tallow Notes,1.2,2024-11-20,TallowNotes.pkg,0\n");
// In the order of the catalogue's lines, since getAppList() is compared as a list and not as a
// set.
const QStringList CATALOGUE_NAMES{QStringLiteral("Orrin Mixer"), QStringLiteral("Tallow Notes")};
const QString REFUSED = QStringLiteral("The catalogue's signature could not be verified: ");
const QString NOT_VERIFIED = QStringLiteral("[ERROR] WebProfiler - Signature not verified: ");

// WriteOnly truncates, so a shorter text leaves no tail of the old one, which the cut signature
// file relies on. The file is closed when the function returns, and the data can then be read by
// the server or by minisign.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that cannot be opened gives the same empty result as an empty file; callers notice it
// through the checks they make afterwards.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The key id as the key file's comment names it.
QString keyIdOf(const QString &publicKey)
{
    // The line must be a valid key, because the parsed result is dereferenced without asking
    // whether it holds one.
    QString error;
    return MinisignSignature::keyIdText(MinisignKey::fromBase64(publicKey, &error)->keyId());
}

} // namespace

void tst_CatalogueSignature::initTestCase()
{
    Debug::init();
    // Both folders must exist before the keys are made: generateKey() writes into the first, and
    // the catalogues go into the second.
    QVERIFY(m_keys.isValid());
    QVERIFY(m_root.isValid());
    m_publicKey = generateKey(QStringLiteral("publisher"));
    m_otherKey = generateKey(QStringLiteral("other"));
    QVERIFY(!m_publicKey.isEmpty() && !m_otherKey.isEmpty());

    // One catalogue per case, each with the .minisig beside it that the case needs.
    const QString trusted = QStringLiteral("timestamp:1790000000\tfile:catalogue.csv\tpublished by the team");
    // All eight files start out identical, so a difference in outcome comes from the signature or
    // from the changes made further down. "no-signature" is written here but never signed, which
    // leaves it without a .minisig.
    for (const char *name : {"prehashed", "legacy", "tampered", "other-key", "truncated", "no-signature",
                             "comment-changed", "crlf"})
        QVERIFY(writeFile(served(QLatin1String(name) + QStringLiteral(".csv")), CATALOGUE));
    sign(QStringLiteral("prehashed.csv"), QStringLiteral("publisher"), false, trusted);
    sign(QStringLiteral("legacy.csv"), QStringLiteral("publisher"), true, trusted);
    sign(QStringLiteral("tampered.csv"), QStringLiteral("publisher"), false, trusted);
    // Properly signed, but with the second key pair, while the tests hand WebProfiler the
    // publisher's key. Only the key id and the signature differ from the accepted case.
    sign(QStringLiteral("other-key.csv"), QStringLiteral("other"), false, trusted);
    sign(QStringLiteral("truncated.csv"), QStringLiteral("publisher"), false, trusted);
    sign(QStringLiteral("comment-changed.csv"), QStringLiteral("publisher"), false, trusted);
    sign(QStringLiteral("crlf.csv"), QStringLiteral("publisher"), true, trusted);

    // One byte of the catalogue changed after signing: "2.6.0" becomes "2.7.0".
    QByteArray tampered = CATALOGUE;
    // replace() changes every occurrence, so the version cell and the file name in the same line
    // both become 2.7.0. The length stays the same, and the .minisig made above still belongs to
    // the old bytes.
    tampered.replace("2.6.0", "2.7.0");
    QVERIFY(writeFile(served(QStringLiteral("tampered.csv")), tampered));
    // The signature file cut after its second line.
    const QByteArray full = readFile(served(QStringLiteral("truncated.csv.minisig")));
    // The inner indexOf() finds the first line end and the outer one the second; the + 1 keeps
    // that second line end. Split at line ends, the rest gives three pieces, the last of them
    // empty, which matches the "3 of its 4 lines" expected later.
    QVERIFY(writeFile(served(QStringLiteral("truncated.csv.minisig")),
                      full.left(full.indexOf('\n', full.indexOf('\n') + 1) + 1)));
    // The trusted comment rewritten: the signature of the data still holds, the global one not.
    QByteArray changed = readFile(served(QStringLiteral("comment-changed.csv.minisig")));
    changed.replace("published by the team", "published by someone");
    QVERIFY(writeFile(served(QStringLiteral("comment-changed.csv.minisig")), changed));
    // A signature file that went through a tool writing CRLF line ends.
    QByteArray crlf = readFile(served(QStringLiteral("crlf.csv.minisig")));
    // The trusted comment was signed without a carriage return, so a reader that left the "\r" on
    // that line would check different bytes and refuse a good signature.
    crlf.replace("\n", "\r\n");
    QVERIFY(writeFile(served(QStringLiteral("crlf.csv.minisig")), crlf));
}

void tst_CatalogueSignature::init()
{
    m_log.mark();
}

QString tst_CatalogueSignature::generateKey(const QString &name)
{
    QProcess minisign;
    // -W makes a key without a password. Otherwise minisign would ask for one, both here and at
    // each signing, and the process would wait for input that nobody gives.
    minisign.start(QStringLiteral("minisign"),
                   {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), m_keys.filePath(name + ".pub"),
                    QStringLiteral("-s"), m_keys.filePath(name + ".key")});
    // A command that is not installed also ends up here, with the cause in errorString(). The
    // empty result is what initTestCase() tests for.
    if (!minisign.waitForFinished(30000) || minisign.exitCode() != 0) {
        qWarning() << "minisign -G failed:" << minisign.errorString() << minisign.readAllStandardError();
        return {};
    }
    // The key file: its untrusted comment, then the base64 line.
    return QString::fromLatin1(readFile(m_keys.filePath(name + ".pub"))).split(QLatin1Char('\n')).value(1);
}

void tst_CatalogueSignature::sign(const QString &file, const QString &key, bool legacy, const QString &trustedComment)
{
    QStringList arguments{QStringLiteral("-S"), QStringLiteral("-s"), m_keys.filePath(key + ".key"),
                          QStringLiteral("-m"), served(file), QStringLiteral("-t"), trustedComment};
    if (legacy)
        arguments << QStringLiteral("-l");
    QProcess minisign;
    minisign.start(QStringLiteral("minisign"), arguments);
    // A failed check in this helper returns to initTestCase(), which carries on, but the failure
    // is recorded and Qt Test then runs none of the test functions.
    QVERIFY2(minisign.waitForFinished(30000) && minisign.exitCode() == 0,
             qPrintable(minisign.errorString() + QString::fromUtf8(minisign.readAllStandardError())));
    // minisign names the algorithm in the signature line's first two bytes: "ED" prehashed.
    QString error;
    const auto signature = MinisignSignature::parse(readFile(served(file + ".minisig")), &error);
    QVERIFY2(signature, qPrintable(error));
    // Guards the cases themselves: if minisign picked the other algorithm, the "legacy" and
    // "prehashed" rows would quietly test the same thing.
    QCOMPARE(signature->isPrehashed(), !legacy);
}

void tst_CatalogueSignature::publicKey_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");

    // A legacy minisign key of the documentation's format, built here from known bytes.
    const QByteArray bytes = "Ed" + QByteArray::fromHex("0123456789abcdef") + QByteArray(32, 'k');
    const QString good = QString::fromLatin1(bytes.toBase64());
    QTest::newRow("key line") << good << "";
    QTest::newRow("white space around it") << "  " + good + "\t\n" << "";
    QTest::newRow("one byte short") << QString::fromLatin1(bytes.left(41).toBase64())
                                    << "the public key has 41 bytes, not 42";
    QTest::newRow("one byte more") << QString::fromLatin1((bytes + 'x').toBase64())
                                   << "the public key has 43 bytes, not 42";
    QTest::newRow("not base64") << "RWQ!!!notbase64" << "the public key is not base64";
    QTest::newRow("empty") << "" << "the public key has 0 bytes, not 42";
    QTest::newRow("another algorithm") << QString::fromLatin1(("Xy" + bytes.mid(2)).toBase64())
                                       << "the public key is not an Ed25519 key";
}

void tst_CatalogueSignature::publicKey()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    QString reason;
    const std::optional<MinisignKey> key = MinisignKey::fromBase64(line, &reason);
    // An empty error column means success, so this also demands that a good key leaves the reason
    // untouched, and the next check ties the presence of a key to the same column.
    QCOMPARE(reason, error);
    QCOMPARE(key.has_value(), error.isEmpty());
    if (key) {
        QCOMPARE(key->keyId(), QByteArray::fromHex("0123456789abcdef"));
        // The id is stored with its lowest byte first and shown as a number: the bytes 01 23 ...
        // EF are printed from the last to the first, giving EFCDAB8967452301.
        QCOMPARE(MinisignSignature::keyIdText(key->keyId()), QStringLiteral("EFCDAB8967452301"));
    }
}

void tst_CatalogueSignature::signedCatalogue_data()
{
    QTest::addColumn<QString>("file");
    // The reason the catalogue is refused; empty when it is accepted.
    QTest::addColumn<QString>("reason");

    QTest::newRow("prehashed, minisign's default") << "prehashed.csv" << "";
    QTest::newRow("legacy, minisign -l") << "legacy.csv" << "";
    QTest::newRow("CRLF line ends in the signature file") << "crlf.csv" << "";
    QTest::newRow("a byte changed in the catalogue") << "tampered.csv" << "the signature does not match the catalogue";
    QTest::newRow("signed by another key") << "other-key.csv"
                                           << QStringLiteral("signed by another key (key id %1, expected %2)");
    QTest::newRow("signature file truncated") << "truncated.csv" << "the signature file has 3 of its 4 lines";
    QTest::newRow("trusted comment changed") << "comment-changed.csv"
                                             << "the trusted comment does not match its signature";
    QTest::newRow("no signature on the server") << "no-signature.csv" << "no signature received from %1";
}

void tst_CatalogueSignature::signedCatalogue()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);

    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The key ids and the server's address exist only at run time, so the data rows carry
    // placeholders that are filled in here. The other reasons are used as they stand.
    if (file == QLatin1String("other-key.csv"))
        reason = reason.arg(keyIdOf(m_otherKey), keyIdOf(m_publicKey));
    else if (file == QLatin1String("no-signature.csv"))
        reason = reason.arg(server.url() + file + QStringLiteral(".minisig"));

    WebProfiler catalogue(server.url(), file, QStringLiteral(","), QStringLiteral("soft/"));
    catalogue.setPublicKey(m_publicKey);
    m_log.mark();
    catalogue.update();

    QCOMPARE(server.requestCount(file), 1);
    // The signature is fetched with the catalogue's retry: twice when it is missing.
    QCOMPARE(server.requestCount(file + QStringLiteral(".minisig")), file == QLatin1String("no-signature.csv") ? 2 : 1);
    const QStringList errors = m_log.matching(QStringLiteral("[ERROR] "));
    if (reason.isEmpty()) {
        QCOMPARE(catalogue.getAppList(), CATALOGUE_NAMES);
        QCOMPARE(catalogue.lastError(), QString());
        QCOMPARE(errors, QStringList());
        // The trusted comment was signed with tabs between its parts; the log shows a "?" in place
        // of each.
        QCOMPARE(m_log.matching(QStringLiteral("[INFO] WebProfiler - Signature verified")),
                 QStringList{QStringLiteral("[INFO] WebProfiler - Signature verified, trusted comment: "
                                            "timestamp:1790000000?file:catalogue.csv?published by the team")});
        return;
    }
    // Nothing of a refused catalogue is kept.
    QCOMPARE(catalogue.getAppList(), QStringList());
    QCOMPARE(catalogue.getVersion(QStringLiteral("Orrin Mixer")), QString());
    QCOMPARE(catalogue.lastError(), REFUSED + reason);
    // endsWith() compares the last entry of the list, so other error lines, such as those of a
    // failed download, may come before the refusal.
    QVERIFY2(errors.endsWith(NOT_VERIFIED + reason), qPrintable(errors.join('\n')));
    QVERIFY(m_log.matching(QStringLiteral("[INFO] WebProfiler - Signature verified")).isEmpty());
}

void tst_CatalogueSignature::unsignedCatalogueSaysSo()
{
    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    WebProfiler catalogue(server.url(), QStringLiteral("prehashed.csv"), QStringLiteral(","), QString());
    m_log.mark();
    catalogue.update();

    QCOMPARE(catalogue.getAppList(), CATALOGUE_NAMES);
    // A .minisig does lie beside this catalogue on the server; without a key it is not even asked
    // for.
    QCOMPARE(server.requestCount(QStringLiteral("prehashed.csv.minisig")), 0);
    QCOMPARE(m_log.matching(QStringLiteral("[INFO] WebProfiler - Catalogue not signed")),
             QStringList{QStringLiteral("[INFO] WebProfiler - Catalogue not signed: no public key set")});
}

void tst_CatalogueSignature::brokenKeyFetchesNothing()
{
    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    WebProfiler catalogue(server.url(), QStringLiteral("prehashed.csv"), QStringLiteral(","), QString());
    // A character lost when the key was copied.
    catalogue.setPublicKey(m_publicKey.chopped(4));
    m_log.mark();
    catalogue.update();

    QCOMPARE(catalogue.getAppList(), QStringList());
    QCOMPARE(catalogue.lastError(), REFUSED + QStringLiteral("the public key has 39 bytes, not 42"));
    QCOMPARE(m_log.matching(QStringLiteral("[ERROR] ")),
             QStringList{NOT_VERIFIED + QStringLiteral("the public key has 39 bytes, not 42")});
    // The key is judged before the network is used, so a catalogue that could not be verified is
    // not downloaded either.
    QCOMPARE(server.requestCount(QStringLiteral("prehashed.csv")), 0);
}

void tst_CatalogueSignature::copyIsVerifiedAgain_data()
{
    QTest::addColumn<bool>("tamperWithTheCopy");
    QTest::newRow("copy as kept") << false;
    QTest::newRow("a byte of the copy changed") << true;
}

void tst_CatalogueSignature::copyIsVerifiedAgain()
{
    QFETCH(bool, tamperWithTheCopy);
    const QString copyPath = m_home.programFolder() + QStringLiteral("catalogue.copy");
    // Both rows use the same path, and a copy left by the row before would turn the first update()
    // into one that already has something to compare with.
    QFile::remove(copyPath);
    TestServer server(m_root.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString file = QStringLiteral("prehashed.csv");
    WebProfiler catalogue(server.url(), file, QStringLiteral(","), QString());
    catalogue.setPublicKey(m_publicKey);
    catalogue.setCopyPath(copyPath);
    catalogue.update();
    QCOMPARE(catalogue.getAppList(), CATALOGUE_NAMES);
    if (tamperWithTheCopy) {
        QByteArray copy = readFile(copyPath);
        // Without this the replacement could find nothing to change, and the row would pass as an
        // untouched copy.
        QVERIFY(copy.contains("2.6.0"));
        QVERIFY(writeFile(copyPath, copy.replace("2.6.0", "2.7.0")));
    }

    // The first update() logged a verification of its own; marking here lets the count below cover
    // the second one alone.
    m_log.mark();
    catalogue.update();
    QCOMPARE(catalogue.getAppList(), CATALOGUE_NAMES);
    // Checked for both rows: the 2.7.0 written into the copy must not reach the table.
    QCOMPARE(catalogue.getVersion(QStringLiteral("Orrin Mixer")), QStringLiteral("2.6.0"));
    QCOMPARE(catalogue.lastError(), QString());
    QCOMPARE(m_log.matching(QStringLiteral("[INFO] WebProfiler - Signature verified")).size(), 1);
    const QStringList unchanged = m_log.matching(QStringLiteral("[INFO] WebProfiler - Catalogue unchanged"));
    const QStringList dropped = m_log.matching(QStringLiteral("[WARNING] WebProfiler - Last good copy dropped"));
    if (tamperWithTheCopy) {
        // The server vouched for the copy, which does not hold: fetched again in full, the
        // signature with it.
        QCOMPARE(unchanged, QStringList());
        QCOMPARE(dropped, QStringList{QStringLiteral("[WARNING] WebProfiler - Last good copy dropped, its signature "
                                                     "does not hold: the signature does not match the catalogue")});
        QCOMPARE(server.requestHeaders().filter(QStringLiteral("If-None-Match")).size(), 1);
        // One full fetch by the first update(), one conditional request answered from the tampered
        // copy's state, and one full fetch after the copy was dropped. Only the middle one carries
        // If-None-Match.
        QCOMPARE(server.requestCount(file), 3);
        QCOMPARE(server.requestCount(file + QStringLiteral(".minisig")), 2);
        QVERIFY(readFile(copyPath).contains("2.6.0"));
    } else {
        // The 304 brings nothing new to verify: the copy's own signature was checked.
        QCOMPARE(unchanged.size(), 1);
        QCOMPARE(dropped, QStringList());
        QCOMPARE(server.requestHeaders().filter(QStringLiteral("If-None-Match")).size(), 1);
        // The one request belongs to the first update(). The second still logged a verification,
        // so it used a signature kept from before.
        QCOMPARE(server.requestCount(file + QStringLiteral(".minisig")), 1);
    }
}

// A QCoreApplication is enough, as nothing here draws. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CatalogueSignature)
#include "tst_cataloguesignature.moc"
