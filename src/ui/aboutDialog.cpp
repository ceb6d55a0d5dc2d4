/*
 * Builds a fixed-size About box from a form. setupUi() has to run first, since the text, picture
 * and button steps all work on the widgets it creates. The form's own label text serves as the
 * template for the values.
 */
#include "aboutDialog.h"

#include "Identity.h"

#include <QMainWindow>
#include <QPixmap>

#include "ui_aboutDialog.h"

aboutDialog::aboutDialog(QMainWindow *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::aboutDialog>())
{
    ui->setupUi(this);
    ui_init();
}

// Defined here because unique_ptr needs the complete Ui::aboutDialog to delete it, and the header
// just declares that class.
aboutDialog::~aboutDialog() = default;

QString aboutDialog::fillTemplate(const QString &html, const QString &name, const QString &author,
                                  const QString &mail, const QString &website, const QString &version,
                                  const QString &buildDate, const QString &qtVersion)
{
    // Values go to the placeholders in rising order of number: were %3 missing from the form, the
    // mail would land in %4.
    return html.arg(name, author, mail, website, version, buildDate, qtVersion);
}

void aboutDialog::ui_init()
{
    setFixedSize(400, 250);
    ui_setText();
    ui_setPix();
    ui_connect();
}

void aboutDialog::ui_setText()
{
    // Works once per setupUi(): the filled text replaces the template, placeholders included.
    ui->aboutText->setText(fillTemplate(ui->aboutText->text(), QString::fromLatin1(Identity::NAME),
                                        Identity::authorName(), QString::fromLatin1(Identity::MAIL),
                                        QString::fromLatin1(Identity::WEBSITE),
                                        QString::fromLatin1(Identity::VERSION), Identity::buildDate(),
                                        QString::fromLatin1(Identity::QT_BUILD_VERSION)));
}

void aboutDialog::ui_setPix()
{
    // A missing picture leaves the label empty: a null pixmap replaces the form's placeholder text.
    const QPixmap icon(QStringLiteral(":/images/AppIcon.png"));
    ui->aboutPix->setPixmap(icon.scaledToWidth(100, Qt::FastTransformation));
}

void aboutDialog::ui_connect()
{
    connect(ui->pushButton, &QPushButton::clicked, this, &QDialog::close);
}
