#pragma once
// gzip for Live sets: a streaming decoder of one member with an output cap,
// a file reader that streams through it, and a level-6 encoder that writes a
// fixed header. Used by the set reader and the merge's writer. No shared
// state; any thread. The encoder spreads large texts over the cores itself.

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "byte_buffer.hpp"
#include "error.hpp"
#include "platform/regular_file.hpp"

namespace tarno::gzip {

// Decodes the first gzip member of a byte stream fed in pieces, keeping at
// most `limit` decoded bytes; bytes after the member are ignored. zlib's
// state points back at the z_stream, so an Inflater never moves.
class Inflater {
 public:
  // size_hint: the expected decoded size, allocated up front (capped at limit).
  // storage: a buffer whose memory the output reuses (its bytes are dropped).
  Inflater(std::size_t limit, std::size_t size_hint, ByteBuffer storage = {});
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  Inflater(Inflater&&) = delete;
  Inflater& operator=(Inflater&&) = delete;

  // Decodes more input. Gives true once decoding is over: the member ended or
  // `limit` bytes were decoded; later input is ignored.
  Result<bool> feed(std::string_view input);
  // Call at the end of input: fails when the member was cut short.
  Result<void> finish() const;
  // The decoded bytes (at most `limit`).
  ByteBuffer take();
  // How many bytes are decoded so far.
  std::size_t size() const { return out_.size(); }

 private:
  z_stream stream_{};
  gz_header header_{};
  ByteBuffer out_;
  std::size_t limit_;
  bool ready_ = false;
  bool member_done_ = false;
  bool output_pending_ = false;
};

// Decodes the first member of `bytes`, keeping at most `limit` bytes, into
// the memory of `storage`.
Result<ByteBuffer> decompress(std::string_view bytes, std::size_t limit, ByteBuffer storage = {});
// The same for bytes read this once, freed once decoded. Where the trailer
// tells the text's size they are decoded at once (libdeflate, about twice
// zlib's speed) and the bytes, a fraction of the text, are held beside it
// meanwhile; otherwise the pages the decoder has passed are given back as
// it goes, so a large member and its text are never both held whole.
Result<ByteBuffer> decompress_consuming(std::string&& bytes, std::size_t limit);

// The decoded size the trailer of `bytes` gives, bounded by what deflate can
// expand the bytes to; 0 when they are too short to hold a member. Only a
// hint: the trailer may lie, or belong to something after the member.
std::size_t size_hint(std::string_view bytes);

// How far a decoding on one thread has got, for a reader on another: the
// decoded length only grows, and the memory behind it does not move.
class Progress {
 public:
  struct Seen {
    std::size_t size = 0;
    bool ended = false;  // no more bytes will come, whether decoding failed or not
  };
  // Blocks, without spinning, until at least `want` bytes are decoded or
  // decoding has ended.
  Seen wait_for(std::size_t want) const;
  // The decoding thread's side; end() comes last, with the final size published.
  void publish(std::size_t size);
  void end();

 private:
  Seen now() const;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::atomic<std::size_t> size_{0};
  std::atomic<bool> ended_{false};
};

// Decodes the first member of `bytes` into the memory `out` holds, which
// never moves: it keeps at most out.capacity() bytes, as an Inflater's limit,
// so a member that decodes to that many may have been cut. Publishes the
// decoded length piece by piece, after `on_decoded` (when given) has seen
// all bytes decoded so far; `progress` ends however decoding ends. The
// errors are decompress's.
Result<void> decompress_published(std::string_view bytes, ByteBuffer& out, Progress& progress,
                                  const std::function<void(std::string_view)>& on_decoded = {});

// decompress_file tells reading failures from decoding failures, since the
// set reader words them differently.
enum class FailureStage { Read, Decode };
struct FileFailure {
  FailureStage stage;
  Error error;
};
using FileResult = std::variant<ByteBuffer, FileFailure>;

// Streams a regular file through an Inflater without reading it whole
// first. A folder, FIFO or device fails at the Read stage without blocking.
FileResult decompress_file(const std::filesystem::path& file, std::size_t limit,
                           ByteBuffer storage = {});

// Bytes handed over in pieces: calls `take` with each piece until it answers
// false or the bytes end; fails with the reading's own error.
using PieceSource = std::function<Result<void>(const std::function<bool(std::string_view)>& take)>;
// How far decoding has got: called as it goes with the bytes decoded so far
// and whether decoding failed, at least once for every kWatchedPiece bytes
// taken in; answering false stops decoding there, as the limit does.
using DecodeWatch = std::function<bool(std::size_t decoded, bool failed)>;
inline constexpr std::size_t kWatchedPiece = 32 * 1024;
// Decodes the first member of what `read` hands over, as decompress_file
// does; `size_hint` as an Inflater's. Once decoding is over, `take` answers
// false: what `read` does with the rest is its own matter.
FileResult decompress_pieces(const PieceSource& read, std::size_t size_hint, std::size_t limit,
                             ByteBuffer storage = {}, const DecodeWatch& watch = {});
// size_hint from the trailer at the end of an open file, read in place.
std::size_t size_hint(const platform::RegularFile& file);

// The deflate engines available. ZlibChunks deflates the text in pieces of
// kChunkSize bytes on up to one thread per core and joins them into one
// member, as pigz does; each piece still refers back into the one before.
// LibdeflateChunks does the same with libdeflate, about three times as fast
// per core, in pieces of kLibdeflateChunkSize that start afresh (libdeflate
// takes no dictionary); each piece's last block is made non-final and
// followed by an empty stored block, so the next piece starts on a byte.
enum class Encoder { Zlib, Libdeflate, ZlibChunks, LibdeflateChunks };

// The pieces of text. The bytes written depend on the text and these sizes
// alone, never on the number of threads or their timing.
inline constexpr std::size_t kChunkSize = 256 * 1024;
inline constexpr std::size_t kLibdeflateChunkSize = 1024 * 1024;

// One gzip member at level 6 with the header 1f 8b 08 00 00000000 00 ff
// (no name, time 0, OS unknown): libdeflate on one thread for small texts,
// LibdeflateChunks for large ones (ZlibChunks without libdeflate). Cannot
// fail short of running out of memory.
std::string compress(std::string_view text);
// The same with a chosen engine; Libdeflate falls back to zlib when absent.
// A worker thread's exception is rethrown here.
std::string compress_with(std::string_view text, Encoder encoder);

}  // namespace tarno::gzip
