/*
 * Runs the preference dialog against a real configuration file in a temporary home and checks the
 * file, the store and the log afterwards. A test writes CUSTOM_CONFIG, builds a ConfigManager that
 * reads it, hands the store to the dialog and queues a ModalScript before exec() blocks. The
 * script edits fields, presses buttons and answers the boxes and pickers that open on top. Results
 * are then compared with the text a save should produce or with the untouched original bytes. The
 * home is new for each data row, while one log serves the whole run and is cut at a remembered
 * start.
 */
#include "ConfigManager.h"
#include "Debug.h"
#include "Identity.h"
#include "ModalScript.h"
#include "PreferenceDialog.h"
#include "TestHome.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
const QString DEFAULT_RESOURCE = QStringLiteral(":/resources/default-config.xml");
// Logged when backing out puts the old file back; tests look for it, or for its absence, to tell
// whether that step ran.
const QString RESTORED_LINE = QStringLiteral("PreferenceDialog: reset was cancelled, original configuration restored");
const QString SAVE_WARNING = QStringLiteral("Failed to save configuration file — check that it isn't read-only.");

// A user's own settings, none of them the default, indented the way the user left them.
const QByteArray CUSTOM_CONFIG = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<root>\n"
                                 "  <color>\n"
                                 "    <base>#101010</base>\n"
                                 "    <down>#202020</down>\n"
                                 "    <equal>#303030</equal>\n"
                                 "    <up>#404040</up>\n"
                                 "  </color>\n"
                                 "  <webconfig>\n"
                                 "    <baseURL>https://mirror.example.net/velquorin/</baseURL>\n"
                                 "    <csvPath>lists/custom.csv</csvPath>\n"
                                 "    <csvSeparator>;</csvSeparator>\n"
                                 "    <softPath>pkg/</softPath>\n"
                                 "  </webconfig>\n"
                                 "  <localconfig>\n"
                                 "    <downloadFolder>~/Inbox</downloadFolder>\n"
                                 "  </localconfig>\n"
                                 "</root>\n";

// CUSTOM_CONFIG as a save writes it back: name order, tabs, the home folder written out, and the
// public key's setting that the file did not have yet.
QString customSaved(const QString &home)
{
    // Groups and settings come in alphabetical order, so localconfig moves ahead of webconfig.
    // "~/Inbox" turns into the full path because the dialog's field shows it that way and OK
    // writes what the field shows. There is no newline after the closing root tag, and the
    // comparisons are exact.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
           "\t<color>\n\t\t<base>#101010</base>\n\t\t<down>#202020</down>\n\t\t<equal>#303030</equal>\n"
           "\t\t<up>#404040</up>\n\t</color>\n"
           "\t<localconfig>\n\t\t<downloadFolder>"
           + home
           + "/Inbox</downloadFolder>\n\t</localconfig>\n"
             "\t<webconfig>\n\t\t<baseURL>https://mirror.example.net/velquorin/</baseURL>\n"
             "\t\t<csvPath>lists/custom.csv</csvPath>\n\t\t<csvSeparator>;</csvSeparator>\n"
             "\t\t<publicKey></publicKey>\n\t\t<softPath>pkg/</softPath>\n\t</webconfig>\n</root>";
}

// The three ways to leave the dialog without accepting it; the tests expect the same outcome from
// all of them.
enum class Exit { Cancel, Escape, CloseButton };

// Returns the action instead of carrying it out, so it can be queued in a script or called on the
// spot, as in backOut(Exit::Cancel)(w).
ModalScript::Act backOut(Exit exit)
{
    switch (exit) {
    case Exit::Cancel:
        return [](QWidget *w) {
            w->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
        };
    case Exit::Escape:
        return ModalScript::key(Qt::Key_Escape);
    case Exit::CloseButton:
        return ModalScript::closeButton();
    }
    // Reached only with a value outside the enum; the action returned is then empty.
    return {};
}

// Clicks OK with the mouse, as a user would. Its signature fits a script action, so folderPicker()
// passes the function itself as a step.
void pressOk(QWidget *dialog)
{
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
}

