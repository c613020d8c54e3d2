/*
 * Writes a view to a descriptor in a loop: each partial write drops the written prefix, EINTR
 * retries, and any other error returns.
 */
#include "platform/fd.hpp"

#include <cerrno>

namespace tarno::platform {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix_error("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

}  // namespace tarno::platform
