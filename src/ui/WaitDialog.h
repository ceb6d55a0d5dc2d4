#pragma once

#include <QDialog>

class QLabel;

// A modal "please wait" window with a turning animation and one line of text; the code that shows it closes it.
class WaitDialog : public QDialog
{
    Q_OBJECT

public:
    explicit WaitDialog(QWidget *parent);

    // The text stays until the next call, across any number of showings.
    void setMessage(const QString &text);

private:
    QLabel *m_messageLabel;
};