// Replaces a field's text the way a user does: select all, type.
void typeInto(QWidget *dialog, const QString &objectName, const QString &text)
{
    auto *edit = dialog->findChild<QLineEdit *>(objectName);
    // On failure this returns from the helper only; the test is marked as failed but its caller
    // goes on.
    QVERIFY2(edit, qPrintable(objectName));
    edit->setFocus();
    edit->selectAll();
    // The explicit Delete matters when the new text is empty: no key would be typed then, and the
    // selected old text would stay in the field.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Gives only the owner, group and other bits. QFile also reports what the current user may do, and
// those extra bits would make a comparison with a plain owner mode fail: for a file with mode 0600
// the user's read and write bits are dropped here.
QFile::Permissions modeOf(const QString &path)
{
    return QFile::permissions(path)
           & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
              | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

QString fieldText(QWidget *dialog, const QString &objectName)
{
    auto *edit = dialog->findChild<QLineEdit *>(objectName);
    // A missing field yields a marker with its name, such as "<no lineEdit_baseURL>", so the
    // comparison fails with a readable message and no null pointer is followed.
    return edit ? edit->text() : QStringLiteral("<no %1>").arg(objectName);
}

// The colour the style paints the button's face with (shaded by the style, and tinted while it has focus).
QColor shownColor(QWidget *dialog, int index)
{
    auto *button = dialog->findChild<QPushButton *>(QStringLiteral("colorButton_%1").arg(index));
    if (!button)
        return {};
    // The style sheet reaches the palette when the widget is polished, so without this the colour
    // read could be the old one.
    button->ensurePolished();
    return button->palette().color(QPalette::Button);
}
} // namespace

// Needed for the Exit column of resetThenBackOut_data().
Q_DECLARE_METATYPE(Exit)

class tst_PreferenceDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void defaultsShown_data();
    void defaultsShown();
    void form_data();
    void form();
    void sizeLimits();
    void okWritesEveryValue_data();
    void okWritesEveryValue();
    void resetThenBackOut_data();
    void resetThenBackOut();
    void resetThenOk();
    void resetFails();
    void resetRefusesProtectedFile();
    void saveFails();
    void okRefusesWhatTheFileCannotHold_data();
    void okRefusesWhatTheFileCannotHold();
    void publicKeyIsSaved();
    void closeShortcut_data();
    void closeShortcut();
    void colorPicker_data();
    void colorPicker();
    void folderPicker_data();
    void folderPicker();

private:
    void writeConfig(const QByteArray &content);
    QByteArray readConfig() const;
    QStringList logMessages() const;
    std::unique_ptr<ConfigManager> makeConfig() const;

    // Parent of the dialogs, shown once for the whole run.
    QMainWindow m_window;
    // The log is the process's, as in the program: opened once, in a home of its own.
    std::unique_ptr<TestHome> m_logHome;
    // Number of log lines present when the current test began; logMessages() skips that many.
    qsizetype m_logStart = 0;
    // Home folder of the current data row, made in init() and dropped in cleanup().
    std::unique_ptr<TestHome> m_home;
};

void tst_PreferenceDialog::initTestCase()
{
    // The home has to exist before Debug::init(), which opens the log inside it. The comparison
    // below confirms that the log landed there and not in another home.
    m_logHome = std::make_unique<TestHome>();
    Debug::init();
    QCOMPARE(Debug::logFilePath(), m_logHome->logPath());
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
}

void tst_PreferenceDialog::cleanupTestCase()
{
    // Dropped only after the last test, because init() and logMessages() read the log through it.
    m_logHome.reset();
}

void tst_PreferenceDialog::init()
{
    // The log keeps growing from test to test. If 40 lines are there now, logMessages() starts at
    // index 40 and reports nothing from earlier rows.
    m_logStart = m_logHome->logLines().size();
    // Qt Test calls init() before each data row, so no row sees a file another one left.
    m_home = std::make_unique<TestHome>();
}

void tst_PreferenceDialog::cleanup()
{
    m_home.reset();
}

void tst_PreferenceDialog::writeConfig(const QByteArray &content)
{
    // Creates missing parent folders as well and succeeds if the folder is already there.
    QVERIFY(QDir().mkpath(m_home->programFolder()));
    QFile file(m_home->configPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is closed when this function returns, so its content is on disk before a store is
    // built from it.
    QCOMPARE(file.write(content), content.size());
}

QByteArray tst_PreferenceDialog::readConfig() const
{
    QFile file(m_home->configPath());
    // The marker makes an unreadable file differ from an empty one in a failed comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The messages logged during this test, without their time stamp and level.
QStringList tst_PreferenceDialog::logMessages() const
{
    // Strips the first word, the level in brackets and the space after it: "12:00:00 [INFO] Saving
    // OK" becomes "Saving OK".
    static const QRegularExpression prefix(QStringLiteral("^\\S+ \\[[A-Z]+\\] "));
    QStringList messages;
    // Takes each line by value because remove() changes it in place.
    for (QString line : m_logHome->logLines().mid(m_logStart))
        messages.append(line.remove(prefix));
    return messages;
}

std::unique_ptr<ConfigManager> tst_PreferenceDialog::makeConfig() const
{
    // The store reads its file when it is built, so a test that needs its own settings calls
    // writeConfig() first. Calling this a second time stands for the next start of the program.
    return std::make_unique<ConfigManager>(QStringLiteral("config.xml"), DEFAULT_RESOURCE);
}

void tst_PreferenceDialog::defaultsShown_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("color");

    // The buttons are numbered base, equal, down, up, while the file lists base, down, equal, up.
    // Index 1 is therefore equal and index 2 is down.
    QTest::newRow("Base") << 0 << "#d4d4d4";
    QTest::newRow("Equal") << 1 << "#daffda";
    QTest::newRow("Down") << 2 << "#ffdada";
    QTest::newRow("Up") << 3 << "#dadaff";
}

void tst_PreferenceDialog::defaultsShown()
{
    QFETCH(int, index);
    QFETCH(QString, color);

    // No file yet: the store starts from the default.
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    auto *button = dialog.findChild<QPushButton *>(QStringLiteral("colorButton_%1").arg(index));
    QVERIFY(button);
    // The style sheet shows what the dialog asked for, and the palette below shows what the button
    // took from it.
    QCOMPARE(button->styleSheet(), "background-color: " + color);
    QCOMPARE(shownColor(&dialog, index), QColor(color));

    // The folder is shown with the home written out, not with a tilde.
    QCOMPARE(fieldText(&dialog, "lineEdit_downloadFolder"), m_home->path() + "/Downloads");
    QCOMPARE(fieldText(&dialog, "lineEdit_baseURL"), QString::fromLatin1(Identity::DEFAULT_BASE_URL));
    QCOMPARE(fieldText(&dialog, "lineEdit_csvPath"), QString("config/01_MacOS.csv"));
    QCOMPARE(fieldText(&dialog, "lineEdit_csvSeparator"), QString(","));
    QCOMPARE(fieldText(&dialog, "lineEdit_softPath"), QString("data/software/macos/"));
}

void tst_PreferenceDialog::form_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");

    QTest::newRow("color group") << "groupBox_interfaceColor" << "Interface color";
    QTest::newRow("local group") << "groupBox_webParameters" << "Local configuration";
    QTest::newRow("web group") << "groupBox_webConfig" << "Web configuration";
    QTest::newRow("base") << "label_base" << "Base";
    QTest::newRow("equal") << "label_equal" << "Equal";
    QTest::newRow("down") << "label_down" << "Down";
    QTest::newRow("up") << "label_up" << "Up";
    QTest::newRow("download folder") << "label_downloadFolder" << "Download Folder";
    QTest::newRow("base URL") << "label_baseURL" << "Base URL";
    QTest::newRow("CSV path") << "label_csvPath" << "CSV Path";
    QTest::newRow("CSV separator") << "label_csvSeparator" << "CSV Separator";
    QTest::newRow("software path") << "label_softPath" << "Software Path";
    // Nine separators, 0 to 8, one for each of the nine labels from "Base" to "Software Path".
    for (int k = 0; k <= 8; ++k)
        QTest::addRow("separator %d", k) << QStringLiteral("label_sep_%1").arg(k) << ":";
    for (int k = 0; k <= 3; ++k)
        QTest::addRow("color button %d", k) << QStringLiteral("colorButton_%1").arg(k) << "";
    QTest::newRow("browse") << "browseButton" << "...";
    QTest::newRow("reset") << "resetButton" << "Reset to default";
}

