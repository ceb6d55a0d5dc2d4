#pragma once

#include <QSortFilterProxyModel>
#include <QString>

#include <functional>

class SoftwareTableModel;

// The software table as the user asked to see it: the rows whose name holds the filter text
// (ignoring case and accents) among those the "Show" choice keeps, in catalogue order, by a column,
// or by state. It sorts and filters again only when asked (the setters, invalidate): a download's
// progress never moves a row.
class SoftwareTableFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum class Show { All, Installed, Updates };
    // Version texts compared as the program compares them: 1 when the first is higher.
    using VersionCompare = std::function<int(const QString &, const QString &)>;

    SoftwareTableFilter(SoftwareTableModel *model, VersionCompare compare, QObject *parent = nullptr);

    void setText(const QString &text);
    void setShow(Show show);

    // By one column; the version columns by version, not as text.
    void sortBy(int column, Qt::SortOrder order);
    // Updates first, then newer, up to date, skipped, not installed; catalogue order within each.
    void sortByState();
    void sortByCatalogue();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    SoftwareTableModel *m_model;
    VersionCompare m_compare;
    QString m_foldedText;
    Show m_show = Show::All;
    bool m_byState = false;
};
