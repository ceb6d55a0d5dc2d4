#include "ScanFixture.h"
#include "Debug.h"
#include "Profiler.h"
#include "SkipStore.h"
#include "TestHome.h"

#include <QDir>
#include <QtTest>

// The skipped versions: the rule against the catalogue's version, the file across restarts, and a
// damaged file set aside.
class tst_SkipStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void isSkipped_data();
    void isSkipped();
    void keptAcrossARestart();
    void stopSkipping();
    void newerReleaseDropsTheSkip_data();
    void newerReleaseDropsTheSkip();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void unwritableFile();

private:
    QString folder() const { return m_folder->path() + QLatin1Char('/'); }
    QString path() const { return folder() + QLatin1String(SkipStore::FILE_NAME); }
    static QByteArray read(const QString &path);
    static bool write(const QString &path, const QByteArray &content);

    TestHome m_home;
    LogReader m_log{m_home};
    // Stands for the program's folder; the log stays in the home's.
    std::unique_ptr<QTemporaryDir> m_folder;
    // Only its version comparison is used: nothing is fetched or scanned.
    Profiler m_profiler{QString(), QString(), QStringLiteral(","), QString()};
};

QByteArray tst_SkipStore::read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool tst_SkipStore::write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(content) == content.size();
}

void tst_SkipStore::initTestCase()
{
    Debug::init();
}

void tst_SkipStore::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_log.mark();
}

void tst_SkipStore::isSkipped_data()
{
    QTest::addColumn<QString>("catalogueVersion");
    QTest::addColumn<bool>("skipped");

    QTest::newRow("the skipped version") << "2.4" << true;
    QTest::newRow("an older one") << "2.3.9" << true;
    QTest::newRow("equal by comparison") << "2.4.0 (812)" << true;
    QTest::newRow("a newer one") << "2.4.1" << false;
    QTest::newRow("1.10 above the skipped 1.9 reads as newer") << "2.10" << false;
}

void tst_SkipStore::isSkipped()
{
    QFETCH(QString, catalogueVersion);
    QFETCH(bool, skipped);

    SkipStore store(path(), &m_profiler);
    QVERIFY(store.skip(QStringLiteral("Orrin Mixer"), QStringLiteral("2.4")));
    QCOMPARE(store.isSkipped(QStringLiteral("Orrin Mixer"), catalogueVersion), skipped);
    QVERIFY(!store.isSkipped(QStringLiteral("Orrin"), catalogueVersion));
    QVERIFY(!store.isSkipped(QStringLiteral("orrin mixer"), catalogueVersion));
}

void tst_SkipStore::keptAcrossARestart()
{
    // Characters that no XML element name could hold.
    const QString odd = QStringLiteral("Qu\u00efll <Draw> & \"Co\" 2/3\tbeta");
    {
        SkipStore store(path(), &m_profiler);
        QVERIFY(store.skip(QStringLiteral("Tallow Notes"), QStringLiteral("1.2")));
        QVERIFY(store.skip(odd, QStringLiteral("4.1 (77)")));
    }
    QVERIFY(QFileInfo::exists(path()));

    SkipStore reread(path(), &m_profiler);
    QCOMPARE(reread.skippedVersion(QStringLiteral("Tallow Notes")), QStringLiteral("1.2"));
    QCOMPARE(reread.skippedVersion(odd), QStringLiteral("4.1 (77)"));
    QVERIFY(reread.isSkipped(odd, QStringLiteral("4.1")));
    QCOMPARE(m_log.matching(QStringLiteral("[WARNING]")), QStringList());
    QCOMPARE(m_log.matching(QStringLiteral("[ERROR]")), QStringList());
    // No temporary file is left beside it.
    QCOMPARE(QDir(folder()).entryList(QDir::Files),
             QStringList{QLatin1String(SkipStore::FILE_NAME)});
}

void tst_SkipStore::stopSkipping()
{
    {
        SkipStore store(path(), &m_profiler);
        QVERIFY(store.skip(QStringLiteral("Brisk Mail"), QStringLiteral("3.0")));
        QVERIFY(store.skip(QStringLiteral("Tallow Notes"), QStringLiteral("1.2")));
        QVERIFY(store.stopSkipping(QStringLiteral("Brisk Mail")));
        QVERIFY(!store.isSkipped(QStringLiteral("Brisk Mail"), QStringLiteral("3.0")));
    }
    SkipStore reread(path(), &m_profiler);
    QCOMPARE(reread.skippedVersion(QStringLiteral("Brisk Mail")), QString());
    QCOMPARE(reread.skippedVersion(QStringLiteral("Tallow Notes")), QStringLiteral("1.2"));
}

