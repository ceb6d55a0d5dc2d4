/*
 * Checks the about dialog from its text to the ways of closing it. The expected text is built from
 * the Identity constants and compared both as markup and as the plain text a reader sees, while a
 * table of values drives the static template filler by itself. Further tests read the fixed
 * geometry, the scaled icon and the link settings from the child widgets, found by object name.
 * Links are followed from the keyboard with a catcher registered as URL handler, and closing runs
 * the dialog modally under a ModalScript queued beforehand. The dialogs share one main window as
 * parent, shown once before the first test.
 */
#include "Identity.h"
#include "ModalScript.h"
#include "aboutDialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>
#include <QtTest>

// Stands in for the system's mail program and browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // URLs in the order they were followed, which links() compares as a list.
    QList<QUrl> opened;

public slots:
    // Invoked by its name, given as a string to setUrlHandler, so it has to stay a slot called
    // "open" that takes one QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

class tst_AboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void text();
    void fillTemplate_data();
    void fillTemplate();
    void form();
    void icon();
    void links();
    void closing_data();
    void closing();

private:
    // Parent of every dialog here; it is exposed in initTestCase() so that the dialogs open over a
    // visible window.
    QMainWindow m_window;
};

void tst_AboutDialog::initTestCase()
{
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
}

void tst_AboutDialog::text()
{
    aboutDialog dialog(&m_window);
    auto *label = dialog.findChild<QLabel *>("aboutText");
    QVERIFY(label);

    const QString name = QString::fromLatin1(Identity::NAME);
    // The constant may hold underscores where the dialog shows spaces, so "A_B" is expected as "A
    // B".
    const QString author = QString::fromLatin1(Identity::AUTHOR).replace('_', ' ');
    const QString mail = QString::fromLatin1(Identity::MAIL);
    const QString site = QString::fromLatin1(Identity::WEBSITE);
    const QString version = QString::fromLatin1(Identity::VERSION);
    const QString date = Identity::buildDate();
    const QString qt = QString::fromLatin1(QT_VERSION_STR);
    const QString link = QStringLiteral("<span style=\" text-decoration: underline; color:#1f9b5d;\">");

    const QString expected =
        "<html><head/><body><p><span style=\" font-size:large; font-weight:700;\">About " + name
        + "</span></p><p>Author : " + author + "</p><p>Mail : <a href=\"mailto:" + mail + "\">" + link + mail
        + "</span></a></p><p>Website : <a href=\"" + site + "\">" + link + site + "</span></a></p><p>Version : "
        + version + " (Build on " + date + ")</p><p>Based on Qt " + qt + ".</p></body></html>";
    QCOMPARE(label->text(), expected);
    // A percent sign followed by a digit would be a placeholder that received no value.
    QVERIFY(!label->text().contains(QRegularExpression("%\\d")));

    // What the user reads.
    QTextDocument document;
    // Converting the markup to plain text turns paragraphs into lines and drops the tags, so this
    // comparison catches markup that matches as a string but reads differently.
    document.setHtml(label->text());
    QCOMPARE(document.toPlainText(), "About " + name + "\nAuthor : " + author + "\nMail : " + mail + "\nWebsite : "
                                         + site + "\nVersion : " + version + " (Build on " + date + ")\nBased on Qt " + qt
                                         + ".");
    QVERIFY(!author.contains('_'));
    // Accepts a date such as "Sep 21 2026": three-letter month, day of one or two digits, single
    // spaces. A day padded with a second space would fail.
    QVERIFY2(QRegularExpression("^[A-Z][a-z]{2} \\d{1,2} \\d{4}$").match(date).hasMatch(), qPrintable(date));
}

void tst_AboutDialog::fillTemplate_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expected");

    const QStringList plain = {"Velquorin", "Velquorin Team", "team@example.org", "https://example.org/",
                               "26.3.0", "Sep 21 2026", "6.9.0"};
    QTest::newRow("plain values") << plain
                                  << "Velquorin|Velquorin Team|team@example.org|https://example.org/|https://"
                                     "example.org/|26.3.0|Sep 21 2026|6.9.0";
    // Values that look like placeholders must come through untouched. Filling one value after
    // another would go wrong here: once "50%2 off" is in place, the next step would replace its %2
    // with the second value.
    QStringList percent = plain;
    percent[0] = "50%2 off";
    percent[1] = "%1 and %7";
    QTest::newRow("values holding placeholders")
        << percent
        << "50%2 off|%1 and %7|team@example.org|https://example.org/|https://example.org/|26.3.0|Sep 21 2026|6.9.0";
}

