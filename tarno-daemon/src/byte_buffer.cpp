#include "byte_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/page_advice.hpp"

namespace tarno {

namespace {

constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

// A capacity this large is a mapping of exactly that many bytes.
bool mapped(std::size_t capacity) { return capacity >= kMappedFrom; }

}  // namespace

void ByteBuffer::free_storage() noexcept {
  if (data_ == nullptr) return;
  if (mapped(capacity_)) {
    munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
}

void ByteBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  if (!mapped(n)) {
    void* grown = std::realloc(data_, n);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = n;
    return;
  }
  const std::size_t bytes = platform::whole_pages(n);
  void* grown = mapped(capacity_) ? mremap(data_, capacity_, bytes, MREMAP_MAYMOVE) : MAP_FAILED;
  if (grown == MAP_FAILED) {
    // A first mapping, or one the kernel would not remap (split by advice
    // given to part of it): a new one, and the bytes copied over.
    grown = platform::map_aligned(bytes);
    if (grown == nullptr) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(grown, data_, size_);
    free_storage();
  } else {
    // A set's text is written once, page by page.
    platform::advise_huge_pages_mapping(grown, bytes);
  }
  data_ = static_cast<char*>(grown);
  capacity_ = bytes;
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
