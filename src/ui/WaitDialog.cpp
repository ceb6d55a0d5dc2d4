/*
 * Keeps a list of running works and one label that speaks for all of them. begin() and end()
 * change the list, showWorks() rebuilds the label from it, and the window closes when the last
 * entry goes. Works are told apart by address, and a destroyed one is taken out through its own
 * signal.
 */
#include "WaitDialog.h"

#include <QLabel>
#include <QMovie>
#include <QStringList>
#include <QVBoxLayout>

WaitDialog::WaitDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Veuillez patienter"));
    setModal(true);

    auto *movie = new QMovie(QStringLiteral(":/images/loading.gif"), QByteArray(), this);
    movie->setScaledSize(QSize(64, 64));
    auto *animationLabel = new QLabel(this);
    animationLabel->setObjectName(QStringLiteral("animationLabel"));
    animationLabel->setAlignment(Qt::AlignCenter);
    animationLabel->setMovie(movie);
    // Started once and left running, so the next showing needs no restart.
    movie->start();

    m_messageLabel = new QLabel(tr("Opération en cours..."), this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(animationLabel);
    layout->addWidget(m_messageLabel);

    setFixedSize(200, 140);
}

void WaitDialog::setMessage(const QString &text)
{
    m_messageLabel->setText(text);
}

void WaitDialog::begin(const QObject *work, const QString &message)
{
    // A work already listed keeps its first message and its one entry, so a single end() is
    // enough.
    for (const auto &running : std::as_const(m_works)) {
        if (running.first == work)
            return;
    }
    m_works.append({work, message});
    connect(work, &QObject::destroyed, this, [this, work] { end(work); });
    showWorks();
    show();
}

void WaitDialog::end(const QObject *work)
{
    // An unknown or already ended work leaves the size unchanged, and nothing is closed or
    // redrawn.
    const qsizetype before = m_works.size();
    m_works.removeIf([work](const auto &running) { return running.first == work; });
    if (m_works.size() == before)
        return;
    // Without this, a work ended and begun again would hold two connections to the dialog.
    disconnect(work, &QObject::destroyed, this, nullptr);
    if (m_works.isEmpty())
        close();
    else
        showWorks();
}

void WaitDialog::showWorks()
{
    QStringList lines;
    for (const auto &running : std::as_const(m_works)) {
        // Two works with the same message share one line, which stays until both have ended.
        if (!lines.contains(running.second))
            lines.append(running.second);
    }
    setMessage(lines.join(QLatin1Char('\n')));
}