void tst_PreferenceDialog::form()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);

    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QString("Preferences"));

    // Looked up as a plain QWidget because the rows mix labels, buttons and group boxes; the casts
    // below sort them out.
    QWidget *widget = dialog.findChild<QWidget *>(objectName);
    QVERIFY2(widget, qPrintable(objectName));
    QVERIFY(widget->isVisible());
    // Labels, buttons and group boxes keep their text in different places. The last branch takes
    // anything else for a group box, so a row naming another kind of widget needs a branch of its
    // own.
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else
        QCOMPARE(qobject_cast<QGroupBox *>(widget)->title(), text);
    // Nothing the user reads is cut off.
    QVERIFY2(widget->fontMetrics().horizontalAdvance(text) <= widget->contentsRect().width(), qPrintable(objectName));
}

void tst_PreferenceDialog::sizeLimits()
{
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Minimum and maximum equal the size, so the layout has exactly this room and cannot be
    // stretched to make a longer text fit.
    QCOMPARE(dialog.size(), QSize(400, 520));
    QCOMPARE(dialog.minimumSize(), QSize(400, 520));
    QCOMPARE(dialog.maximumSize(), QSize(400, 520));
    // The narrow columns are capped, which leaves the remaining width to the edit fields.
    QCOMPARE(dialog.findChild<QWidget *>("label_up")->maximumWidth(), 140);
    QCOMPARE(dialog.findChild<QWidget *>("label_sep_3")->maximumWidth(), 10);
    QCOMPARE(dialog.findChild<QWidget *>("browseButton")->maximumWidth(), 30);
    QCOMPARE(dialog.findChild<QWidget *>("lineEdit_csvSeparator")->maximumWidth(), 40);
    QVERIFY(dialog.findChild<QWidget *>("groupBox_interfaceColor")->height() >= 100);

    auto *buttons = dialog.findChild<QDialogButtonBox *>("buttonBox");
    QVERIFY(buttons);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QVERIFY(buttons->isEnabled());
}

void tst_PreferenceDialog::okWritesEveryValue_data()
{
    QTest::addColumn<QStringList>("edits");        // object name, new text, ...
    QTest::addColumn<QStringList>("replacements"); // in the expected file: old text, new text, ...

    // Even without an edit, OK rewrites the file: the expected text is the saved form, not the
    // user's own layout.
    QTest::newRow("no change") << QStringList() << QStringList();
    // Empty values are legal and keep their elements; the setting is written as an empty element,
    // not left out.
    QTest::newRow("empty base URL and separator")
        << QStringList{"lineEdit_baseURL", "", "lineEdit_csvSeparator", ""}
        << QStringList{"<baseURL>https://mirror.example.net/velquorin/</baseURL>", "<baseURL></baseURL>",
                       "<csvSeparator>;</csvSeparator>", "<csvSeparator></csvSeparator>"};
    // The three markup characters must be escaped on the way to the file: "a&b<c>/" is stored as
    // "a&amp;b&lt;c&gt;/".
    QTest::newRow("markup characters") << QStringList{"lineEdit_softPath", "a&b<c>/"}
                                       << QStringList{"<softPath>pkg/</softPath>",
                                                      "<softPath>a&amp;b&lt;c&gt;/</softPath>"};
    // HOME marks the place of the home folder, which does not exist yet when the rows are built,
    // since init() makes it later for each row. okWritesEveryValue() puts the real path in.
    QTest::newRow("folder typed without the home")
        << QStringList{"lineEdit_downloadFolder", "/srv/incoming"}
        << QStringList{"<downloadFolder>HOME/Inbox</downloadFolder>", "<downloadFolder>/srv/incoming</downloadFolder>"};
}

