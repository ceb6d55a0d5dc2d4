/*
 * Opens the explanation dialog on a few prepared lines and checks how it shows, copies and wraps
 * them. Each test builds its own dialog without a parent, waits until it is exposed and then works
 * on the child widgets found by object name. The dialogs are shown with show() rather than exec(),
 * so the test can click and inspect them directly.
 */
#include "ExplanationDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

// The "Why This Result…" dialog: the lines as they were composed, copied in one piece.
class tst_ExplanationDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsAndCopiesTheLines();
    void closeButtonCloses();
    void longLinesWrap();

private:
    // The third line starts with two spaces and the last holds an arrow outside ASCII; both must
    // survive display and copying unchanged.
    const QStringList m_lines{QStringLiteral("Tallow Notes: update available"),
                              QStringLiteral("Installed: 'Tallow Notes' 1.2 at /Applications/Tallow Notes.app"),
                              QStringLiteral("  'Tallow Notes' v1.2"),
                              QStringLiteral("Comparison: 1.2 vs 1.3: 1 = 1, 2 < 3 \u2192 update available")};
};

void tst_ExplanationDialog::showsAndCopiesTheLines()
{
    ExplanationDialog dialog(QStringLiteral("Tallow Notes"), m_lines, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Why This Result: Tallow Notes"));
    auto *text = dialog.findChild<QPlainTextEdit *>(QStringLiteral("explanationText"));
    QVERIFY(text);
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->toPlainText(), m_lines.join('\n'));

    // Emptied first, so that text left from earlier cannot pass for the copied lines.
    QApplication::clipboard()->clear();
    auto *copy = dialog.findChild<QPushButton *>(QStringLiteral("copyButton"));
    QVERIFY(copy);
    QCOMPARE(copy->text(), QStringLiteral("Copy"));
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), m_lines.join('\n'));
    // Copying leaves the dialog open.
    QVERIFY(dialog.isVisible());
}

void tst_ExplanationDialog::closeButtonCloses()
{
    ExplanationDialog dialog(QStringLiteral("Tallow Notes"), m_lines, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    // The Close button has the reject role, so the dialog ends as Rejected, not Accepted.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void tst_ExplanationDialog::longLinesWrap()
{
    // A bundle deep in the folders gives a line far wider than the dialog.
    const QString deep = QStringLiteral("/Applications") + QStringLiteral("/A Folder of Its Own").repeated(20);
    ExplanationDialog dialog(QStringLiteral("Tallow Notes"),
                             {QStringLiteral("Installed as 'Tallow Notes' at ") + deep + QStringLiteral("/Tallow Notes.app")},
                             nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *text = dialog.findChild<QPlainTextEdit *>(QStringLiteral("explanationText"));
    QVERIFY(text);
    // Read whole without scrolling sideways; copied as one line all the same.
    QCOMPARE(text->horizontalScrollBar()->maximum(), 0);
    // The text is one block, and its layout counts the rows it was broken into. More than one row
    // with no '\n' in the text means the break is visual only.
    QVERIFY(text->document()->firstBlock().layout()->lineCount() > 1);
    QCOMPARE(text->toPlainText().count('\n'), 0);
}

QTEST_MAIN(tst_ExplanationDialog)
#include "tst_explanationdialog.moc"
