#pragma once
// Reads the keys of one reply or event object under the app's rules: a
// required key must be present with its JSON type; an optional key may be
// absent or null and otherwise must have its type. The first broken rule is
// kept and every later read returns a default, so a record reader reads all its
// keys and checks failed() once.

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "result.hpp"

namespace tarno::app {

bool isValidUtf8(QByteArrayView bytes);

// The UTF-8 bytes of one line as a JSON object; the encoding is checked first.
Result<QJsonObject> parseObjectLine(QByteArrayView line);

class JsonFields {
 public:
  explicit JsonFields(const QJsonObject& object) : object_(object) {}

  QString text(const char* key);
  std::optional<QString> optText(const char* key);
  bool flag(const char* key);
  bool optFlag(const char* key, bool fallback = false);
  qint64 integer(const char* key);
  std::optional<qint64> optInteger(const char* key);
  QStringList texts(const char* key);
  QStringList optTexts(const char* key);

  template <class T>
  std::vector<T> records(const char* key, Result<T> (*read)(const QJsonObject&)) {
    return readRecords(key, read, true);
  }
  template <class T>
  std::vector<T> optRecords(const char* key, Result<T> (*read)(const QJsonObject&)) {
    return readRecords(key, read, false);
  }
  template <class T>
  std::optional<T> optRecord(const char* key, Result<T> (*read)(const QJsonObject&)) {
    QJsonValue value = present(key, false);
    if (value.isUndefined()) return std::nullopt;
    if (!value.isObject()) return wrongType(key, "an object"), std::nullopt;
    auto record = read(value.toObject());
    if (!record) return fail(record.error().context(keyContext(key))), std::nullopt;
    return std::move(record).value();
  }

  bool failed() const { return failure_.has_value(); }
  const Failure& failure() const { return *failure_; }

 private:
  // The value, or undefined when absent/null (a required key then fails).
  QJsonValue present(const char* key, bool required);
  std::optional<QString> optTextOr(const char* key, bool required);
  std::optional<bool> optFlagOr(const char* key, bool required);
  std::optional<qint64> optIntegerOr(const char* key, bool required);
  QStringList textsOr(const char* key, bool required);
  void wrongType(const char* key, const char* expected);
  void fail(Failure failure);
  static QString keyContext(const char* key);

  template <class T>
  std::vector<T> readRecords(const char* key, Result<T> (*read)(const QJsonObject&),
                             bool required) {
    std::vector<T> out;
    QJsonValue value = present(key, required);
    if (value.isUndefined()) return out;
    if (!value.isArray()) return wrongType(key, "a list"), out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
      if (!array[i].isObject()) {
        fail(Failure{QStringLiteral("element %1 of '%2' is not an object").arg(i).arg(key)});
        return {};
      }
      auto record = read(array[i].toObject());
      if (!record) {
        fail(record.error().context(QStringLiteral("element %1 of '%2'").arg(i).arg(key)));
        return {};
      }
      out.push_back(std::move(record).value());
    }
    return out;
  }

  const QJsonObject& object_;
  std::optional<Failure> failure_;
};

}  // namespace tarno::app
