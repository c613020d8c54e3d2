/*
 * Gives memory advice and aligned mappings on Linux; elsewhere these do nothing or fall back to
 * malloc and free. map_aligned over-maps by 2 MiB and trims both ends. unmap_aligned must then be
 * given the same size, which it rounds the same way.
 */
#include "platform/page_advice.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tarno::platform {

void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (data == nullptr || size < 4 * kHuge) return;
  // Start rounds up and end rounds down, so only whole 2 MiB pages inside the buffer are advised;
  // data at 1 MiB with size 9 MiB gives 2 MiB to 10 MiB.
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

void advise_huge_pages_mapping([[maybe_unused]] void* mapping, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (mapping != nullptr && size > 0) madvise(mapping, size, MADV_HUGEPAGE);
#endif
}

void trim_freed_memory_above([[maybe_unused]] std::size_t threshold) {
#if defined(__GLIBC__)
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(threshold));
#endif
}

std::size_t whole_pages(std::size_t n) {
#if defined(__linux__)
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, 5000 becomes 8192 and 0 stays 0.
  return (n + page - 1) / page * page;
#else
  return n;
#endif
}

void* map_aligned(std::size_t size) {
#if defined(__linux__)
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t length = whole_pages(size);
  // Refuses a zero length, and any length whose extra 2 MiB would overflow.
  if (length == 0 || length > SIZE_MAX - kHuge) return nullptr;
  // Mapped with room to spare, then cut down to the boundary.
  void* wide = mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (wide == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(wide);
  const auto aligned = (start + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1);
  // The two munmaps together remove exactly kHuge bytes of slack, leaving length bytes from
  // aligned.
  if (aligned > start) munmap(wide, aligned - start);
  const std::uintptr_t end = start + length + kHuge;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  advise_huge_pages_mapping(reinterpret_cast<void*>(aligned), length);
  return reinterpret_cast<void*>(aligned);
#else
  return std::malloc(size);
#endif
}

void unmap_aligned(void* mapping, std::size_t size) {
#if defined(__linux__)
  // Rounding the caller's size again gives the length map_aligned kept.
  if (mapping != nullptr) munmap(mapping, whole_pages(size));
#else
  std::free(mapping);
#endif
}

void discard_pages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds inward, so a page that also holds bytes outside the range is kept.
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (data != nullptr && end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
#endif
}

}  // namespace tarno::platform