void tst_PreferenceDialog::okWritesEveryValue()
{
    QFETCH(QStringList, edits);
    QFETCH(QStringList, replacements);

    writeConfig(CUSTOM_CONFIG);
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    // Connected before exec(), so a second accepted signal would be counted too.
    QSignalSpy acceptedSpy(&dialog, &QDialog::accepted);
    ModalScript script;
    script.then(ModalScript::window(&dialog), [edits](QWidget *w) {
        // Walks the list in pairs of object name and text; the bound i + 1 keeps the second index
        // inside the list, and an empty list types nothing.
        for (int i = 0; i + 1 < edits.size(); i += 2)
            typeInto(w, edits.at(i), edits.at(i + 1));
        pressOk(w);
    });

    // Blocks until the queued step presses OK, so the file is final when the checks below run.
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(script.finished());
    QVERIFY(script.boxes().isEmpty());
    // One path: written, saved, then closed once.
    QCOMPARE(acceptedSpy.count(), 1);

    QString expected = customSaved(m_home->path());
    // Same pairs as above, applied to the expected text. Only the old text has HOME replaced,
    // because the row that uses it types a folder outside the home.
    for (int i = 0; i + 1 < replacements.size(); i += 2)
        expected.replace(QString(replacements.at(i)).replace("HOME", m_home->path()), replacements.at(i + 1));
    QCOMPARE(QString::fromUtf8(readConfig()), expected);

    const QStringList log = logMessages();
    const qsizetype accepted = log.indexOf("PreferenceDialog:Accepted");
    QVERIFY2(accepted >= 0, qPrintable(log.join('\n')));
    // These four must follow one another without another message between them: acceptance is
    // logged first, then the save, then the listing of the content.
    QCOMPARE(log.mid(accepted, 4),
             QStringList({"PreferenceDialog:Accepted", "Saving...", "Saving OK", "Current configuration's content:"}));
    QVERIFY(!log.contains("PreferenceDialog:Rejected"));
}

void tst_PreferenceDialog::resetThenBackOut_data()
{
    QTest::addColumn<Exit>("exit");
    QTest::addColumn<bool>("reset");

    QTest::newRow("Cancel after reset") << Exit::Cancel << true;
    QTest::newRow("Escape after reset") << Exit::Escape << true;
    QTest::newRow("close button after reset") << Exit::CloseButton << true;
    // Without a reset the file on disk was never touched, so backing out has nothing to put back.
    QTest::newRow("Cancel after edits") << Exit::Cancel << false;
    QTest::newRow("Escape after edits") << Exit::Escape << false;
    QTest::newRow("close button after edits") << Exit::CloseButton << false;
}

void tst_PreferenceDialog::resetThenBackOut()
{
    QFETCH(Exit, exit);
    QFETCH(bool, reset);

    writeConfig(CUSTOM_CONFIG);
    // The user's own permissions: the reset's file and the one put back both keep them.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
    // Set before the store and the dialog exist, so that this mode is the one they find.
    QVERIFY(QFile::setPermissions(m_home->configPath(), mode));
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    // Filled in by the last script step while the dialog is still open; once exec() returns, the
    // original file is already back and the state after the reset can no longer be seen.
    QFile::Permissions modeAfterReset;
    QString fieldAfterReset;
    ModalScript script;
    if (reset) {
        // The reset happens at once, before OK: it replaces the file and then reports through a
        // box that the next step closes.
        script.then(ModalScript::window(&dialog), ModalScript::click("resetButton"));
        script.then(ModalScript::box("Success"), ModalScript::press(QMessageBox::Ok));
    }
    // The locals are captured by reference, which holds because exec() returns before they go out
    // of scope. The row's values are copied.
    script.then(ModalScript::window(&dialog), [&, reset, exit](QWidget *w) {
        fieldAfterReset = fieldText(w, "lineEdit_baseURL");
        modeAfterReset = modeOf(m_home->configPath());
        // Gives the rows without a reset an unsaved edit to throw away.
        if (!reset)
            typeInto(w, "lineEdit_baseURL", "https://dropped.example.com/");
        backOut(exit)(w);
    });

    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(script.finished());

    // The file is what it was when the dialog opened, byte for byte, and so is the store.
    QCOMPARE(readConfig(), CUSTOM_CONFIG);
    QCOMPARE(modeAfterReset, mode);
    QCOMPARE(modeOf(m_home->configPath()), mode);
    QCOMPARE(config->getParameter("color", "base"), QString("#101010"));
    QCOMPARE(config->getParameter("webconfig", "baseURL"), QString("https://mirror.example.net/velquorin/"));
    // Still with the tilde: the written-out path in the field must not leak into the store when
    // the dialog is dismissed.
    QCOMPARE(config->getParameter("localconfig", "downloadFolder"), QString("~/Inbox"));

    const QStringList log = logMessages();
    QCOMPARE(log.count("PreferenceDialog:Rejected"), 1);
    // Putting the file back must not go through the normal save.
    QVERIFY(!log.contains("Saving..."));
    if (reset) {
        QCOMPARE(script.boxes().size(), 1);
        QCOMPARE(script.boxes().first().text, QString("Default configuration restored."));
        // Confirms that the reset had really filled the fields with defaults; otherwise the checks
        // above would pass without anything having been undone.
        QCOMPARE(fieldAfterReset, QString::fromLatin1(Identity::DEFAULT_BASE_URL));
        QCOMPARE(log.count(RESTORED_LINE), 1);
        // The dismissal is logged first and the original put back after it.
        QVERIFY(log.indexOf("PreferenceDialog:Rejected") < log.indexOf(RESTORED_LINE));
    } else {
        QVERIFY(!log.contains(RESTORED_LINE));
    }
}

