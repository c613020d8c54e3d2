#pragma once
// The mutator of the set targets: mutating gzip bytes mostly breaks the
// checksum, so it works on the XML inside (compressing it again) and only
// sometimes on the raw bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "parsers/ableton.hpp"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace tarno::fuzz {

// XML text grows by at most this much per mutation.
inline constexpr std::size_t kXmlSlack = 4096;

inline std::size_t mutate_set(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned int seed) {
  using namespace tarno::parsers::ableton;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto xml = decompress_als(bytes);
  if (seed % 8 == 0 || !xml) return LLVMFuzzerMutate(data, size, max_size);
  std::string text = xml->to_string();
  const std::size_t used = text.size();
  text.resize(used + kXmlSlack);
  text.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(text.data()), used, text.size()));
  std::string packed = compress_als(text);
  if (packed.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, packed.data(), packed.size());
  return packed.size();
}

}  // namespace tarno::fuzz
