/*
 * Checks how an unpacked archive is searched for something to install and how the finds are ranked
 * for the Mac's processor. The table-driven tests pass file names straight to score, mark,
 * isInstallable and isExcluded, while the walk tests build a throwaway folder tree with makeFile,
 * run candidates on it and compare the file names in the order returned. That order matters:
 * highest score first, then by name among equals. The trees live in temporary folders local to
 * each test, so the tests share no state and need no order between them.
 */
#include "InstallerChoice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The choice of the installable item in an unpacked archive: the scores by processor, and the walk.
class tst_InstallerChoice : public QObject
{
    Q_OBJECT

private slots:
    void score_data();
    void score();
    void mark_data();
    void mark();
    void installableNames_data();
    void installableNames();
    void walkTakesBundlesPackagesAndImagesAtEveryDepth();
    void walkTakesABundleWhole_data();
    void walkTakesABundleWhole();
    void walkLeavesHiddenEntriesAndLinksAlone();
    void walkSortsBestFirstKeepingNameOrderAmongEquals();
    void walkOfAnEmptyOrMissingFolder();

private:
    // Creates the parent folders first, because opening a QFile does not create them. A bundle
    // comes into being the same way, as a folder named in the middle of a path. QVERIFY2 returns
    // only from this helper, so after a failed open the calling test is marked as failed but still
    // runs on.
    static void makeFile(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write("x");
    }
    // Keeps the order of the candidates, so that comparing the result checks the sorting along
    // with the selection.
    static QStringList names(const QList<InstallerCandidate> &candidates)
    {
        QStringList result;
        for (const InstallerCandidate &candidate : candidates)
            result << candidate.fileName;
        return result;
    }
};

void tst_InstallerChoice::score_data()
{
    QTest::addColumn<QString>("name");
    // The expected scores: 2 when the name marks only the Mac's own processor, 1 when it marks
    // both, 0 when it marks none, -1 when it marks only the other one.
    QTest::addColumn<int>("onArm");
    QTest::addColumn<int>("onIntel");

    // The word universal has no weight of its own: the name scores 0 because no processor is found
    // in it.
    QTest::newRow("no marker") << "Tool-universal.dmg" << 0 << 0;
    QTest::newRow("both markers") << "Tool-arm64-x86_64.dmg" << 1 << 1;
    QTest::newRow("arm only") << "Tool-arm64.dmg" << 2 << -1;
    QTest::newRow("x64 only") << "Tool-x64.dmg" << -1 << 2;
    // One letter apart from arm64, yet it has to count for Intel alone.
    QTest::newRow("amd64 only") << "Tool_amd64.pkg" << -1 << 2;
    QTest::newRow("x86_64 only") << "Tool_x86_64.pkg" << -1 << 2;
    QTest::newRow("case does not matter") << "TOOL-ARM64.DMG" << 2 << -1;
    // The letters "arm" within Harmony are enough, so on an Intel Mac this name gets -1 and sorts
    // behind files with no marker.
    QTest::newRow("plain substring: Harmony counts as arm") << "Harmony.app" << 2 << -1;
}

void tst_InstallerChoice::score()
{
    QFETCH(QString, name);
    QFETCH(int, onArm);
    QFETCH(int, onIntel);

    QCOMPARE(InstallerChoice(QStringLiteral("arm64")).score(name), onArm);
    QCOMPARE(InstallerChoice(QStringLiteral("x86_64")).score(name), onIntel);
    // Anything but exactly "arm64" counts as an Intel Mac.
    QCOMPARE(InstallerChoice(QStringLiteral("ARM64")).score(name), onIntel);
    QCOMPARE(InstallerChoice(QString()).score(name), onIntel);
}

void tst_InstallerChoice::mark_data()
{
    QTest::addColumn<int>("score");
    QTest::addColumn<QString>("mark");

    // Scores 2 and 1 share the star: the mark tells a fitting file from an unmarked or a wrong
    // one, but not a build for one processor from a build for both.
    QTest::newRow("2") << 2 << QStringLiteral("\u2605");
    QTest::newRow("1") << 1 << QStringLiteral("\u2605");
    QTest::newRow("0") << 0 << QStringLiteral("\u00B7");
    QTest::newRow("-1") << -1 << QStringLiteral("\u2717");
}

void tst_InstallerChoice::mark()
{
    QFETCH(int, score);
    QFETCH(QString, mark);
    QCOMPARE(InstallerChoice::mark(score), mark);
}

