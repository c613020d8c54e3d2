#pragma once
// A list of maps keyed by one field, updated in place: rows whose key stays
// keep their delegate (and its local state, an open rename field included).

#include <QAbstractListModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tarno::shell {

class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  QML_NAMED_ELEMENT(RepoListModel)
  Q_PROPERTY(QVariantList items READ items WRITE setItems NOTIFY itemsChanged)
  Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)

 public:
  enum Role { ItemRole = Qt::UserRole + 1, KeyRole };

  using QAbstractListModel::QAbstractListModel;

  QVariantList items() const { return items_; }
  void setItems(const QVariantList& items);
  QString key() const { return key_; }
  void setKey(const QString& key);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void itemsChanged();
  void keyChanged();

 private:
  QString keyOf(const QVariant& item) const;

  QVariantList items_;
  QString key_ = QStringLiteral("id");
};

}  // namespace tarno::shell
