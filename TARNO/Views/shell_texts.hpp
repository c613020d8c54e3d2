#pragma once
// Texts the shell's views compute from their inputs, as plain functions with
// a thin QML face.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace tarno::shell {

struct PickerOption {
  QString tag;
  QString label;
};

// Tags are equal when canonically equivalent (NFC); letter case matters.
bool tagsEqual(const QString& a, const QString& b);
// The label of the first option whose tag equals the selection, else the
// selection itself.
QString selectedLabel(const std::vector<PickerOption>& options, const QString& selection);

class ShellTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // options: [{ tag, label }]
  Q_INVOKABLE QString selectedLabel(const QVariantList& options, const QString& selection) const;
  Q_INVOKABLE bool tagsEqual(const QString& a, const QString& b) const;
};

}  // namespace tarno::shell