// Accepting after a reset keeps the defaults and lays later edits over them. Here only the CSV
// path is typed, so every other value in the expected text is a default, in the layout of a save.
void tst_PreferenceDialog::resetThenOk()
{
    writeConfig(CUSTOM_CONFIG);
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    ModalScript script;
    script.then(ModalScript::window(&dialog), ModalScript::click("resetButton"))
        .then(ModalScript::box("Success"), ModalScript::press(QMessageBox::Ok))
        .then(ModalScript::window(&dialog), [](QWidget *w) {
            typeInto(w, "lineEdit_csvPath", "lists/after-reset.csv");
            pressOk(w);
        });

    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(script.finished());

    const QString expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
                             "\t<color>\n\t\t<base>#d4d4d4</base>\n\t\t<down>#ffdada</down>\n"
                             "\t\t<equal>#daffda</equal>\n\t\t<up>#dadaff</up>\n\t</color>\n"
                             "\t<localconfig>\n\t\t<downloadFolder>"
                             + m_home->path()
                             + "/Downloads</downloadFolder>\n\t</localconfig>\n"
                               "\t<webconfig>\n\t\t<baseURL>"
                             + QString::fromLatin1(Identity::DEFAULT_BASE_URL)
                             + "</baseURL>\n\t\t<csvPath>lists/after-reset.csv</csvPath>\n"
                               "\t\t<csvSeparator>,</csvSeparator>\n\t\t<publicKey></publicKey>\n"
                               "\t\t<softPath>data/software/macos/</softPath>\n\t</webconfig>\n</root>";
    QCOMPARE(QString::fromUtf8(readConfig()), expected);
    // Accepting makes the reset final, so the old configuration must not come back.
    QVERIFY(!logMessages().contains(RESTORED_LINE));
}

// The file is removed after the store and the dialog have read it, so the fields hold the custom
// values while the reset has no file to replace. The failure must show in a box, leave the fields
// alone and keep the dialog open.
void tst_PreferenceDialog::resetFails()
{
    writeConfig(CUSTOM_CONFIG);
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    // With the file gone the default cannot replace it.
    QVERIFY(QFile::remove(m_home->configPath()));

    QString fieldAfterFailure;
    ModalScript script;
    script.then(ModalScript::window(&dialog), ModalScript::click("resetButton"))
        .then(ModalScript::box("Error"), ModalScript::press(QMessageBox::Ok))
        .then(ModalScript::window(&dialog), [&fieldAfterFailure](QWidget *w) {
            fieldAfterFailure = fieldText(w, "lineEdit_baseURL");
            backOut(Exit::Cancel)(w);
        });

    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(script.finished());
    QCOMPARE(script.boxes().size(), 1);
    QCOMPARE(script.boxes().first().text, QString("Failed to restore default configuration."));
    // Still the custom address: a failed reset must not show defaults that never reached the disk.
    QCOMPARE(fieldAfterFailure, QString("https://mirror.example.net/velquorin/"));
    // No reset took effect, so backing out has nothing to undo.
    QVERIFY(!logMessages().contains(RESTORED_LINE));
}

void tst_PreferenceDialog::resetRefusesProtectedFile()
{
    writeConfig(CUSTOM_CONFIG);
    // The user protected the file: a reset respects that as a save does (the bits are checked, not access).
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    // Set before the store is built; reading is still allowed, so the custom values load as usual.
    QVERIFY(QFile::setPermissions(m_home->configPath(), readOnly));
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);

    QString fieldAfterFailure;
    ModalScript script;
    script.then(ModalScript::window(&dialog), ModalScript::click("resetButton"))
        .then(ModalScript::box("Error"), ModalScript::press(QMessageBox::Ok))
        .then(ModalScript::window(&dialog), [&fieldAfterFailure](QWidget *w) {
            fieldAfterFailure = fieldText(w, "lineEdit_baseURL");
            backOut(Exit::Cancel)(w);
        });

    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(script.finished());
    QCOMPARE(script.boxes().size(), 1);
    QCOMPARE(script.boxes().first().text, QString("Failed to restore default configuration."));
    QCOMPARE(fieldAfterFailure, QString("https://mirror.example.net/velquorin/"));
    QCOMPARE(readConfig(), CUSTOM_CONFIG);
    // The mode is compared as well, since lifting the protection and leaving the content alone
    // would also go against the user's choice.
    QCOMPARE(modeOf(m_home->configPath()), readOnly);
    QCOMPARE(config->getParameter("webconfig", "baseURL"), QString("https://mirror.example.net/velquorin/"));
    // The refusal is logged, so the cause can be found after the box is gone.
    QVERIFY(logMessages().contains("Restoring default failed"));
    QVERIFY(!logMessages().contains(RESTORED_LINE));
}