void tst_SkipStore::newerReleaseDropsTheSkip_data()
{
    QTest::addColumn<QString>("catalogueVersion");
    QTest::addColumn<bool>("dropped");

    QTest::newRow("newer") << "3.0.1" << true;
    QTest::newRow("the same") << "3.0" << false;
    QTest::newRow("older") << "2.9" << false;
    QTest::newRow("entry no longer listed") << "" << false;
}

void tst_SkipStore::newerReleaseDropsTheSkip()
{
    QFETCH(QString, catalogueVersion);
    QFETCH(bool, dropped);

    {
        SkipStore store(path(), &m_profiler);
        QVERIFY(store.skip(QStringLiteral("Brisk Mail"), QStringLiteral("3.0")));
        QCOMPARE(store.dropOutdated(QStringLiteral("Brisk Mail"), catalogueVersion), dropped);
    }
    SkipStore reread(path(), &m_profiler);
    QCOMPARE(reread.skippedVersion(QStringLiteral("Brisk Mail")),
             dropped ? QString() : QStringLiteral("3.0"));
    // A newer release shows as an update again even when nothing dropped it yet.
    QCOMPARE(reread.isSkipped(QStringLiteral("Brisk Mail"), QStringLiteral("3.0.1")), false);
}

void tst_SkipStore::damagedFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("cut short") << QByteArray("{\"Brisk Mail\": \"3.");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a list") << QByteArray("[\"Brisk Mail\", \"3.0\"]");
    QTest::newRow("a version that is no text") << QByteArray("{\"Brisk Mail\": 3}");
}

void tst_SkipStore::damagedFileIsSetAside()
{
    QFETCH(QByteArray, content);
    QVERIFY(write(path(), content));
    const QByteArray config = "<?xml version=\"1.0\"?><root/>";
    QVERIFY(write(folder() + QStringLiteral("config.xml"), config));

    SkipStore store(path(), &m_profiler);
    QVERIFY(!store.isSkipped(QStringLiteral("Brisk Mail"), QStringLiteral("3.0")));

    const QStringList warnings = m_log.matching(QStringLiteral("[WARNING] Skips - Damaged file"));
    QCOMPARE(warnings.size(), 1);
    const QStringList aside = QDir(folder())
                                  .entryList({QStringLiteral("skips.damaged-*.json")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(warnings.first().endsWith(folder() + aside.first()), qPrintable(warnings.first()));
    QCOMPARE(read(folder() + aside.first()), content);
    QVERIFY(!QFileInfo::exists(path()));
    QCOMPARE(read(folder() + QStringLiteral("config.xml")), config);

    // The program goes on: a new skip starts a fresh file, and the set-aside copy stays.
    QVERIFY(store.skip(QStringLiteral("Tallow Notes"), QStringLiteral("1.2")));
    QCOMPARE(SkipStore(path(), &m_profiler).skippedVersion(QStringLiteral("Tallow Notes")),
             QStringLiteral("1.2"));
    QCOMPARE(read(folder() + aside.first()), content);
}

void tst_SkipStore::unwritableFile()
{
    // A folder where the file should be: it can be neither read nor replaced.
    QVERIFY(QDir().mkpath(path()));
    SkipStore store(path(), &m_profiler);
    QCOMPARE(m_log.matching(QStringLiteral("[ERROR] Skips - Cannot read file ")).size(), 1);

    QVERIFY(!store.skip(QStringLiteral("Brisk Mail"), QStringLiteral("3.0")));
    QCOMPARE(m_log.matching(QStringLiteral("[ERROR] Skips - Saving failed: ")).size(), 1);
    // The decision holds for this run all the same.
    QVERIFY(store.isSkipped(QStringLiteral("Brisk Mail"), QStringLiteral("3.0")));
    QVERIFY(QFileInfo(path()).isDir());
}

QTEST_GUILESS_MAIN(tst_SkipStore)
#include "tst_skipstore.moc"
