// libFuzzer target for the set reader, the road every save takes: .als bytes
// (gzip) → XML text → element tree → set model → model cache entry and back.
// Reading must never crash; a model of finite floats must come back whole
// from its cache entry (and one holding any other float must not come back at
// all), and XML that compresses must decompress to itself.
//
// Mutating gzip bytes mostly breaks the checksum, so the custom mutator works
// on the XML inside (recompressing it) and only sometimes on the raw bytes.
// Seed it with the real sets, read in place (the README has the whole
// command): set_fuzz -max_len=8388608 build-fuzz/set-corpus
// ../shared/corpus/sets ../shared/corpus/history, under
// UBSAN_OPTIONS=halt_on_error=1.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fixtures/model_floats.hpp"
#include "parsers/ableton.hpp"
#include "pipeline.hpp"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// XML text grows by at most this much per mutation.
constexpr std::size_t kXmlSlack = 4096;

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno;
  using namespace tarno::parsers::ableton;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto xml = decompress_als(bytes);
  if (!xml) return 0;
  auto back = decompress_als(compress_als(*xml));
  check(back.ok() && *back == xml->view());

  auto set = parse_xml(*xml);
  if (!set) return 0;
  const std::string cached = pipeline::cache_entry_text(*set, std::nullopt);
  auto reloaded = pipeline::read_cache_entry(cached);
  // A non-finite float (a tempo of "nan") is written as null, which reads
  // back as no entry: the pipeline then diffs against the branch tip.
  check(reloaded.has_value() == testing::all_floats_finite(*set));
  if (reloaded) check(pipeline::cache_entry_text(reloaded->set, std::nullopt) == cached);
  return 0;
}
