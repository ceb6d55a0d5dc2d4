/*
 * Builds each QMessageBox on the stack, gives it its picture and blocks in exec() until the user
 * closes it. Notices drop the answer; confirm turns it into a bool.
 */
#include "InfoDialog.h"

#include <QMessageBox>
#include <QPixmap>

namespace {
const QString INFO_ICON = QStringLiteral(":/images/icon-info.png");
const QString WARNING_ICON = QStringLiteral(":/images/icon-warning.png");
constexpr int ICON_SIZE = 64;
} // namespace

void InfoDialog::information(QWidget *parent, const QString &title, const QString &text)
{
    show(parent, title, text, INFO_ICON);
}

void InfoDialog::warning(QWidget *parent, const QString &title, const QString &text)
{
    show(parent, title, text, WARNING_ICON);
}

void InfoDialog::show(QWidget *parent, const QString &title, const QString &text, const QString &iconPath)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    setIcon(box, iconPath);
    box.exec();
}

bool InfoDialog::confirm(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, title, QString(), QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setText(text);
    // The default, AutoText, would guess whether the text is markup; with RichText a literal "<"
    // has to arrive escaped.
    box.setTextFormat(Qt::RichText);
    setIcon(box, WARNING_ICON);
    // Escape or closing the box counts as Cancel, hence false.
    return box.exec() == QMessageBox::Ok;
}

void InfoDialog::setIcon(QMessageBox &box, const QString &iconPath)
{
    // A missing picture leaves the box without an icon rather than with the platform's.
    const QPixmap icon(iconPath);
    // The size is a bounding square: 128 x 64 becomes 64 x 32.
    if (!icon.isNull())
        box.setIconPixmap(icon.scaled(ICON_SIZE, ICON_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
