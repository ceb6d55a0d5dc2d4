/*
 * Fills the form once, in the constructor; copying reads the text back from the widget, so the
 * clipboard gets what is shown.
 */
#include "ExplanationDialog.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPushButton>

#include "ui_ExplanationDialog.h"

ExplanationDialog::ExplanationDialog(const QString &name, const QStringList &lines, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ExplanationDialog>())
{
    ui->setupUi(this);
    // Must follow setupUi, whose title is kept as the prefix.
    setWindowTitle(windowTitle() + QStringLiteral(": ") + name);
    // The candidates and the comparison line up in columns.
    ui->explanationText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ui->explanationText->setPlainText(lines.join(QLatin1Char('\n')));

    // ActionRole emits neither accepted nor rejected, so copying leaves the dialog open.
    QPushButton *copyButton = ui->buttonBox->addButton(tr("Copy"), QDialogButtonBox::ActionRole);
    copyButton->setObjectName(QStringLiteral("copyButton"));
    connect(copyButton, &QPushButton::clicked, this, &ExplanationDialog::copy);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Defaulted here, where Ui::ExplanationDialog is complete; unique_ptr cannot delete a type that is
// only forward-declared.
ExplanationDialog::~ExplanationDialog() = default;

QString ExplanationDialog::text() const
{
    return ui->explanationText->toPlainText();
}

void ExplanationDialog::copy()
{
    QGuiApplication::clipboard()->setText(text());
}
