#include "Models/song_branch.hpp"

#include <QList>

namespace tarno::app {
namespace {

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool isDropped(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '*':
    case ':':
    case '?':
    case '[':
    case '\\':
    case '^':
    case '~':
      return true;
    default:
      return false;
  }
}

// The daemon's cleaning of a branch name; empty when nothing usable is left.
QString sanitizedBranchName(const QString& text) {
  // White-space runs become one "-" (none at the ends), then the characters
  // git refuses go: in this order, as the daemon does.
  QList<char32_t> joined;
  bool inGap = false;
  for (char32_t c : text.toUcs4()) {
    if (isWhiteSpace(c)) {
      inGap = true;
      continue;
    }
    if (inGap && !joined.isEmpty()) joined << U'-';
    inGap = false;
    joined << c;
  }
  QList<char32_t> kept;
  for (char32_t c : joined)
    if (!isDropped(c)) kept << c;
  QString cleaned = QString::fromUcs4(kept.constData(), kept.size());
  cleaned.replace(QStringLiteral(".."), QStringLiteral("-"));
  cleaned.replace(QStringLiteral("@{"), QStringLiteral("-"));
  static const QString kTrimmed = QStringLiteral("-./");
  qsizetype begin = 0;
  qsizetype end = cleaned.size();
  while (begin < end && kTrimmed.contains(cleaned[begin])) ++begin;
  while (end > begin && kTrimmed.contains(cleaned[end - 1])) --end;
  cleaned = cleaned.mid(begin, end - begin);
  if (cleaned == QLatin1String("@")) return {};
  return cleaned;
}

}  // namespace

QString songBranchSlug(const QString& file) {
  if (QString slug = sanitizedBranchName(file); !slug.isEmpty()) return slug;
  // FNV-1a over the name's bytes, as the daemon finds the branches again.
  quint64 hash = 0xcbf29ce484222325ULL;
  for (char c : file.toUtf8()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return QStringLiteral("unnamed-%1").arg(hash, 16, 16, QLatin1Char('0'));
}

QString songBranchPrefix(const QString& file) {
  return QStringLiteral("song/") + songBranchSlug(file) + QLatin1Char('/');
}

QString variationOfBranch(const QString& branch, const QString& file) {
  const QString prefix = songBranchPrefix(file);
  return branch.startsWith(prefix) ? branch.mid(prefix.size()) : branch;
}

}  // namespace tarno::app
