#include "platform/wine_shortcut.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace tarno::app::platform {
namespace {

constexpr qsizetype kHeaderSize = 0x4c;
constexpr quint32 kHasTargetIdList = 0x1;
constexpr quint32 kHasLinkInfo = 0x2;
constexpr quint32 kHasArguments = 0x20;
constexpr quint32 kVolumeIdAndLocalBasePath = 0x1;
// A shortcut is small; anything larger is no shortcut.
constexpr qint64 kMostRead = 1 << 20;

std::optional<quint32> readU32(const QByteArray& bytes, qsizetype at) {
  if (at < 0 || at + 4 > bytes.size()) return std::nullopt;
  quint32 value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | quint8(bytes[at + i]);
  return value;
}

std::optional<quint16> readU16(const QByteArray& bytes, qsizetype at) {
  if (at < 0 || at + 2 > bytes.size()) return std::nullopt;
  return quint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8));
}

// A NUL-terminated string at `at`, as 8-bit text or as UTF-16.
std::optional<QString> readString(const QByteArray& bytes, qsizetype at, bool wide) {
  if (at < 0 || at >= bytes.size()) return std::nullopt;
  if (!wide) {
    const qsizetype end = bytes.indexOf('\0', at);
    if (end < 0) return std::nullopt;
    return QString::fromLatin1(bytes.mid(at, end - at));
  }
  QString text;
  for (qsizetype i = at;; i += 2) {
    const auto unit = readU16(bytes, i);
    if (!unit) return std::nullopt;
    if (*unit == 0) return text;
    text.append(QChar(*unit));
  }
}

}  // namespace

std::optional<ShortcutTarget> readShortcut(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  return parseShortcut(in.read(kMostRead));
}

std::optional<ShortcutTarget> parseShortcut(const QByteArray& bytes) {
  static const char kLinkClass[] = "\x01\x14\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46";
  // The header is whole before any of it is read: its size, class and flags.
  if (bytes.size() < kHeaderSize || readU32(bytes, 0) != quint32(kHeaderSize) ||
      std::memcmp(bytes.constData() + 4, kLinkClass, 16) != 0)
    return std::nullopt;
  const quint32 flags = readU32(bytes, 0x14).value_or(0);
  qsizetype at = kHeaderSize;
  if (flags & kHasTargetIdList) {
    const auto size = readU16(bytes, at);
    if (!size) return std::nullopt;
    at += 2 + *size;
  }
  if (!(flags & kHasLinkInfo)) return std::nullopt;
  const auto infoHeader = readU32(bytes, at + 4);
  const auto infoFlags = readU32(bytes, at + 8);
  if (!infoHeader || !infoFlags || !(*infoFlags & kVolumeIdAndLocalBasePath)) return std::nullopt;
  // Newer shortcuts carry the paths as UTF-16 too; those are preferred.
  const bool wide = *infoHeader >= 0x24;
  const auto baseOffset = readU32(bytes, at + (wide ? 0x1c : 0x10));
  const auto suffixOffset = readU32(bytes, at + (wide ? 0x20 : 0x18));
  if (!baseOffset || !suffixOffset) return std::nullopt;
  const auto base = readString(bytes, at + *baseOffset, wide);
  const auto suffix = readString(bytes, at + *suffixOffset, wide);
  if (!base || base->isEmpty() || !suffix) return std::nullopt;
  return ShortcutTarget{.path = *base + *suffix, .hasArguments = (flags & kHasArguments) != 0};
}

QString unixPathInPrefix(const QString& prefix, const QString& windowsPath) {
  if (windowsPath.size() < 3 || windowsPath[1] != u':' || !windowsPath[0].isLetter()) return {};
  QString path = prefix + QStringLiteral("/dosdevices/") + windowsPath[0].toLower() + u':';
  for (const QString& part : windowsPath.mid(2).split(QChar(u'\\'), Qt::SkipEmptyParts)) {
    if (part == u"." || part == u"..") return {};
    if (QFileInfo::exists(path + u'/' + part)) {
      path += u'/' + part;
      continue;
    }
    const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const auto same = std::find_if(names.begin(), names.end(), [&](const QString& name) {
      return name.compare(part, Qt::CaseInsensitive) == 0;
    });
    if (same == names.end()) return {};
    path += u'/' + *same;
  }
  return QFileInfo::exists(path) ? path : QString();
}

}  // namespace tarno::app::platform
