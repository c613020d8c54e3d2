// libFuzzer target for the set reader, the road every save takes: .als bytes
// (gzip) → XML text → element tree → set model → model cache entry and back.
// Reading must never crash; a model of finite floats must come back whole
// from its cache entry (and one holding any other float must not come back at
// all), and XML that compresses must decompress to itself.
//
// Its mutator works on the XML inside (set_mutator.hpp). Seed it with its
// seeds and the real sets, read in place (the README has the whole command),
// under UBSAN_OPTIONS=halt_on_error=1.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fixtures/model_floats.hpp"
#include "set_mutator.hpp"
#include "parsers/ableton.hpp"
#include "pipeline.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  return tarno::fuzz::mutate_set(data, size, max_size, seed);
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
