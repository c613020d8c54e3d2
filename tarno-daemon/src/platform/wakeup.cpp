#include "platform/wakeup.hpp"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace tarno::platform {

Result<Wakeup> Wakeup::create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return posix_error("Failed to create an eventfd", errno);
  return Wakeup(Fd(fd));
}

void Wakeup::signal() const {
  std::uint64_t one = 1;
  // A full counter already means "readable", so a failed write loses nothing.
  [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

void Wakeup::drain() const {
  std::uint64_t value = 0;
  [[maybe_unused]] auto n = ::read(fd_.get(), &value, sizeof value);
}

}  // namespace tarno::platform