// A failed save must not lose what the user typed. The script presses OK twice: the first attempt
// runs into a folder standing at the file's path, the second succeeds once that folder is gone.
void tst_PreferenceDialog::saveFails()
{
    writeConfig(CUSTOM_CONFIG);
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // A folder where config.xml should be: no save can replace it, whoever runs the test.
    QVERIFY(QFile::remove(m_home->configPath()));
    // Made after the store has read the file, so only the save is affected and not the loading.
    QVERIFY(QDir().mkdir(m_home->configPath()));

    // These three record the state between the two attempts, which cannot be seen any more after
    // exec() returns.
    bool openDuringWarning = false;
    QString storedMeanwhile;
    QString fieldMeanwhile;
    ModalScript script;
    script.then(ModalScript::window(&dialog), [](QWidget *w) {
        typeInto(w, "lineEdit_baseURL", "https://edited.example.com/");
        pressOk(w);
    });
    script.then(ModalScript::box("Error"), [&](QWidget *box) {
        // Read before the box is closed, to show that the dialog stays open behind the warning.
        openDuringWarning = dialog.isVisible();
        ModalScript::press(QMessageBox::Ok)(box);
    });
    // Still open, with what the user typed: the cause mended, OK again saves and closes.
    script.then(ModalScript::window(&dialog), [&](QWidget *w) {
        // Read before the second OK, so it shows the store as the failed attempt left it.
        storedMeanwhile = config->getParameter("webconfig", "baseURL");
        fieldMeanwhile = fieldText(w, "lineEdit_baseURL");
        // Leaves nothing at the path, so the second save creates the file anew.
        QVERIFY(QDir(m_home->configPath()).removeRecursively());
        pressOk(w);
    });

    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(script.finished());
    QCOMPARE(script.boxes().size(), 1);
    QCOMPARE(script.boxes().first().text, SAVE_WARNING);
    QVERIFY(!script.boxes().first().icon.isNull());
    QVERIFY(openDuringWarning);
    // The failed attempt must not emit accepted; the signal comes once, from the attempt that
    // worked.
    QCOMPARE(accepted.count(), 1);
    // While the file could not be written the store kept matching it.
    QCOMPARE(storedMeanwhile, QString("https://mirror.example.net/velquorin/"));
    QCOMPARE(fieldMeanwhile, QString("https://edited.example.com/"));
    QCOMPARE(config->getParameter("webconfig", "baseURL"), QString("https://edited.example.com/"));
    // Only the address differs from a plain save of CUSTOM_CONFIG, so the failed attempt left no
    // other trace in the result.
    QCOMPARE(QString::fromUtf8(readConfig()),
             customSaved(m_home->path())
                 .replace("https://mirror.example.net/velquorin/", "https://edited.example.com/"));
    const QStringList log = logMessages();
    QCOMPARE(log.count("Saving failed"), 1);
    QCOMPARE(log.count("Saving OK"), 1);
}

void tst_PreferenceDialog::okRefusesWhatTheFileCannotHold_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("message");

    // The escape ends at the slash, which is no hexadecimal digit, so the text is "data", the
    // single character U+0001 and "/". XML 1.0 does not allow that character, not even as a
    // reference.
    QTest::newRow("control character in the software path")
        << "lineEdit_softPath" << "data\x01/"
        << "Software Path holds a character that cannot be saved (U+0001). Remove it and try again.";
    // U+FFFF is a noncharacter that XML 1.0 excludes.
    QTest::newRow("U+FFFF in the base URL")
        << "lineEdit_baseURL" << QString("https://a.example/") + QChar(0xFFFF)
        << "Base URL holds a character that cannot be saved (U+FFFF). Remove it and try again.";
    // A high surrogate without its low half is no complete character and has no valid UTF-8 form.
    QTest::newRow("lone surrogate in the download folder")
        << "lineEdit_downloadFolder" << QString("/srv/") + QChar(0xD83C)
        << "Download Folder holds a character that cannot be saved (U+D83C). Remove it and try again.";
    // The well-formed key has 2 + 8 + 32 = 42 bytes before the base64 step. The rows below each
    // break one rule at a time.
    const QByteArray key = "Ed" + QByteArray(8, 'i') + QByteArray(32, 'k');
    // The first 41 bytes are encoded correctly, so the base64 check passes and the length is what
    // fails.
    QTest::newRow("public key one byte short")
        << "lineEdit_publicKey" << QString::fromLatin1(key.left(41).toBase64())
        << "The public key is not a minisign public key: the public key has 41 bytes, not 42.";
    // The spaces are outside the base64 alphabet, so this is refused before any length is looked
    // at.
    QTest::newRow("public key that is not base64")
        << "lineEdit_publicKey" << "RWQ key copied with its comment"
        << "The public key is not a minisign public key: the public key is not base64.";
    // Replaces the first two bytes and keeps the other 40, so the length is right and only the
    // algorithm mark is wrong.
    QTest::newRow("public key of another algorithm")
        << "lineEdit_publicKey" << QString::fromLatin1(("Xy" + key.mid(2)).toBase64())
        << "The public key is not a minisign public key: the public key is not an Ed25519 key.";
}

