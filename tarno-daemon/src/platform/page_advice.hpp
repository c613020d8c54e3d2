#pragma once
// Advice to the kernel about large buffers. Those written once from end to
// end (a set's text) are asked for huge pages: one fault per 2 MiB instead
// of one per 4 KiB, which on a virtual machine costs more than the work that
// fills the page. Those read once from start to end give back what is read.
// Only advice: where the kernel has none to give, or on other systems,
// nothing changes.

#include <cstddef>
#include <memory>
#include <new>

namespace tarno::platform {

// Advises the whole 2 MiB pages inside [data, data + size), for buffers of
// 8 MiB and more; smaller ones are left alone.
void advise_huge_pages(void* data, std::size_t size);

// The same for a whole mapping of the caller's own, advised in one piece so
// that it stays one mapping the kernel can remap as it grows.
void advise_huge_pages_mapping(void* mapping, std::size_t size);

// `n` rounded up to whole pages.
std::size_t whole_pages(std::size_t n);

// Has the allocator give memory back once a thread's heap holds more than
// `threshold` bytes free at its end. Left alone, glibc raises that bound to
// twice the largest block freed so far (up to 64 MiB per thread's heap), so
// each thread that read a large set would keep that much from every other.
void trim_freed_memory_above(std::size_t threshold);

// A mapping of `size` bytes (whole pages) that starts on a 2 MiB boundary,
// advised for huge pages: every 2 MiB of it fills in one fault, not 512.
// Null when the system refuses it. Freed with unmap_aligned and that size.
void* map_aligned(std::size_t size);
void unmap_aligned(void* mapping, std::size_t size);

// For the arrays of a set's size (a tree's elements): from 2 MiB on, each is
// an aligned mapping of its own, so it fills in huge pages and leaves memory
// as soon as it is freed.
template <class T>
struct LargeArrayAllocator {
  using value_type = T;
  static constexpr std::size_t kMappedFrom = std::size_t{2} << 20;
  LargeArrayAllocator() = default;
  template <class U>
  LargeArrayAllocator(const LargeArrayAllocator<U>& /*other*/) noexcept {}
  T* allocate(std::size_t n) {
    if (n * sizeof(T) < kMappedFrom) return std::allocator<T>().allocate(n);
    void* mapping = map_aligned(n * sizeof(T));
    if (mapping == nullptr) throw std::bad_alloc();
    return static_cast<T*>(mapping);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kMappedFrom) {
      std::allocator<T>().deallocate(p, n);
    } else {
      unmap_aligned(p, n * sizeof(T));
    }
  }
  friend bool operator==(const LargeArrayAllocator&, const LargeArrayAllocator&) { return true; }
};

// Gives back the whole pages inside [data, data + size), bytes their owner
// never reads again: they read as zeros after. The memory stays the owner's
// to free as it would.
void discard_pages(const void* data, std::size_t size);

}  // namespace tarno::platform
