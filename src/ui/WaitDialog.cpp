#include "WaitDialog.h"

#include <QLabel>
#include <QMovie>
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
