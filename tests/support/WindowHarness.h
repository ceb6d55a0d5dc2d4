#pragma once

#include "TestHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// What the main window's tests share: the platform stand-ins, a fixture of installed bundles,
// a catalogue folder for the test server, and config.xml in the temporary home.
namespace WindowHarness {

// Builds ROOT/Applications from a JSON list of bundles with the stand-ins' fixture maker.
inline bool makeFixture(const QString &root, const QByteArray &bundlesJson, QString *error)
{
    QProcess maker;
    maker.start(QStringLiteral("python3"),
                {QStringLiteral(VELQUORIN_PLATFORM_DIR "/make_fixture.py"), root, QStringLiteral("-")});
    if (!maker.waitForStarted(10000)) {
        *error = maker.errorString();
        return false;
    }
    maker.write(bundlesJson);
    maker.closeWriteChannel();
    if (!maker.waitForFinished(30000) || maker.exitCode() != 0) {
        *error = QString::fromUtf8(maker.readAllStandardError());
        return false;
    }
    return true;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

struct ConfigValues
{
    QString baseURL;
    QString csvPath = QStringLiteral("config/01_MacOS.csv");
    QString softPath = QStringLiteral("data/software/macos/");
    QString downloadFolder = QStringLiteral("~/Downloads");
    QString base = QStringLiteral("#d4d4d4");
    QString down = QStringLiteral("#ffdada");
    QString equal = QStringLiteral("#daffda");
    QString up = QStringLiteral("#dadaff");
    // Written only when set, as in the files of before the setting.
    QString publicKey;
};

// config.xml in the program folder, so the window finds it instead of the default.
inline bool writeConfig(const TestHome &home, const ConfigValues &values)
{
    const QString xml = QStringLiteral(
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
                            "\t<color>\n\t\t<base>%1</base>\n\t\t<down>%2</down>\n"
                            "\t\t<equal>%3</equal>\n\t\t<up>%4</up>\n\t</color>\n"
                            "\t<localconfig>\n\t\t<downloadFolder>%5</downloadFolder>\n\t</localconfig>\n"
                            "\t<webconfig>\n\t\t<baseURL>%6</baseURL>\n\t\t<csvPath>%7</csvPath>\n"
                            "\t\t<csvSeparator>,</csvSeparator>\n%9\t\t<softPath>%8</softPath>\n"
                            "\t</webconfig>\n</root>")
                            .arg(values.base, values.down, values.equal, values.up,
                                 values.downloadFolder.toHtmlEscaped(),
                                 values.baseURL.toHtmlEscaped(), values.csvPath.toHtmlEscaped(),
                                 values.softPath.toHtmlEscaped(),
                                 values.publicKey.isEmpty()
                                     ? QString()
                                     : QStringLiteral("\t\t<publicKey>%1</publicKey>\n").arg(values.publicKey));
    return writeFile(home.configPath(), xml.toUtf8());
}

// A port on 127.0.0.1 that nobody listens on: a connection there is refused at once.
inline int closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// Answers the modal windows the code under test opens, from the event loop it waits in.
// Only QMessageBox instances are answered unless a handler is given; the wait dialog is left alone.
class ModalAnswerer : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QWidget *parent;
    };

    explicit ModalAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : m_answer(answer)
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    // Called once for every other modal window (dialogs); it must close the window.
    void setDialogHandler(std::function<void(QWidget *)> handler) { m_dialogHandler = std::move(handler); }

    const QList<Box> &boxes() const { return m_boxes; }
    int dialogsHandled() const { return m_dialogs; }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == m_handled)
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            m_handled = box;
            m_boxes.append({box->windowTitle(), box->text(), box->icon(), box->parentWidget()});
            if (QAbstractButton *button = box->button(m_answer))
                button->click();
            else
                box->reject();
            return;
        }
        if (m_dialogHandler && modal->inherits("QDialog") && !modal->inherits("WaitDialog")) {
            m_handled = modal;
            ++m_dialogs;
            m_dialogHandler(modal);
        }
    }

    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
    QPointer<QWidget> m_handled;
    QList<Box> m_boxes;
    std::function<void(QWidget *)> m_dialogHandler;
    int m_dialogs = 0;
};

} // namespace WindowHarness