void tst_PreferenceDialog::okRefusesWhatTheFileCannotHold()
{
    QFETCH(QString, field);
    QFETCH(QString, pasted);
    QFETCH(QString, message);

    writeConfig(CUSTOM_CONFIG);
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    bool stillOpen = false;
    QWidget *focused = nullptr;
    ModalScript script;
    // Typing cannot enter such a character; pasting can.
    script.then(ModalScript::window(&dialog), [field, pasted](QWidget *w) {
        auto *edit = w->findChild<QLineEdit *>(field);
        edit->selectAll();
        // Takes the place of the selection and goes around the key events, as a paste does.
        edit->insert(pasted);
        pressOk(w);
    });
    script.then(ModalScript::box("Error"), ModalScript::press(QMessageBox::Ok));
    script.then(ModalScript::window(&dialog), [&](QWidget *w) {
        stillOpen = w->isVisible();
        // Remembers where the focus is after the warning; the user should land in the field to be
        // mended, whichever one the row names.
        focused = w->focusWidget();
        backOut(Exit::Cancel)(w);
    });

    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(script.finished());
    QCOMPARE(script.boxes().size(), 1);
    QCOMPARE(script.boxes().first().text, message);
    QVERIFY(stillOpen);
    QCOMPARE(focused, dialog.findChild<QLineEdit *>(field));
    // The check comes before the save, so the log must show no attempt and the file must keep its
    // bytes.
    QVERIFY(!logMessages().contains("Saving..."));
    QCOMPARE(readConfig(), CUSTOM_CONFIG);

    // The next start reads every setting back.
    const auto next = makeConfig();
    QCOMPARE(next->getParameter("webconfig", "baseURL"), QString("https://mirror.example.net/velquorin/"));
    QCOMPARE(next->getParameter("webconfig", "softPath"), QString("pkg/"));
    // The file lists four web settings; the fifth is the public key, which the store supplies when
    // the file has none.
    QCOMPARE(next->getParameters("webconfig").size(), 5);
}

void tst_PreferenceDialog::publicKeyIsSaved()
{
    writeConfig(CUSTOM_CONFIG);
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    // The file has no key setting at all, and the field shows that as empty.
    QCOMPARE(fieldText(&dialog, "lineEdit_publicKey"), QString());
    // 42 bytes make 56 base64 characters; as 42 is a multiple of 3, there is no padding at the
    // end.
    const QString key = QString::fromLatin1(("Ed" + QByteArray(8, 'i') + QByteArray(32, 'k')).toBase64());
    ModalScript script;
    // Pasted with the line end of the key file.
    script.then(ModalScript::window(&dialog), [key](QWidget *w) {
        // The key is entered with a space in front and a tab behind; the expected file below holds
        // the bare key, so neither may be saved.
        typeInto(w, "lineEdit_publicKey", " " + key + "\t");
        pressOk(w);
    });

    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(script.finished());
    QCOMPARE(script.boxes().size(), 0);
    QCOMPARE(QString::fromUtf8(readConfig()),
             customSaved(m_home->path()).replace("<publicKey></publicKey>", "<publicKey>" + key + "</publicKey>"));
    // A newly built store reads the key back from the file, as the next start would.
    QCOMPARE(makeConfig()->getParameter("webconfig", "publicKey"), key);
}

void tst_PreferenceDialog::closeShortcut_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("after edits") << false;
    QTest::newRow("after reset") << true;
}

// The shortcut ends the dialog as Accepted but goes neither through the OK path nor through the
// back-out path. Typed text is dropped because nothing is saved, and a reset stays in force
// because nothing is put back.
void tst_PreferenceDialog::closeShortcut()
{
    QFETCH(bool, reset);

    writeConfig(CUSTOM_CONFIG);
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    ModalScript script;
    if (reset) {
        script.then(ModalScript::window(&dialog), ModalScript::click("resetButton"));
        script.then(ModalScript::box("Success"), ModalScript::press(QMessageBox::Ok));
    }
    script.then(ModalScript::window(&dialog), [](QWidget *w) {
        typeInto(w, "lineEdit_baseURL", "https://dropped.example.com/");
        // Sent to the field that typeInto() has just focused, so the shortcut must work while the
        // user is typing.
        QTest::keyClick(w->focusWidget(), Qt::Key_W, Qt::ControlModifier);
    });

    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(script.finished());

    // Accepted, yet nothing typed was written: the file holds what it held before the shortcut.
    QFile resource(DEFAULT_RESOURCE);
    QVERIFY(resource.open(QIODevice::ReadOnly));
    // After a reset the file equals the built-in default byte for byte: the reset copies the
    // resource and does not write it out in the layout of a save.
    QCOMPARE(readConfig(), reset ? resource.readAll() : CUSTOM_CONFIG);
    QCOMPARE(config->getParameter("webconfig", "baseURL"),
             reset ? QString::fromLatin1(Identity::DEFAULT_BASE_URL) : QString("https://mirror.example.net/velquorin/"));
    const QStringList log = logMessages();
    // Neither of the two messages may appear, although the result is Accepted; each belongs to a
    // path the shortcut does not take.
    QVERIFY(!log.contains("PreferenceDialog:Accepted"));
    QVERIFY(!log.contains("PreferenceDialog:Rejected"));
    QVERIFY(!log.contains("Saving..."));
}