void tst_InstallerChoice::installableNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("installable");
    // Independent of installable: an uninstaller has an installable ending and is excluded as
    // well, so neither answer can stand in for the other.
    QTest::addColumn<bool>("excluded");

    QTest::newRow("app") << "Tool.app" << true << false;
    QTest::newRow("pkg") << "Tool.pkg" << true << false;
    QTest::newRow("mpkg") << "Tool.mpkg" << true << false;
    QTest::newRow("dmg in capitals") << "TOOL.DMG" << true << false;
    QTest::newRow("zip") << "Tool.zip" << false << false;
    QTest::newRow("pattern only at the end") << "Tool.pkg.txt" << false << false;
    // The ending alone is a match here. In the walk a leading dot keeps a file out, as the
    // .Hidden.pkg case further down shows.
    QTest::newRow("no stem") << ".pkg" << true << false;
    QTest::newRow("Uninstaller app") << "Tool Uninstaller.app" << true << true;
    // The word is found at the start of a name as well as after other text, and its letter case
    // plays no part.
    QTest::newRow("lower-case uninstall") << "uninstall.pkg" << true << true;
}

void tst_InstallerChoice::installableNames()
{
    QFETCH(QString, name);
    QFETCH(bool, installable);
    QFETCH(bool, excluded);
    QCOMPARE(InstallerChoice::isInstallable(name), installable);
    QCOMPARE(InstallerChoice::isExcluded(name), excluded);
}

void tst_InstallerChoice::walkTakesBundlesPackagesAndImagesAtEveryDepth()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString r = root.path();
    makeFile(r + QStringLiteral("/Tool_arm64.pkg"));
    makeFile(r + QStringLiteral("/Tool_x86_64.pkg"));
    makeFile(r + QStringLiteral("/Uninstall Tool.pkg"));
    makeFile(r + QStringLiteral("/readme.txt"));
    // A bundle is a folder: taken itself, and never searched, so its inner package is no candidate.
    makeFile(r + QStringLiteral("/deep/er/Tool.app/Contents/Resources/Helper.pkg"));
    // An excluded folder is still searched; its items are judged by their own names.
    makeFile(r + QStringLiteral("/Uninstall/Extras.dmg"));

    const QList<InstallerCandidate> found = InstallerChoice(QStringLiteral("arm64")).candidates(r);

    // Scores on arm64: Tool_arm64.pkg 2, Extras.dmg and Tool.app 0, Tool_x86_64.pkg -1. The two
    // zeros stand in the order of their file names, E before T. Missing are readme.txt, which has
    // no installable ending, and Uninstall Tool.pkg, which is excluded.
    QCOMPARE(names(found),
             (QStringList{"Tool_arm64.pkg", "Extras.dmg", "Tool.app", "Tool_x86_64.pkg"}));
    QCOMPARE(found.first().score, 2);
    QCOMPARE(found.last().score, -1);
    // A candidate's path begins with the folder as it was passed in, also for an item that lies
    // two folders down.
    QCOMPARE(found.first().path, r + QStringLiteral("/Tool_arm64.pkg"));
    QCOMPARE(found.at(2).path, r + QStringLiteral("/deep/er/Tool.app"));
}

void tst_InstallerChoice::walkTakesABundleWhole_data()
{
    QTest::addColumn<QString>("architecture");
    // Paths below the root. A part such as Tool.mpkg in the middle of a path becomes a folder,
    // which is what makes it a bundle for the walk.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");

    // "arm" is in "Alarm": the helper would score 2 against the application's 0.
    QTest::newRow("login helper inside the application, Apple silicon")
        << "arm64"
        << QStringList{"Quillmark.app/Contents/Info.plist",
                       "Quillmark.app/Contents/Library/LoginItems/Quillmark Alarm Helper.app/"
                       "Contents/Info.plist"}
        << QStringList{"Quillmark.app"};
    // On x86_64 the inner package would score 2 against the application's 0, so a walk that went
    // inside would rank the package first.
    QTest::newRow("installer application carrying its package")
        << "x86_64"
        << QStringList{"Install Tool.app/Contents/Resources/Tool_x86_64.pkg",
                       "Install Tool.app/Contents/MacOS/Install Tool"}
        << QStringList{"Install Tool.app"};
    // The .mpkg is a folder here and ends the search on its branch just as an .app does, although
    // Tool_arm64.pkg inside would score 2.
    QTest::newRow("packages inside a package")
        << "arm64"
        << QStringList{"Tool.mpkg/Contents/Packages/Tool_arm64.pkg",
                       "Tool.mpkg/Contents/Packages/Tool_x86_64.pkg"}
        << QStringList{"Tool.mpkg"};
    // Being excluded does not turn a bundle into a plain folder: the result is empty although the
    // package inside would score 2. The folder named plainly Uninstall in the test above has no
    // bundle ending and is therefore searched.
    QTest::newRow("an uninstaller's insides stay out too")
        << "arm64" << QStringList{"Tool Uninstaller.app/Contents/Resources/Tool_arm64.pkg"}
        << QStringList{};
    // Harmony.app scores 2 and Tool.pkg 0, but name order alone would give the same list, so this
    // row is about the search and not about the sorting.
    QTest::newRow("a plain folder is still searched")
        << "arm64" << QStringList{"Tool/Harmony.app/Contents/Info.plist", "Tool/Tool.pkg"}
        << QStringList{"Harmony.app", "Tool.pkg"};
}

