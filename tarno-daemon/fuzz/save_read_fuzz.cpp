// libFuzzer target for the streamed save reader: .als bytes handed over in
// pieces, decoded as they come under a watch that may stop the decoding, and
// read into a model with a look before each track, as a save reads a file
// within its memory. Reading in pieces must give what reading the bytes
// whole gives; the watch sees the decoded size only grow, and a decoding it
// stops ends in a failure; the look before each part is given an element of
// the tree and the set read so far, which only grows.
// Its mutator works on the XML inside (set_mutator.hpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gzip/gzip.hpp"
#include "parsers/ableton.hpp"
#include "pipeline.hpp"
#include "set_mutator.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

using namespace tarno;
namespace ableton = tarno::parsers::ableton;

// The bytes in pieces of one size, chosen by the input's length so that the
// seeds' mutants cut them in many ways.
gzip::PieceSource pieces_of(std::string_view bytes) {
  const std::size_t piece = 1 + (bytes.size() * 2654435761u) % 8191;
  return [bytes, piece](const std::function<bool(std::string_view)>& take) -> Result<void> {
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      if (!take(bytes.substr(at, piece))) break;
    return success();
  };
}

// Decodes the bytes in pieces, stopping once `stop_at` bytes are decoded.
gzip::FileResult decode(std::string_view bytes, std::optional<std::size_t> stop_at, bool& stopped) {
  std::size_t seen = 0;
  stopped = false;
  return gzip::decompress_pieces(pieces_of(bytes), gzip::size_hint(bytes), ableton::kMaxXmlBytes + 1, {},
                                 [&](std::size_t decoded, bool failed) {
                                   check(decoded >= seen);
                                   seen = decoded;
                                   if (failed) return false;
                                   if (stop_at && decoded >= *stop_at) stopped = true;
                                   return !stopped;
                                 });
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  return tarno::fuzz::mutate_set(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ableton::ReadBuffers whole_buffers;
  const auto whole = ableton::parse_bytes(bytes, whole_buffers);

  bool stopped = false;
  ableton::ReadBuffers buffers;
  std::size_t tracks_seen = 0, looks = 0;
  const ableton::BeforePart before = [&](const models::ProjectAst& so_far, xml::ElementId next) -> Result<void> {
    check(next < buffers.tree.element_count());
    check(buffers.tree.subtree_end(next) > next);
    check(so_far.tracks.size() >= tracks_seen);
    tracks_seen = so_far.tracks.size();
    ++looks;
    return success();
  };
  const auto streamed = ableton::parse_decoded(decode(bytes, std::nullopt, stopped), buffers, before);
  check(!stopped);
  check(streamed.ok() == whole.ok());
  if (whole) {
    check(tracks_seen <= whole->tracks.size());
    check(pipeline::cache_entry_text(*streamed, std::nullopt) == pipeline::cache_entry_text(*whole, std::nullopt));
    // Stopped half way through its text, the read fails.
    const std::size_t text = whole_buffers.text.size();
    if (text > 1) {
      ableton::ReadBuffers half;
      const auto cut = ableton::parse_decoded(decode(bytes, text / 2, stopped), half);
      check(stopped && !cut.ok());
    }
    // A look that ends the read at a part ends it there, with its error.
    if (looks > 0) {
      ableton::ReadBuffers again;
      const auto ended = ableton::parse_decoded(decode(bytes, std::nullopt, stopped), again,
                                                [](const models::ProjectAst&, xml::ElementId) -> Result<void> {
                                                  return Error("no room");
                                                });
      check(!ended.ok() && ended.error().message().find("no room") != std::string::npos);
    }
  }
  return 0;
}
