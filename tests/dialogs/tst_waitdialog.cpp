/*
 * Checks a modal wait dialog: its default French texts, its running 64 by 64 animation, its fixed
 * 200 by 140 size, and a message that outlives closing and showing again. Each test builds its own
 * dialog, so none depends on what another left behind. The labels are reached by object name, so
 * renaming "messageLabel" or "animationLabel" in the dialog breaks these tests.
 */
#include "WaitDialog.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMovie>
#include <QtTest>

class tst_WaitDialog : public QObject
{
    Q_OBJECT

private slots:
    void freshDialog();
    void fixedSize();
    void messagePersists();
    void closeWhenHidden();

private:
    // A missing label gives a marker text instead of a null dereference, so the failed comparison
    // says what is absent.
    static QString message(const WaitDialog &dialog)
    {
        auto *label = dialog.findChild<QLabel *>("messageLabel");
        return label ? label->text() : QStringLiteral("<no message label>");
    }
};

void tst_WaitDialog::freshDialog()
{
    QMainWindow window;
    window.show();
    WaitDialog dialog(&window);

    QCOMPARE(dialog.windowTitle(), QString("Veuillez patienter"));
    QCOMPARE(message(dialog), QString("Opération en cours..."));

    auto *animation = dialog.findChild<QLabel *>("animationLabel");
    QVERIFY(animation);
    // Each check returns from the test on failure, so the lines below can use the movie without a
    // null test of their own.
    QVERIFY(animation->movie());
    QVERIFY2(animation->movie()->isValid(), "the loading animation resource is missing");
    QCOMPARE(animation->movie()->state(), QMovie::Running);
    QCOMPARE(animation->movie()->currentPixmap().size(), QSize(64, 64));

    // Modal: while it shows, the window below takes no input.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(QApplication::activeModalWidget(), &dialog);
    dialog.close();
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void tst_WaitDialog::fixedSize()
{
    WaitDialog dialog(nullptr);
    // Set before the first showing, so a layout that grew with its text would show up in the size
    // checks.
    dialog.setMessage(QStringLiteral("A message far longer than the two hundred pixels the dialog is wide"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.size(), QSize(200, 140));
    QCOMPARE(dialog.minimumSize(), QSize(200, 140));
    QCOMPARE(dialog.maximumSize(), QSize(200, 140));
    // With minimum and maximum equal, Qt clamps 400 by 300 back to 200 by 140.
    dialog.resize(400, 300);
    QCOMPARE(dialog.size(), QSize(200, 140));
}

void tst_WaitDialog::messagePersists()
{
    WaitDialog dialog(nullptr);
    auto *animation = dialog.findChild<QLabel *>("animationLabel");
    QVERIFY(animation && animation->movie());

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.setMessage(QStringLiteral("Extraction en cours..."));
    dialog.close();
    QVERIFY(!dialog.isVisible());
    // The animation goes on while hidden, so the next showing needs no restart.
    QCOMPARE(animation->movie()->state(), QMovie::Running);

    // Two rounds, so the text must also survive a close that follows a second showing.
    for (int showing = 0; showing < 2; ++showing) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(message(dialog), QString("Extraction en cours..."));
        dialog.close();
    }
}

void tst_WaitDialog::closeWhenHidden()
{
    WaitDialog dialog(nullptr);
    dialog.setMessage(QStringLiteral("Extraction en cours..."));
    // Closing a dialog that was never shown must neither lose the message nor prevent a later
    // showing.
    dialog.close();

    QVERIFY(!dialog.isVisible());
    QCOMPARE(message(dialog), QString("Extraction en cours..."));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.isVisible());
    QCOMPARE(message(dialog), QString("Extraction en cours..."));
}

QTEST_MAIN(tst_WaitDialog)
#include "tst_waitdialog.moc"
