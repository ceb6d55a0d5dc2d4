/*
 * Drives the static InfoDialog calls, which block until their message box is closed, and checks
 * what each box showed and what the call returned. A ModalScript queued before each call waits for
 * the box with the expected title, acts on it and keeps a record of it. Once the call is back, the
 * test reads that record for title, text, buttons, icon and text format. The data tables pick the
 * function to call or the way to leave the box through two small enums. All boxes share one plain
 * widget as parent, which also shows whether a box was left behind.
 */
#include "InfoDialog.h"
#include "ModalScript.h"

#include <QLabel>
#include <QWidget>
#include <QtTest>

namespace {
const QString INFO_ICON = QStringLiteral(":/images/icon-info.png");
const QString WARNING_ICON = QStringLiteral(":/images/icon-warning.png");

// Builds the reference picture by fitting the resource into 64 by 64 with its proportions kept:
// 128 by 64 would become 64 by 32. The result is an image because QImage can be compared pixel by
// pixel.
QImage expectedIcon(const QString &path)
{
    return QPixmap(path).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
}

// Selects the InfoDialog function a row of messageBox_data() calls.
enum class Kind { Information, Warning, Show };
// The ways to leave a confirmation; only Ok counts as consent.
enum class Exit { Ok, Cancel, Escape, CloseButton };
} // namespace

// QTest columns carry values through QVariant, so both enums need a metatype. The macro must stand
// at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Exit)

class tst_InfoDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void messageBox_data();
    void messageBox();
    void missingIcon();
    void confirm_data();
    void confirm();
    void textFormat();

private:
    QWidget m_parent;
};

void tst_InfoDialog::initTestCase()
{
    // A missing resource would give a null reference picture, and a null icon in the box would
    // then compare equal to it. Checking first keeps the icon comparisons meaningful.
    QVERIFY2(!QPixmap(INFO_ICON).isNull(), "the information icon resource is missing");
    QVERIFY2(!QPixmap(WARNING_ICON).isNull(), "the warning icon resource is missing");
    m_parent.show();
}

void tst_InfoDialog::messageBox_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("icon");

    QTest::newRow("information") << Kind::Information << "Success" << "Default configuration restored."
                                 << INFO_ICON;
    // An empty title must be passed on as it is, without a substitute.
    QTest::newRow("information with empty title") << Kind::Information << "" << "No title here." << INFO_ICON;
    QTest::newRow("warning") << Kind::Warning << "Error" << "Failed to restore default configuration."
                             << WARNING_ICON;
    QTest::newRow("show with a given icon") << Kind::Show << "Notice" << "Shown with the warning picture."
                                            << WARNING_ICON;
}

void tst_InfoDialog::messageBox()
{
    QFETCH(Kind, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, icon);

    ModalScript script;
    // Has to be queued before the call below, which does not return while the box is open.
    script.then(ModalScript::box(title), ModalScript::press(QMessageBox::Ok));
    switch (kind) {
    case Kind::Information:
        InfoDialog::information(&m_parent, title, text);
        break;
    case Kind::Warning:
        InfoDialog::warning(&m_parent, title, text);
        break;
    case Kind::Show:
        InfoDialog::show(&m_parent, title, text, icon);
        break;
    }

    QVERIFY(script.finished());
    QCOMPARE(script.boxes().size(), 1);
    const SeenBox &box = script.boxes().first();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // At most 64 on both sides and exactly 64 on at least one: the picture fills the square as far
    // as its proportions allow.
    QVERIFY(box.icon.width() <= 64 && box.icon.height() <= 64);
    QVERIFY(box.icon.width() == 64 || box.icon.height() == 64);
    QCOMPARE(box.icon, expectedIcon(icon));
    // The box is a local object: nothing of it is left once the call returns.
    QVERIFY(m_parent.findChildren<QMessageBox *>().isEmpty());
}

void tst_InfoDialog::missingIcon()
{
    ModalScript script;
    script.then(ModalScript::box("Notice"), ModalScript::press(QMessageBox::Ok));
    InfoDialog::show(&m_parent, "Notice", "No picture.", ":/images/no-such-icon.png");

    QVERIFY(script.finished());
    QCOMPARE(script.boxes().size(), 1);
    // An icon path that leads nowhere costs the picture only; the box still opens with its text
    // and its Ok button.
    QVERIFY(script.boxes().first().icon.isNull());
    QCOMPARE(script.boxes().first().text, QString("No picture."));
}

void tst_InfoDialog::confirm_data()
{
    QTest::addColumn<Exit>("exit");
    QTest::addColumn<bool>("expected");

    QTest::newRow("Ok") << Exit::Ok << true;
    QTest::newRow("Cancel") << Exit::Cancel << false;
    QTest::newRow("Escape") << Exit::Escape << false;
    QTest::newRow("close button") << Exit::CloseButton << false;
}

void tst_InfoDialog::confirm()
{
    QFETCH(Exit, exit);
    QFETCH(bool, expected);

    ModalScript script;
    ModalScript::Act act;
    switch (exit) {
    case Exit::Ok:
        act = ModalScript::press(QMessageBox::Ok);
        break;
    case Exit::Cancel:
        act = ModalScript::press(QMessageBox::Cancel);
        break;
    case Exit::Escape:
        act = ModalScript::key(Qt::Key_Escape);
        break;
    case Exit::CloseButton:
        act = ModalScript::closeButton();
        break;
    }
    const auto isConfirm = ModalScript::box("Replace?");
    // Waits for the title and also for the window to be active, since a key press such as Escape
    // needs a box that can receive it.
    script.then([isConfirm](QWidget *w) { return isConfirm(w) && w->isActiveWindow(); }, act);

    const bool answer = InfoDialog::confirm(&m_parent, "Replace?", "Replace <b>Tallow Notes</b> now?");

    QVERIFY(script.finished());
    QCOMPARE(answer, expected);
    const SeenBox &box = script.boxes().first();
    // Both buttons must be there, unlike the single Ok of the other boxes.
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.icon, expectedIcon(WARNING_ICON));
}

void tst_InfoDialog::textFormat()
{
    // Markup in a confirmation is always rendered; the other boxes let the box decide.
    const QString markup = QStringLiteral("Replace <b>Tallow Notes</b> now?");
    ModalScript script;
    script.then(ModalScript::box("Replace?"), [](QWidget *w) {
        // Qt's own object name for the label that holds a message box's text.
        auto *label = w->findChild<QLabel *>("qt_msgbox_label");
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::RichText);
        // A hand-written action has to close the box itself, or confirm() below would never
        // return.
        qobject_cast<QMessageBox *>(w)->button(QMessageBox::Ok)->click();
    });
    script.then(ModalScript::box("Plain"), ModalScript::press(QMessageBox::Ok));

    InfoDialog::confirm(&m_parent, "Replace?", markup);
    // The same markup as in the confirmation, so a difference in format comes from the function
    // called and not from the text.
    InfoDialog::information(&m_parent, "Plain", markup);

    QVERIFY(script.finished());
    QCOMPARE(script.boxes().size(), 2);
    QCOMPARE(script.boxes().at(0).format, Qt::RichText);
    QCOMPARE(script.boxes().at(1).format, Qt::AutoText);
}

QTEST_MAIN(tst_InfoDialog)
#include "tst_infodialog.moc"
