#include "byte_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/huge_pages.hpp"

namespace tarno {

void ByteBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  void* grown = std::realloc(data_, n);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = n;
  // A set's text is written once, page by page.
  platform::advise_huge_pages(data_, capacity_);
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
