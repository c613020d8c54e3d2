/*
 * Matches a picker's selection against its options by tag, comparing tags after NFC normalisation
 * so that precomposed and decomposed accents agree. The QML method turns each option map into a
 * PickerOption, with missing keys becoming empty strings, and defers to the plain function.
 */
#include "shell_texts.hpp"

#include <QVariantMap>

namespace tarno::shell {

bool tagsEqual(const QString& a, const QString& b) {
  return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QString selectedLabel(const std::vector<PickerOption>& options, const QString& selection) {
  for (const PickerOption& option : options)
    if (tagsEqual(option.tag, selection)) return option.label;
  return selection;
}

QString ShellTexts::selectedLabel(const QVariantList& options, const QString& selection) const {
  std::vector<PickerOption> list;
  list.reserve(options.size());
  for (const QVariant& option : options) {
    const QVariantMap map = option.toMap();
    list.push_back({map.value("tag").toString(), map.value("label").toString()});
  }
  return shell::selectedLabel(list, selection);
}

bool ShellTexts::tagsEqual(const QString& a, const QString& b) const { return shell::tagsEqual(a, b); }

}  // namespace tarno::shell
