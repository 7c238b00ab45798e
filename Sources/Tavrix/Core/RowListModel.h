#pragma once

#include <QAbstractListModel>

#include <cstddef>
#include <vector>

namespace tavrix {

/// A list model over a vector of rows that is replaced whole. A new list
/// of the same length changes the rows in place (one `dataChanged`), so
/// views keep their delegates; another length resets the model.
template <class Row>
class RowListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    const std::vector<Row>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

protected:
    /// Takes `rows`; true when their number changed.
    bool replaceRows(std::vector<Row> rows)
    {
        if (rows == m_rows)
            return false;
        if (rows.size() != m_rows.size()) {
            beginResetModel();
            m_rows = std::move(rows);
            endResetModel();
            return true;
        }
        m_rows = std::move(rows);
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        return false;
    }

    /// The row at a valid index of this model, else null.
    const Row* rowAt(const QModelIndex& index) const
    {
        if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
            return nullptr;
        return &m_rows[static_cast<std::size_t>(index.row())];
    }

private:
    std::vector<Row> m_rows;
};

} // namespace tavrix
