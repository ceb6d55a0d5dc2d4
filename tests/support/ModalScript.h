#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>

// A message box as the user saw it when a step answered it.
struct SeenBox
{
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QImage icon;
    QMessageBox::Icon kind = QMessageBox::NoIcon;
    QWidget *parent = nullptr;
    QMessageBox::StandardButtons buttons;
};

// Plays the user's part while code under test runs modal windows. Steps run in order: each waits until the active
// modal widget is the one it expects, then acts on it from the event loop, so an action may open the next modal
// window. A script that gets stuck closes whatever is open, so that exec() returns and the test can fail.
// With answerOthers(), every message box that no step is waiting for is answered too (and seen in boxes()), so
// that code which should ask nothing fails its test instead of waiting; other windows, such as the wait
// dialog, are left alone.
class ModalScript : public QObject
{
public:
    using Match = std::function<bool(QWidget *)>;
    using Act = std::function<void(QWidget *)>;

    explicit ModalScript(int timeoutMs = 20000)
        : m_timeoutMs(timeoutMs)
    {
        m_clock.start();
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &ModalScript::poll);
        m_timer.start();
    }

    ModalScript &then(Match match, Act act)
    {
        m_steps.append({std::move(match), std::move(act)});
        return *this;
    }

    ModalScript &answerOthers(QMessageBox::StandardButton button)
    {
        m_otherAnswer = button;
        return *this;
    }

    bool finished() const { return m_steps.isEmpty() && !m_timedOut; }
    const QList<SeenBox> &boxes() const { return m_boxes; }

    // A message box with this title.
    static Match box(const QString &title)
    {
        return [title](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            return box && box->windowTitle() == title;
        };
    }

    // The given window, once it is also the active window (where key presses and shortcuts go).
    static Match window(QWidget *target)
    {
        return [target](QWidget *w) {
            if (w != target)
                return false;
            if (!w->isActiveWindow()) {
                w->activateWindow();
                return false;
            }
            return true;
        };
    }

    template<typename T>
    static Match ofType()
    {
        return [](QWidget *w) { return qobject_cast<T *>(w) != nullptr; };
    }

    static Act press(QMessageBox::StandardButton button)
    {
        return [button](QWidget *w) { qobject_cast<QMessageBox *>(w)->button(button)->click(); };
    }

    static Act click(const QString &objectName)
    {
        return [objectName](QWidget *w) {
            auto *button = w->findChild<QAbstractButton *>(objectName);
            QVERIFY2(button, qPrintable(objectName));
            QTest::mouseClick(button, Qt::LeftButton);
        };
    }

    static Act key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        return [key, modifiers](QWidget *w) {
            QWidget *target = w->focusWidget() ? w->focusWidget() : w;
            QTest::keyClick(target, key, modifiers);
        };
    }

    // The window's close button: the close request comes from the window system, as a click on it does.
    static Act closeButton()
    {
        return [](QWidget *w) { w->windowHandle()->close(); };
    }

private:
    struct Step
    {
        Match match;
        Act act;
    };

    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (m_timedOut || (!m_steps.isEmpty() && m_clock.elapsed() > m_timeoutMs)) {
            m_timedOut = true;
            m_steps.clear();
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->reject();
            return;
        }
        if (!w)
            return;
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!m_steps.isEmpty() && m_steps.first().match(w)) {
            if (box)
                see(box);
            // Run outside this timer's slot: the action may start a nested event loop.
            QTimer::singleShot(0, w, [w, act = m_steps.takeFirst().act] { act(w); });
            return;
        }
        if (!box || m_otherAnswer == QMessageBox::NoButton || box == m_answered)
            return;
        m_answered = box;
        see(box);
        QTimer::singleShot(0, box, [box, answer = m_otherAnswer] {
            if (QAbstractButton *button = box->button(answer))
                button->click();
            else
                box->reject();
        });
    }

    void see(QMessageBox *box)
    {
        m_boxes.append({box->windowTitle(), box->text(), box->textFormat(), box->iconPixmap().toImage(),
                        box->icon(), box->parentWidget(), box->standardButtons()});
    }

    int m_timeoutMs;
    QElapsedTimer m_clock;
    QTimer m_timer;
    QList<Step> m_steps;
    QList<SeenBox> m_boxes;
    bool m_timedOut = false;
    QMessageBox::StandardButton m_otherAnswer = QMessageBox::NoButton;
    QPointer<QMessageBox> m_answered;
};
