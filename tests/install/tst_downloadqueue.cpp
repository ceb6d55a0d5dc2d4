/*
 * Drives a DownloadQueue with fake start callbacks, so no download takes place. Each callback
 * records the name it is given and returns whether the start succeeded, and the test then plays
 * the downloads' owner by calling finished() for the entries that end. The recorded list shows
 * which entries were started and in what order, while isRunning(), isActive() and progressText()
 * show what the queue believes. Nothing here waits for an event loop: every effect is checked as
 * soon as the call returns.
 */
#include "DownloadQueue.h"

#include <QSignalSpy>
#include <QtTest>

// A batch of downloads: a few at a time, the next one when one ends, whatever ended it.
class tst_DownloadQueue : public QObject
{
    Q_OBJECT

private slots:
    void threeAtOnceThenTheNext();
    void startThatFailsCountsAsEnded();
    void cancellingOneLeavesTheOthers();
    void cancelAllDropsTheWaiting();
    void enqueueAgainAddsOnlyNewEntries();
    void downloadEndingWhileAnotherStarts();

private:
    static const QStringList FIVE;
};

// Five entries against a limit of three leave two waiting after the first enqueue. The order
// matters, because the tests compare the started names with leading slices of this list.
const QStringList tst_DownloadQueue::FIVE = {QStringLiteral("Orrin Mixer"), QStringLiteral("Tallow Notes"),
                                             QStringLiteral("Brisk Mail"), QStringLiteral("Quill Draw"),
                                             QStringLiteral("Fen Reader")};

void tst_DownloadQueue::threeAtOnceThenTheNext()
{
    QStringList started;
    DownloadQueue queue([&started](const QString &name) {
        started.append(name);
        return true;
    });
    QSignalSpy progress(&queue, &DownloadQueue::progressChanged);
    QCOMPARE(queue.progressText(), QString());

    queue.enqueue(FIVE);
    QCOMPARE(started, FIVE.mid(0, 3));
    // The number shown is the ended entries plus one, not the running ones: none has ended here,
    // so it reads 1 although three are running.
    QCOMPARE(queue.progressText(), QStringLiteral("Downloading 1 of 5"));
    QVERIFY(progress.count() >= 1);

    queue.finished(QStringLiteral("Tallow Notes"));
    QCOMPARE(started, FIVE.mid(0, 4));
    QCOMPARE(queue.progressText(), QStringLiteral("Downloading 2 of 5"));

    // An entry that is not in the batch changes nothing.
    queue.finished(QStringLiteral("Somebody Else"));
    QCOMPARE(queue.progressText(), QStringLiteral("Downloading 2 of 5"));

    // Tallow Notes has ended already, so its second end must not count again. Orrin Mixer's end
    // starts Fen Reader, and Brisk Mail and Quill Draw bring the ended entries to four, hence "5
    // of 5".
    for (const QString &name : FIVE.mid(0, 4))
        queue.finished(name);
    QCOMPARE(started, FIVE);
    QCOMPARE(queue.progressText(), QStringLiteral("Downloading 5 of 5"));
    queue.finished(QStringLiteral("Fen Reader"));
    QVERIFY(!queue.isActive());
    QCOMPARE(queue.progressText(), QString());
}

void tst_DownloadQueue::startThatFailsCountsAsEnded()
{
    QStringList started;
    DownloadQueue queue([&started](const QString &name) {
        started.append(name);
        return name != QStringLiteral("Tallow Notes");
    });
    queue.enqueue(FIVE);
    // The refused one made room for the fourth.
    QCOMPARE(started, FIVE.mid(0, 4));
    // The callback was called for this entry but returned false, so it holds no place and counts
    // as one ended entry in the text below.
    QVERIFY(!queue.isRunning(QStringLiteral("Tallow Notes")));
    QCOMPARE(queue.progressText(), QStringLiteral("Downloading 2 of 5"));
}

void tst_DownloadQueue::cancellingOneLeavesTheOthers()
{
    QStringList started;
    DownloadQueue queue([&started](const QString &name) {
        started.append(name);
        return true;
    });
    queue.enqueue(FIVE);
    // The window reports a row's cancelled download like any other end.
    queue.finished(QStringLiteral("Brisk Mail"));
    QVERIFY(queue.isRunning(QStringLiteral("Orrin Mixer")));
    QVERIFY(queue.isRunning(QStringLiteral("Tallow Notes")));
    QVERIFY(queue.isRunning(QStringLiteral("Quill Draw")));
    QVERIFY(!queue.isRunning(QStringLiteral("Brisk Mail")));
    QCOMPARE(started.size(), 4);
}

void tst_DownloadQueue::cancelAllDropsTheWaiting()
{
    QStringList started;
    DownloadQueue queue([&started](const QString &name) {
        started.append(name);
        return true;
    });
    queue.enqueue(FIVE);
    QStringList running = queue.cancelAll();
    // Both lists are sorted so that the test does not depend on the order in which cancelAll()
    // returns the names.
    std::sort(running.begin(), running.end());
    QStringList expected = FIVE.mid(0, 3);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(running, expected);

    // The owner cancels them; nothing waiting starts in their place.
    for (const QString &name : std::as_const(running))
        queue.finished(name);
    QCOMPARE(started, FIVE.mid(0, 3));
    QVERIFY(!queue.isActive());
    QCOMPARE(queue.progressText(), QString());
}

void tst_DownloadQueue::enqueueAgainAddsOnlyNewEntries()
{
    QStringList started;
    DownloadQueue queue([&started](const QString &name) {
        started.append(name);
        return true;
    });
    queue.enqueue(FIVE.mid(0, 4));
    queue.enqueue(FIVE);
    // Four entries were queued first and only Fen Reader is new, so the total is 5 and not 9. The
    // three running ones are not started a second time.
    QCOMPARE(queue.progressText(), QStringLiteral("Downloading 1 of 5"));
    QCOMPARE(started, FIVE.mid(0, 3));
}

void tst_DownloadQueue::downloadEndingWhileAnotherStarts()
{
    // A start that waits in a message box, where a running download ends meanwhile.
    QStringList started;
    DownloadQueue *queuePointer = nullptr;
    DownloadQueue queue([&](const QString &name) {
        started.append(name);
        if (name == QStringLiteral("Quill Draw"))
            queuePointer->finished(QStringLiteral("Orrin Mixer"));
        return true;
    });
    // The callback calls back into the queue through this pointer, so it has to be set before
    // enqueue() can run the callback.
    queuePointer = &queue;
    queue.enqueue(FIVE);
    // This end starts Quill Draw, whose callback ends Orrin Mixer before it has returned. That
    // frees a second place for Fen Reader, so two entries have ended, three run, and each was
    // started exactly once.
    queue.finished(QStringLiteral("Tallow Notes"));
    QCOMPARE(started, FIVE);
    QVERIFY(!queue.isRunning(QStringLiteral("Orrin Mixer")));
    QVERIFY(queue.isRunning(QStringLiteral("Brisk Mail")));
    QVERIFY(queue.isRunning(QStringLiteral("Quill Draw")));
    QVERIFY(queue.isRunning(QStringLiteral("Fen Reader")));
    QCOMPARE(queue.progressText(), QStringLiteral("Downloading 3 of 5"));
}

QTEST_GUILESS_MAIN(tst_DownloadQueue)
#include "tst_downloadqueue.moc"
