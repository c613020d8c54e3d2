#pragma once
// Advice to the kernel about large buffers. Those written once from end to
// end (a set's text) are asked for huge pages: one fault per 2 MiB instead
// of one per 4 KiB, which on a virtual machine costs more than the work that
// fills the page. Those read once from start to end give back what is read.
// Only advice: where the kernel has none to give, or on other systems,
// nothing changes.

#include <cstddef>

namespace tarno::platform {

// Advises the whole 2 MiB pages inside [data, data + size), for buffers of
// 8 MiB and more; smaller ones are left alone.
void advise_huge_pages(void* data, std::size_t size);

// The same for a whole mapping of the caller's own, advised in one piece so
// that it stays one mapping the kernel can remap as it grows.
void advise_huge_pages_mapping(void* mapping, std::size_t size);

// Gives back the whole pages inside [data, data + size), bytes their owner
// never reads again: they read as zeros after. The memory stays the owner's
// to free as it would.
void discard_pages(const void* data, std::size_t size);

}  // namespace tarno::platform
