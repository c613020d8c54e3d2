#pragma once
// Writes a Windows shortcut (.lnk) that names its target in its link info,
// as Wine writes the start-menu shortcuts of what it installs.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tarno::app::testing {

inline void appendU32(QByteArray& bytes, quint32 value) {
  for (int i = 0; i < 4; ++i) bytes.append(char((value >> (8 * i)) & 0xff));
}

inline QByteArray shortcutBytes(const QString& target, bool withArguments = false) {
  QByteArray bytes;
  appendU32(bytes, 0x4c);
  bytes.append("\x01\x14\x02\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 16);
  appendU32(bytes, 0x2 | (withArguments ? 0x20 : 0));  // link info, arguments
  bytes.append(QByteArray(0x4c - bytes.size(), '\0'));
  const QByteArray volume = QByteArray("\x11\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00", 17);
  const QByteArray base = target.toLatin1() + '\0';
  const quint32 header = 0x1c;
  QByteArray info;
  appendU32(info, quint32(header + volume.size() + base.size() + 1));
  appendU32(info, header);
  appendU32(info, 1);  // a volume and a local base path
  appendU32(info, header);
  appendU32(info, quint32(header + volume.size()));
  appendU32(info, 0);
  appendU32(info, quint32(header + volume.size() + base.size()));
  info += volume + base + '\0';
  return bytes + info;
}

inline bool writeShortcut(const QString& file, const QString& target, bool withArguments = false) {
  QFile out(file);
  return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         out.write(shortcutBytes(target, withArguments)) > 0;
}

}  // namespace tarno::app::testing