void tst_AboutDialog::fillTemplate()
{
    QFETCH(QStringList, values);
    QFETCH(QString, expected);

    // Seven values fill eight places because %4 occurs twice, as the website is both link target
    // and link text. The bars keep neighbouring values apart in the result.
    QCOMPARE(aboutDialog::fillTemplate("%1|%2|%3|%4|%4|%5|%6|%7", values.at(0), values.at(1), values.at(2),
                                       values.at(3), values.at(4), values.at(5), values.at(6)),
             expected);
}

void tst_AboutDialog::form()
{
    aboutDialog dialog(&m_window);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.objectName(), QString("aboutDialog"));
    QCOMPARE(dialog.windowTitle(), QString());
    // Size, minimum and maximum agree, so the user cannot resize the dialog and the text has to
    // fit this one size.
    QCOMPARE(dialog.size(), QSize(400, 250));
    QCOMPARE(dialog.minimumSize(), QSize(400, 250));
    QCOMPARE(dialog.maximumSize(), QSize(400, 250));

    auto *label = dialog.findChild<QLabel *>("aboutText");
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::RichText);
    QVERIFY(label->openExternalLinks());
    QCOMPARE(label->textInteractionFlags(),
             Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);

    auto *button = dialog.findChild<QPushButton *>("pushButton");
    QVERIFY(button);
    QCOMPARE(button->text(), QString("OK"));
    QCOMPARE(button->width(), 80);
    QVERIFY(button->isVisible());

    // Nothing is cut off: the whole text fits beside the icon.
    QVERIFY(label->geometry().right() < dialog.width());
    // The width the label asks for must not exceed the width it was given.
    QVERIFY(label->sizeHint().width() <= label->width());
}

void tst_AboutDialog::icon()
{
    const QPixmap source(":/images/AppIcon.png");
    QVERIFY2(!source.isNull(), "the application icon resource is missing");

    aboutDialog dialog(&m_window);
    auto *pix = dialog.findChild<QLabel *>("aboutPix");
    QVERIFY(pix);
    QCOMPARE(pix->text(), QString());
    const QPixmap shown = pix->pixmap();
    QCOMPARE(shown.width(), 100);
    // The width is fixed at 100 and the height follows the picture's proportions: a source of 512
    // by 256 would be shown as 100 by 50.
    QCOMPARE(shown.height(), qRound(100.0 * source.height() / source.width()));
    QCOMPARE(pix->alignment(), Qt::AlignCenter);
}

void tst_AboutDialog::links()
{
    UrlCatcher catcher;
    // Registered before any link is followed; otherwise Return would start the desktop's own mail
    // program or browser.
    QDesktopServices::setUrlHandler("mailto", &catcher, "open");
    QDesktopServices::setUrlHandler("https", &catcher, "open");

    aboutDialog dialog(&m_window);
    dialog.show();
    // Keyboard focus needs an active window, not merely an exposed one.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *label = dialog.findChild<QLabel *>("aboutText");
    QVERIFY(label);
    label->setFocus();
    QTRY_VERIFY(label->hasFocus());

    // From the keyboard: Tab moves to the next link, Return follows it.
    QTest::keyClick(label, Qt::Key_Tab);
    QTest::keyClick(label, Qt::Key_Return);
    QTest::keyClick(label, Qt::Key_Tab);
    QTest::keyClick(label, Qt::Key_Return);

    // Taken back before the comparison, because a failing QCOMPARE returns at once and catcher is
    // a local object.
    QDesktopServices::unsetUrlHandler("mailto");
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(catcher.opened,
             QList<QUrl>({QUrl(QStringLiteral("mailto:") + Identity::MAIL), QUrl(QString(Identity::WEBSITE))}));
}

void tst_AboutDialog::closing_data()
{
    QTest::addColumn<bool>("useButton");
    QTest::newRow("OK button") << true;
    QTest::newRow("close button") << false;
}

void tst_AboutDialog::closing()
{
    QFETCH(bool, useButton);

    aboutDialog dialog(&m_window);
    ModalScript script;
    // Queued before exec(), which blocks until something closes the dialog.
    script.then(ModalScript::window(&dialog),
                useButton ? ModalScript::click("pushButton") : ModalScript::closeButton());
    dialog.exec();

    QVERIFY(script.finished());
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(tst_AboutDialog)
#include "tst_aboutdialog.moc"
