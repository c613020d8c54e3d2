#include "Shell/keyed_list_model.hpp"

#include <QVariantMap>

namespace tarno::shell {

// With an empty key the items are plain values and each is its own key.
QString KeyedListModel::keyOf(const QVariant& item) const {
  return key_.isEmpty() ? item.toString() : item.toMap().value(key_).toString();
}

void KeyedListModel::setKey(const QString& key) {
  if (key_ == key) return;
  beginResetModel();
  key_ = key;
  endResetModel();
  emit keyChanged();
}

void KeyedListModel::setItems(const QVariantList& items) {
  QStringList wanted;
  for (const QVariant& item : items) wanted << keyOf(item);

  // Drop rows whose key is gone, from the end so indexes stay valid.
  for (int row = int(items_.size()) - 1; row >= 0; --row) {
    if (!wanted.contains(keyOf(items_[row]))) {
      beginRemoveRows({}, row, row);
      items_.removeAt(row);
      endRemoveRows();
    }
  }
  // Walk the wanted order: keep, move up, or insert each row.
  for (int row = 0; row < wanted.size(); ++row) {
    int found = -1;
    for (int j = row; j < items_.size(); ++j) {
      if (keyOf(items_[j]) == wanted[row]) {
        found = j;
        break;
      }
    }
    if (found < 0) {
      beginInsertRows({}, row, row);
      items_.insert(row, items[row]);
      endInsertRows();
      continue;
    }
    if (found != row) {
      beginMoveRows({}, found, found, {}, row);
      items_.move(found, row);
      endMoveRows();
    }
    if (items_[row] != items[row]) {
      items_[row] = items[row];
      emit dataChanged(index(row), index(row), {ItemRole});
    }
  }
  // Duplicate keys leave extra rows behind; the list holds exactly the input.
  if (items_.size() > items.size()) {
    beginRemoveRows({}, int(items.size()), int(items_.size()) - 1);
    items_.erase(items_.begin() + items.size(), items_.end());
    endRemoveRows();
  }
  emit itemsChanged();
}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(items_.size());
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  if (role == ItemRole) return items_[index.row()];
  if (role == KeyRole) return keyOf(items_[index.row()]);
  return {};
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  return {{ItemRole, "item"}, {KeyRole, "key"}};
}

}  // namespace tarno::shell
