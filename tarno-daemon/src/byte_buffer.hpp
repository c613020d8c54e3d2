#pragma once
// A growable byte buffer that never zero-fills: a large read writes every
// byte it keeps, so initialising them first would touch each page twice.
// From a megabyte on it is a mapping of its own, grown by remapping its
// pages, and goes back to the system the moment it is freed: glibc's malloc
// raises its mapping threshold to the largest block freed so far, after
// which a set's text, once freed, would stay resident in the heap. Below
// that, malloc. Move-only; one owner at a time.

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace tarno {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { free_storage(); }
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      free_storage();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: a text view by design
  std::string to_string() const { return std::string(view()); }

  // Room for at least n bytes; the bytes held stay. Throws std::bad_alloc.
  void reserve(std::size_t n);
  // Sets the size; bytes beyond the old size are whatever the memory held,
  // for the caller to overwrite. Grows the capacity as needed.
  void resize_for_overwrite(std::size_t n);
  void append(std::string_view bytes);
  // Size 0, capacity kept for the next use.
  void clear() { size_ = 0; }
  // Gives the memory back.
  void release() { *this = ByteBuffer(); }

  friend bool operator==(const ByteBuffer& a, std::string_view b) { return a.view() == b; }

 private:
  void free_storage() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tarno