void tst_PreferenceDialog::colorPicker_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("pick");

    // Ties the button number to the setting it must change. The second and third buttons are equal
    // and down, so a mix-up with the file's order would show in the saved text.
    QTest::newRow("Base") << 0 << "base" << "#101010" << true;
    QTest::newRow("Equal") << 1 << "equal" << "#303030" << true;
    QTest::newRow("Down") << 2 << "down" << "#202020" << true;
    QTest::newRow("Up") << 3 << "up" << "#404040" << true;
    // The script sets the new colour here too and then cancels, so the picker's current colour
    // must not be taken over.
    QTest::newRow("Down, picker cancelled") << 2 << "down" << "#202020" << false;
}

void tst_PreferenceDialog::colorPicker()
{
    QFETCH(int, index);
    QFETCH(QString, key);
    QFETCH(QString, before);
    QFETCH(bool, pick);

    const QString picked = QStringLiteral("#123456");
    writeConfig(CUSTOM_CONFIG);
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    QColor offered;
    QString pickerTitle;
    QColor shownAfter;
    ModalScript script;
    script.then(ModalScript::window(&dialog), ModalScript::click(QStringLiteral("colorButton_%1").arg(index)))
        .then(ModalScript::ofType<QColorDialog>(),
              [&](QWidget *w) {
                  auto *picker = qobject_cast<QColorDialog *>(w);
                  // Read before the colour is changed: the picker must open on the colour in use,
                  // not on a default of its own.
                  offered = picker->currentColor();
                  pickerTitle = picker->windowTitle();
                  picker->setCurrentColor(QColor(picked));
                  auto *buttons = picker->findChild<QDialogButtonBox *>();
                  // The buttons are reached through the picker's own button box, so this relies on
                  // Qt's widget dialog and not a native one.
                  buttons->button(pick ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
              })
        .then(ModalScript::window(&dialog), [&](QWidget *w) {
            // Read before OK closes the dialog, to show that the button changes as soon as the
            // picker is done.
            shownAfter = shownColor(w, index);
            pressOk(w);
        });

    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(script.finished());
    QCOMPARE(pickerTitle, QString("Choisissez une couleur"));
    QCOMPARE(offered, QColor(before));
    const QString now = pick ? picked : before;
    QCOMPARE(shownAfter, QColor(now));

    // The element is replaced together with its tags, so only the chosen setting changes:
    // "<down>#202020</down>" becomes "<down>#123456</down>". If the picker was cancelled, both
    // texts are the same and nothing changes.
    const QString expected = customSaved(m_home->path())
                                 .replace(QStringLiteral("<%1>%2</%1>").arg(key, before),
                                          QStringLiteral("<%1>%2</%1>").arg(key, now));
    QCOMPARE(QString::fromUtf8(readConfig()), expected);
}

void tst_PreferenceDialog::folderPicker_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("folder chosen") << true;
    QTest::newRow("picker cancelled") << false;
}

void tst_PreferenceDialog::folderPicker()
{
    QFETCH(bool, choose);

    const QString inbox = m_home->path() + "/Inbox";
    const QString chosen = m_home->path() + "/Chosen";
    // Both folders must exist for the picker to stand in them. The first is where "~/Inbox" from
    // the configuration leads.
    QVERIFY(QDir().mkpath(inbox));
    QVERIFY(QDir().mkpath(chosen));
    writeConfig(CUSTOM_CONFIG);
    const auto config = makeConfig();
    PreferenceDialog dialog(*config, &m_window);
    QString pickerTitle;
    QString startFolder;
    ModalScript script;
    script.then(ModalScript::window(&dialog), ModalScript::click("browseButton"))
        .then(ModalScript::ofType<QFileDialog>(),
              [&](QWidget *w) {
                  auto *picker = qobject_cast<QFileDialog *>(w);
                  pickerTitle = picker->windowTitle();
                  // Read before the script moves the picker, so it shows the folder the dialog
                  // passed in.
                  startFolder = picker->directory().absolutePath();
                  auto *buttons = picker->findChild<QDialogButtonBox *>("buttonBox");
                  // Into the folder, then "Choose": the folder the picker stands in is the answer.
                  if (choose)
                      picker->setDirectory(chosen);
                  // When the picker is cancelled it has not been moved, and the field must keep
                  // the folder it had.
                  buttons->button(choose ? QDialogButtonBox::Open : QDialogButtonBox::Cancel)->click();
              })
        .then(ModalScript::window(&dialog), pressOk);

    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(script.finished());
    QCOMPARE(pickerTitle, QString("Download Folder"));
    QCOMPARE(startFolder, inbox);
    // After a cancelled pick the store still changes in form: OK writes the field, so "~/Inbox"
    // becomes the full path to the same folder.
    QCOMPARE(config->getParameter("localconfig", "downloadFolder"), choose ? chosen : inbox);
}

QTEST_MAIN(tst_PreferenceDialog)
#include "tst_preferencedialog.moc"
