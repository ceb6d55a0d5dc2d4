#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class ExplanationDialog;
}

// Why a row shows what it shows: the explanation's lines, and a button that copies them.
class ExplanationDialog : public QDialog
{
    Q_OBJECT

public:
    ExplanationDialog(const QString &name, const QStringList &lines, QWidget *parent);
    ~ExplanationDialog() override;

    QString text() const;

private:
    void copy();

    std::unique_ptr<Ui::ExplanationDialog> ui;
};
