#pragma once
// The flow behind the folder picker: the folder shown, its subfolders, going
// in and up. The folder shown is the one chosen, whether or not it has
// subfolders.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqml.h>

namespace tarno::shell {

// The folders directly inside `path`, hidden ones left out, by name with
// letter case ignored; none when it cannot be read.
QStringList subfolderNames(const QString& path);

class FolderBrowser : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
  Q_PROPERTY(QString path READ path NOTIFY folderChanged)
  Q_PROPERTY(QStringList subfolders READ subfolders NOTIFY folderChanged)
  Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY folderChanged)

 public:
  using QObject::QObject;

  QUrl folder() const { return QUrl::fromLocalFile(path_); }
  // A local folder; anything else leaves the shown one.
  void setFolder(const QUrl& folder);
  QString path() const { return path_; }
  QStringList subfolders() const { return subfolders_; }
  bool canGoUp() const;

  Q_INVOKABLE void enter(const QString& name);
  Q_INVOKABLE void up();
  // Lists the shown folder again (it may have changed since).
  Q_INVOKABLE void reload();

 signals:
  void folderChanged();

 private:
  void show(const QString& path);

  QString path_;
  QStringList subfolders_;
};

}  // namespace tarno::shell
