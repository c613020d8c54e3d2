// libFuzzer target for the app's shortcut reader, which reads the .lnk files
// of a Wine prefix to find Live: any bytes, read as a shortcut, are either a
// target or nothing, and are never read outside of. The bytes are not
// copied, so a read past them shows under the sanitizers; std::optional's
// checks are on (_GLIBCXX_ASSERTIONS), so a value read from an empty one
// aborts. The README has the command that runs it.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/wine_shortcut.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  const auto target = tarno::app::platform::parseShortcut(bytes);
  if (target && target->path.isEmpty()) std::abort();  // a target always names its program
  return 0;
}