void tst_InstallerChoice::walkTakesABundleWhole()
{
    QFETCH(QString, architecture);
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (const QString &file : files)
        makeFile(root.path() + QLatin1Char('/') + file);

    const QList<InstallerCandidate> found = InstallerChoice(architecture).candidates(root.path());

    QCOMPARE(names(found), expected);
}

void tst_InstallerChoice::walkLeavesHiddenEntriesAndLinksAlone()
{
    QTemporaryDir root;
    // Gives the links a real target outside the root. If one of them were followed, Outside.pkg
    // would turn up in the result.
    QTemporaryDir elsewhere;
    QVERIFY(root.isValid() && elsewhere.isValid());
    const QString r = root.path();
    // What archivers add beside the content: resource-fork files whose names start with a dot.
    makeFile(r + QStringLiteral("/__MACOSX/._Tool.pkg"));
    // Inner.pkg has no dot of its own; the hidden folder above it keeps it out.
    makeFile(r + QStringLiteral("/.hidden/Inner.pkg"));
    makeFile(r + QStringLiteral("/.Hidden.pkg"));
    makeFile(elsewhere.path() + QStringLiteral("/Outside.pkg"));
    // The one item that must be found. Without it, an empty result could not be told from a walk
    // that never ran.
    makeFile(r + QStringLiteral("/Real.dmg"));
    // Links may point anywhere on the disk: neither taken nor followed.
    QVERIFY(QFile::link(elsewhere.path(), r + QStringLiteral("/linked")));
    // The harder case for a link: its name has an installable ending and its target is a folder,
    // as a bundle would be.
    QVERIFY(QFile::link(elsewhere.path(), r + QStringLiteral("/Linked.app")));
    QVERIFY(QFile::link(elsewhere.path() + QStringLiteral("/Outside.pkg"),
                        r + QStringLiteral("/Link.pkg")));
    // Making this link succeeds, since a symbolic link does not need its target to exist.
    QVERIFY(QFile::link(r + QStringLiteral("/nowhere"), r + QStringLiteral("/Broken.pkg")));

    const QList<InstallerCandidate> found = InstallerChoice(QStringLiteral("x86_64")).candidates(r);

    QCOMPARE(names(found), QStringList{QStringLiteral("Real.dmg")});
}

void tst_InstallerChoice::walkSortsBestFirstKeepingNameOrderAmongEquals()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString r = root.path();
    // Created out of order, so that the expected lists cannot come from the order of creation.
    for (const char *name : {"b-x64.dmg", "a-arm.dmg", "c.dmg", "a.dmg", "d-arm-x64.dmg"})
        makeFile(r + QLatin1Char('/') + QLatin1String(name));

    // On arm64 the scores are a-arm 2, d-arm-x64 1, a and c 0, b-x64 -1. On x86_64 only the first
    // and the last change places.
    QCOMPARE(names(InstallerChoice(QStringLiteral("arm64")).candidates(r)),
             (QStringList{"a-arm.dmg", "d-arm-x64.dmg", "a.dmg", "c.dmg", "b-x64.dmg"}));
    QCOMPARE(names(InstallerChoice(QStringLiteral("x86_64")).candidates(r)),
             (QStringList{"b-x64.dmg", "d-arm-x64.dmg", "a.dmg", "c.dmg", "a-arm.dmg"}));
}

void tst_InstallerChoice::walkOfAnEmptyOrMissingFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const InstallerChoice choice(QStringLiteral("arm64"));
    QVERIFY(choice.candidates(root.path()).isEmpty());
    // A folder that does not exist gives the same empty list as an empty one, so the result alone
    // does not tell the two apart.
    QVERIFY(choice.candidates(root.path() + QStringLiteral("/missing")).isEmpty());
}

// The tests need files but no window, so a core application is enough. The test class is declared
// in a source file and not in a header, which is why the generated moc file has to be included
// after it.
QTEST_GUILESS_MAIN(tst_InstallerChoice)
#include "tst_installerchoice.moc"
