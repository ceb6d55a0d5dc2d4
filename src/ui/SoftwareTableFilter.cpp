#include "SoftwareTableFilter.h"

#include "SoftwareTableModel.h"

#include <utility>

namespace {

// Place of a state in the state order: what needs the user first.
int stateRank(SoftwareTableModel::State state)
{
    switch (state) {
    case SoftwareTableModel::State::Older:
        return 0;
    case SoftwareTableModel::State::Newer:
        return 1;
    case SoftwareTableModel::State::Equal:
        return 2;
    case SoftwareTableModel::State::Skipped:
        return 3;
    case SoftwareTableModel::State::NotInstalled:
        break;
    }
    return 4;
}

} // namespace

SoftwareTableFilter::SoftwareTableFilter(SoftwareTableModel *model, VersionCompare compare,
                                         QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_model(model)
    , m_compare(std::move(compare))
{
    setDynamicSortFilter(false);
    setSourceModel(model);
}

void SoftwareTableFilter::setText(const QString &text)
{
    const QString foldedText = SoftwareTableModel::folded(text);
    if (foldedText == m_foldedText)
        return;
    m_foldedText = foldedText;
    // Rows that come back take their places in the order too.
    invalidate();
}

void SoftwareTableFilter::setShow(Show show)
{
    if (show == m_show)
        return;
    m_show = show;
    // Rows that come back take their places in the order too.
    invalidate();
}

void SoftwareTableFilter::sortBy(int column, Qt::SortOrder order)
{
    m_byState = false;
    sort(column, order);
}

void SoftwareTableFilter::sortByState()
{
    m_byState = true;
    sort(SoftwareTableModel::NameColumn, Qt::AscendingOrder);
}

void SoftwareTableFilter::sortByCatalogue()
{
    m_byState = false;
    // No sort column: the source's own order.
    sort(-1, Qt::AscendingOrder);
}

bool SoftwareTableFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    const SoftwareTableModel::State state = m_model->state(sourceRow);
    if (m_show == Show::Installed && state == SoftwareTableModel::State::NotInstalled)
        return false;
    if (m_show == Show::Updates && state != SoftwareTableModel::State::Older)
        return false;
    return m_foldedText.isEmpty()
           || m_model->foldedName(sourceRow).contains(m_foldedText);
}

bool SoftwareTableFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const int l = left.row();
    const int r = right.row();
    int order = 0;
    if (m_byState) {
        order = stateRank(m_model->state(l)) - stateRank(m_model->state(r));
    } else if (left.column() == SoftwareTableModel::SysVersionColumn) {
        order = m_compare(m_model->sysVersion(l), m_model->sysVersion(r));
    } else if (left.column() == SoftwareTableModel::WebVersionColumn) {
        order = m_compare(m_model->entry(l).webVersion, m_model->entry(r).webVersion);
    } else {
        // Case and accents aside, as in the filter; then as written.
        order = m_model->foldedName(l).compare(m_model->foldedName(r));
        if (order == 0)
            order = m_model->entry(l).name.compare(m_model->entry(r).name);
    }
    // Ties in catalogue order, whatever order the rows were in before.
    return order != 0 ? order < 0 : l < r;
}
