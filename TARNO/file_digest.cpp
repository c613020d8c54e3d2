#include "file_digest.hpp"

#include <QCryptographicHash>
#include <QFile>

namespace tarno::app {

std::optional<QByteArray> fileDigest(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return std::nullopt;
  return hash.result();
}

}  // namespace tarno::app
