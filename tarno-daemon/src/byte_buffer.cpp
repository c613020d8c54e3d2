#include "byte_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarno {

namespace {

// A set's text is written once, page by page: asked for huge pages, a
// large buffer takes one fault per 2 MiB instead of one per 4 KiB, which on
// a virtual machine costs more than the inflating that fills the page.
void advise_huge_pages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 4 * kHuge) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  // Only advice: where the kernel has no huge page to give, small ones serve.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

}  // namespace

void ByteBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  void* grown = std::realloc(data_, n);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = n;
  advise_huge_pages(data_, capacity_);
}

void ByteBuffer::resize_for_overwrite(std::size_t n) {
  if (n > capacity_) reserve(std::max(n, capacity_ + capacity_ / 2));
  size_ = n;
}

void ByteBuffer::append(std::string_view bytes) {
  const std::size_t at = size_;
  resize_for_overwrite(size_ + bytes.size());
  if (!bytes.empty()) std::memcpy(data_ + at, bytes.data(), bytes.size());
}

}  // namespace tarno
