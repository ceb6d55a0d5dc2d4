#pragma once

#include <QDialog>
#include <QList>
#include <QPair>

class QLabel;

// A modal "please wait" window with a turning animation and one line of text per piece of work
// it shows; it stays up while any of them still runs.
class WaitDialog : public QDialog
{
    Q_OBJECT

public:
    explicit WaitDialog(QWidget *parent);

    // The text stays until the next call, across any number of showings.
    void setMessage(const QString &text);

    // Shows the dialog with this work's line. A work that is destroyed ends with it.
    void begin(const QObject *work, const QString &message);
    // The work's line goes; the dialog closes once no work it shows is left.
    void end(const QObject *work);

private:
    void showWorks();

    QLabel *m_messageLabel;
    QList<QPair<const QObject *, QString>> m_works;
};
