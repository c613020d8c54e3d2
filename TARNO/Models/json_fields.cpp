/*
 * Implements the line parser and the key reader declared beside it. parseObjectLine rejects bad
 * UTF-8 before any JSON parsing, so encoding errors and JSON errors get distinct messages. Every
 * JsonFields read goes through present(), which turns an absent or null key into undefined. Once a
 * failure is stored, present() returns undefined for every key, so the typed readers hand back
 * their defaults. fail() keeps only the first failure, so the message names the earliest broken
 * key.
 */
#include "Models/json_fields.hpp"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <limits>

namespace tarno::app {

bool isValidUtf8(QByteArrayView bytes) {
  // Replies are nearly all ASCII: only what follows the first other byte needs
  // the decoder (an ASCII byte always ends a character).
  qsizetype first = 0;
  while (first < bytes.size() && static_cast<unsigned char>(bytes[first]) < 0x80) ++first;
  // An all-ASCII line of any length returns true here without building a decoder.
  if (first == bytes.size()) return true;
  // Stateless makes the decoder raise an error when a multi-byte sequence is cut off at the end,
  // rather than waiting for more bytes.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  [[maybe_unused]] QString text = decoder.decode(bytes.sliced(first));
  return !decoder.hasError();
}

Result<QJsonObject> parseObjectLine(QByteArrayView line) {
  // Encoding is checked first so that a JSON error message is never given for bytes that are not
  // text at all.
  if (!isValidUtf8(line)) return Failure{QStringLiteral("The line is not valid UTF-8")};
  QJsonParseError error{};
  // The document keeps no reference to the bytes, so they need no copy.
  QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
  // offset is the byte position where parsing stopped, reported together with Qt's own message.
  if (error.error != QJsonParseError::NoError)
    return Failure{QStringLiteral("Invalid JSON at offset %1: %2")
                       .arg(error.offset)
                       .arg(error.errorString())};
  // Arrays and scalars parse as valid JSON but are still refused here.
  if (!document.isObject()) return Failure{QStringLiteral("The line is not a JSON object")};
  return document.object();
}

QString JsonFields::keyContext(const char* key) { return QStringLiteral("key '%1'").arg(key); }

void JsonFields::fail(Failure failure) {
  // Later failures are dropped so that the reported error belongs to the earliest key read.
  if (!failure_) failure_ = std::move(failure);
}

void JsonFields::wrongType(const char* key, const char* expected) {
  fail(Failure{QStringLiteral("key '%1' is not %2").arg(key, expected)});
}

QJsonValue JsonFields::present(const char* key, bool required) {
  // After a failure every key reads as absent, so each typed reader returns its default and adds
  // no second failure.
  if (failed()) return QJsonValue(QJsonValue::Undefined);
  QJsonValue value = object_.value(QLatin1String(key));
  // Null counts as absent, so an optional key may be null, while a required key that is null fails
  // as missing.
  if (value.isUndefined() || value.isNull()) {
    if (required) fail(Failure{QStringLiteral("missing key '%1'").arg(key)});
    return QJsonValue(QJsonValue::Undefined);
  }
  return value;
}

QString JsonFields::text(const char* key) { return optTextOr(key, true).value_or(QString()); }

std::optional<QString> JsonFields::optText(const char* key) { return optTextOr(key, false); }

std::optional<QString> JsonFields::optTextOr(const char* key, bool required) {
  QJsonValue value = present(key, required);
  if (value.isUndefined()) return std::nullopt;
  // The comma expression records the type failure and still returns nullopt in one statement.
  if (!value.isString()) return wrongType(key, "text"), std::nullopt;
  return value.toString();
}

bool JsonFields::flag(const char* key) { return optFlagOr(key, true).value_or(false); }

bool JsonFields::optFlag(const char* key, bool fallback) {
  return optFlagOr(key, false).value_or(fallback);
}

std::optional<bool> JsonFields::optFlagOr(const char* key, bool required) {
  QJsonValue value = present(key, required);
  if (value.isUndefined()) return std::nullopt;
  if (!value.isBool()) return wrongType(key, "a flag"), std::nullopt;
  return value.toBool();
}

qint64 JsonFields::integer(const char* key) { return optIntegerOr(key, true).value_or(0); }

std::optional<qint64> JsonFields::optInteger(const char* key) { return optIntegerOr(key, false); }

std::optional<qint64> JsonFields::optIntegerOr(const char* key, bool required) {
  QJsonValue value = present(key, required);
  if (value.isUndefined()) return std::nullopt;
  // Integers within 64 bits keep their exact value; 1.5 or 1e300 are no integers.
  constexpr qint64 kNoInteger = std::numeric_limits<qint64>::min();
  // toInteger gives the sentinel for a number that is not whole or does not fit in 64 bits.
  qint64 exact = value.toInteger(kNoInteger);
  if (!value.isDouble() || (exact == kNoInteger && value.toDouble() != double(kNoInteger)))
    return wrongType(key, "an integer"), std::nullopt;
  return exact;
}

QStringList JsonFields::texts(const char* key) { return textsOr(key, true); }

QStringList JsonFields::optTexts(const char* key) { return textsOr(key, false); }

QStringList JsonFields::textsOr(const char* key, bool required) {
  QStringList out;
  QJsonValue value = present(key, required);
  if (value.isUndefined()) return out;
  if (!value.isArray()) return wrongType(key, "a list"), out;
  for (const QJsonValue& element : value.toArray()) {
    // A single non-text element discards the texts read so far and leaves an empty list.
    if (!element.isString()) return wrongType(key, "a list of texts"), QStringList();
    out.append(element.toString());
  }
  return out;
}

}  // namespace tarno::app
