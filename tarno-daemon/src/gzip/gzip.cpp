#include "gzip/gzip.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#ifdef TARNO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "platform/regular_file.hpp"
#include "platform/page_advice.hpp"
#include "threads/side_thread.hpp"

namespace tarno::gzip {

namespace {

constexpr int kLevel = 6;
constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::size_t kMinGrowth = 64 * 1024;
// Input between two publications of decoded progress: a few hundred KiB of
// a set's text, about one parse slice.
constexpr std::size_t kPublishPiece = 32 * 1024;
// deflate never expands better than about 1032:1; a larger length field is
// a lie and must not size the buffer.
constexpr std::size_t kMaxRatio = 1032;
// deflate's window: how far back a piece may refer into the one before.
constexpr std::size_t kWindow = 32 * 1024;
// Room beyond a piece's bound for the empty stored block a sync flush ends
// it with (at most 3 bits, padding and 4 bytes).
constexpr std::size_t kFlushRoom = 16;
// Below two of libdeflate's pieces, one thread is as fast: reading a
// joined piece back costs what a second thread saves.
constexpr std::size_t kChunksFrom = 2 * kLibdeflateChunkSize;
constexpr std::array<unsigned char, 10> kHeader = {0x1f, 0x8b, 0x08, 0x00, 0x00,
                                                   0x00, 0x00, 0x00, 0x00, 0xff};

// The ISIZE field of the trailer (decoded length modulo 2^32), a size hint
// when the member is the last thing in the bytes.
std::size_t trailer_size(const unsigned char* tail4) {
  return static_cast<std::size_t>(tail4[0]) | static_cast<std::size_t>(tail4[1]) << 8 |
         static_cast<std::size_t>(tail4[2]) << 16 | static_cast<std::size_t>(tail4[3]) << 24;
}

std::size_t plausible_hint(std::size_t isize, std::size_t compressed_size) {
  return std::min(isize, compressed_size * kMaxRatio + kMinGrowth);
}

Error decode_error(const z_stream& stream, const gz_header& header, int rc) {
  if (rc == Z_MEM_ERROR) return Error("out of memory");
  if (header.done != 1) return Error("invalid gzip header");
  const std::string_view msg = stream.msg != nullptr ? stream.msg : "";
  // zlib reports a bad trailer only through its message text.
  if (msg == "incorrect data check" || msg == "incorrect length check") {
    return Error("corrupt gzip stream does not have a matching checksum");
  }
  return Error("corrupt deflate stream");
}

void append_trailer(std::string& out, std::uint32_t crc, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);  // modulo 2^32 by design
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
}

std::uint32_t crc_of(std::string_view text) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

// Output goes to uninitialised memory first: sizing a string to the bound
// would zero-fill, and touch, more than the input's size.
std::string finish_member(const char* deflated, std::size_t size, std::uint32_t crc,
                          std::size_t text_size) {
  std::string out;
  out.reserve(kHeader.size() + size + 8);
  out.append(reinterpret_cast<const char*>(kHeader.data()), kHeader.size());
  out.append(deflated, size);
  append_trailer(out, crc, text_size);
  return out;
}

std::string compress_zlib(std::string_view text) {
  z_stream stream{};
  // Raw deflate: the header and trailer are written here, so their bytes
  // are fixed whatever zlib would choose.
  if (deflateInit2(&stream, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  const std::size_t bound = deflateBound(&stream, static_cast<uLong>(text.size()));
  auto buffer = std::make_unique_for_overwrite<char[]>(bound);
  stream.next_out = reinterpret_cast<Bytef*>(buffer.get());
  const auto* in = reinterpret_cast<const Bytef*>(text.data());
  std::size_t left = text.size();
  int rc = Z_OK;
  do {
    const auto step = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = step;
    in += step;
    left -= step;
    const std::size_t room = bound - (reinterpret_cast<char*>(stream.next_out) - buffer.get());
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(room, UINT_MAX));
    rc = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  } while (left > 0 && rc == Z_OK);
  const std::size_t written = reinterpret_cast<char*>(stream.next_out) - buffer.get();
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::bad_alloc();  // the bound was too small: cannot happen
  return finish_member(buffer.get(), written, crc_of(text), text.size());
}

#ifdef TARNO_HAVE_LIBDEFLATE
struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

Compressor level_6_compressor() {
  Compressor compressor(libdeflate_alloc_compressor(kLevel));
  if (!compressor) throw std::bad_alloc();
  return compressor;
}

std::string compress_libdeflate(std::string_view text) {
  const Compressor compressor = level_6_compressor();
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), text.size());
  auto buffer = std::make_unique_for_overwrite<char[]>(bound);
  const std::size_t written = libdeflate_deflate_compress(compressor.get(), text.data(),
                                                          text.size(), buffer.get(), bound);
  if (written == 0) throw std::bad_alloc();  // the bound was too small: cannot happen
  return finish_member(buffer.get(), written, libdeflate_crc32(0, text.data(), text.size()),
                       text.size());
}
#endif

// Bytes a piece of `size` bytes can take, sync marker included.
std::size_t chunk_bound(std::size_t size) {
  return compressBound(static_cast<uLong>(size)) + kFlushRoom;
}

// A deflated piece: its bytes are in the piece's slot of the shared buffer.
struct Chunk {
  std::size_t size = 0;
  std::uint32_t crc = 0;
};

// One worker's zlib stream, reset for each piece. zlib's state points back
// at the z_stream, so a ChunkDeflater never moves.
class ChunkDeflater {
 public:
  ChunkDeflater() {
    if (deflateInit2(&stream_, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~ChunkDeflater() { deflateEnd(&stream_); }
  static constexpr std::size_t kPiece = kChunkSize;
  static std::size_t bound(std::size_t size) { return chunk_bound(size); }
  ChunkDeflater(const ChunkDeflater&) = delete;
  ChunkDeflater& operator=(const ChunkDeflater&) = delete;

  // Raw deflate of piece `index` into `out` (chunk_bound bytes of room),
  // primed with the 32 KiB of text before it so that its matches reach back
  // as one stream's would. Every piece but the last ends byte-aligned and
  // not final, so the pieces join as they are.
  Chunk deflate_chunk(std::string_view text, std::size_t index, bool last, char* out) {
    const std::size_t start = index * kChunkSize;
    const std::size_t size = std::min(kChunkSize, text.size() - start);
    const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
    if (deflateReset(&stream_) != Z_OK) throw std::bad_alloc();
    if (start > 0) {
      const std::size_t window = std::min(kWindow, start);
      if (deflateSetDictionary(&stream_, bytes + start - window, static_cast<uInt>(window)) !=
          Z_OK) {
        throw std::bad_alloc();
      }
    }
    stream_.next_in = const_cast<Bytef*>(bytes + start);
    stream_.avail_in = static_cast<uInt>(size);
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(chunk_bound(size));
    const int rc = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
    // The bound leaves room for all of it in one call: anything else cannot happen.
    const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && stream_.avail_out != 0;
    if (!done || stream_.avail_in != 0) throw std::bad_alloc();
    return Chunk{.size = static_cast<std::size_t>(reinterpret_cast<char*>(stream_.next_out) - out),
                 .crc = crc_of(text.substr(start, size))};
  }

 private:
  z_stream stream_{};
};

#ifdef TARNO_HAVE_LIBDEFLATE
// A piece deflated by libdeflate, then walked block by block with zlib's
// inflate, which also checks that it reads back as the piece: the walk
// finds where its last block starts and where it ends. That block is made
// non-final and an empty stored block follows it, as a sync flush would.
class LibdeflateChunkDeflater {
 public:
  static constexpr std::size_t kPiece = kLibdeflateChunkSize;

  LibdeflateChunkDeflater()
      : compressor_(level_6_compressor()),
        scratch_(std::make_unique_for_overwrite<Bytef[]>(kScratch)) {
    if (inflateInit2(&walk_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~LibdeflateChunkDeflater() { inflateEnd(&walk_); }
  LibdeflateChunkDeflater(const LibdeflateChunkDeflater&) = delete;
  LibdeflateChunkDeflater& operator=(const LibdeflateChunkDeflater&) = delete;

  static std::size_t bound(std::size_t size) {
    // libdeflate's bound does not depend on the compressor's level.
    return libdeflate_deflate_compress_bound(nullptr, size) + kFlushRoom;
  }

  Chunk deflate_chunk(std::string_view text, std::size_t index, bool last, char* out) {
    const std::size_t start = index * kPiece;
    const std::string_view piece = text.substr(start, std::min(kPiece, text.size() - start));
    const std::size_t written = libdeflate_deflate_compress(
        compressor_.get(), piece.data(), piece.size(), out, bound(piece.size()) - kFlushRoom);
    if (written == 0) throw std::bad_alloc();  // the bound was too small: cannot happen
    const Chunk chunk{.size = written, .crc = crc_of(piece)};
    if (last) return chunk;
    const auto ends = walk(piece, out, written);
    if (!ends) throw std::logic_error("a deflated piece does not read back as its text");
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    bytes[ends->last_block / 8] &= static_cast<unsigned char>(~(1u << (ends->last_block % 8)));
    // Three zero bits (not final, stored), zeros to the byte, LEN 0, NLEN ~0.
    const std::size_t aligned = (ends->end + 3 + 7) / 8;
    const std::size_t partial = ends->end / 8;
    if (ends->end % 8 != 0) {
      bytes[partial] &= static_cast<unsigned char>((1u << (ends->end % 8)) - 1);
    } else {
      bytes[partial] = 0;
    }
    for (std::size_t i = partial + 1; i < aligned; ++i) bytes[i] = 0;
    const unsigned char marker[4] = {0x00, 0x00, 0xff, 0xff};
    std::memcpy(bytes + aligned, marker, sizeof marker);
    const std::size_t size = aligned + sizeof marker;
    // What the pieces after it rely on, read back: all of the text, then a
    // stop on a byte, at a block's end, in no final block.
    if (!walk(piece, out, size, true)) throw std::logic_error("a joined piece does not read back");
    return Chunk{.size = size, .crc = chunk.crc};
  }

 private:
  static constexpr std::size_t kScratch = 64 * 1024;
  struct Ends {
    std::size_t last_block = 0;  // bit where the last block's header starts
    std::size_t end = 0;         // bit after the last block
  };

  // Inflates `deflated` block by block, checking it reads back as `piece`:
  // where its last block starts and ends, for a whole stream; for a joined
  // piece (`open`), nothing unless it stops after the text on a byte at a
  // block's end with no final block seen.
  std::optional<Ends> walk(std::string_view piece, const char* deflated, std::size_t size,
                           bool open = false) {
    if (inflateReset(&walk_) != Z_OK) return std::nullopt;
    walk_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated));
    walk_.avail_in = static_cast<uInt>(size);
    Ends ends;
    bool ended = false;
    std::size_t produced = 0;
    while (true) {
      walk_.next_out = scratch_.get();
      walk_.avail_out = static_cast<uInt>(kScratch);
      const int rc = inflate(&walk_, Z_BLOCK);
      const std::size_t got = kScratch - walk_.avail_out;
      if (got > piece.size() - produced ||
          std::memcmp(scratch_.get(), piece.data() + produced, got) != 0) {
        return std::nullopt;
      }
      produced += got;
      const int type = walk_.data_type;
      const std::size_t at = walk_.total_in * 8 - static_cast<std::size_t>(type & 7);
      if (rc == Z_STREAM_END) {
        if (open || !ended) return std::nullopt;
        break;
      }
      if (rc != Z_OK && !(rc == Z_BUF_ERROR && got == kScratch)) {
        const bool stopped = open && rc == Z_BUF_ERROR && got == 0;
        if (!stopped) return std::nullopt;
      }
      // Stopped right after a block: the next one's header starts here, or
      // the stream ends here when that block was the last.
      if ((type & 128) != 0) {
        if ((type & 64) != 0) {
          ends.end = at;
          ended = true;
        } else {
          ends.last_block = at;
        }
      }
      if (open && walk_.avail_in == 0 && got < kScratch) {
        const bool joins = produced == piece.size() && (type & 128) != 0 && (type & 64) == 0 &&
                           (type & 7) == 0;
        return joins ? std::optional(ends) : std::nullopt;
      }
    }
    if (produced != piece.size() || walk_.avail_in != 0) return std::nullopt;
    return ends;
  }

  Compressor compressor_;
  std::unique_ptr<Bytef[]> scratch_;
  z_stream walk_{};
};
#endif

// A worker: deflates pieces, taken in text order, until none is left. A
// piece's slot and record are written by one worker only and read after
// join().
template <class Deflater>
void deflate_chunks(std::string_view text, Deflater& deflater, char* slots,
                    std::vector<Chunk>& chunks, std::atomic<std::size_t>& next) {
  const std::size_t count = chunks.size();
  const std::size_t slot = Deflater::bound(Deflater::kPiece);
  try {
    for (std::size_t i = next++; i < count; i = next++) {
      chunks[i] = deflater.deflate_chunk(text, i, i + 1 == count, slots + i * slot);
    }
  } catch (...) {
    next = count;  // the others stop after their piece
    throw;
  }
}

// The calling thread allocates all there is, so nothing stays behind in the
// workers' malloc arenas once they end: the zlib streams, one buffer with a
// slot of a piece's bound for each piece (touched only as far as written),
// and the output, made once its size is known so that it has no slack.
template <class Deflater>
std::string compress_chunks(std::string_view text) {
  constexpr std::size_t kPiece = Deflater::kPiece;
  const std::size_t count = std::max<std::size_t>(1, (text.size() + kPiece - 1) / kPiece);
  const std::size_t slot = Deflater::bound(kPiece);
  auto slots = std::make_unique_for_overwrite<char[]>(count * slot);
  std::vector<Chunk> chunks(count);
  std::atomic<std::size_t> next{0};
  {
    const std::size_t wanted =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), count);
    std::vector<std::unique_ptr<Deflater>> deflaters;
    for (std::size_t i = 0; i < wanted; ++i) deflaters.push_back(std::make_unique<Deflater>());
    // Declared after the streams: the workers end before the streams do.
    std::vector<std::unique_ptr<threads::SideThread>> workers;
    workers.reserve(wanted);
    for (auto& deflater : deflaters) {
      try {
        workers.push_back(std::make_unique<threads::SideThread>(
            [text, d = deflater.get(), s = slots.get(), &chunks, &next] {
              deflate_chunks(text, *d, s, chunks, next);
            }));
      } catch (const std::system_error&) {
        break;  // no more threads to be had: those running take every piece
      }
    }
    if (workers.empty()) deflate_chunks(text, *deflaters.front(), slots.get(), chunks, next);
    for (auto& worker : workers) worker->join();  // rethrows a worker's failure
  }

  std::size_t deflated = 0;
  for (const Chunk& chunk : chunks) deflated += chunk.size;
  std::string out;
  out.reserve(kHeader.size() + deflated + 8);
  out.append(reinterpret_cast<const char*>(kHeader.data()), kHeader.size());
  uLong crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    out.append(slots.get() + i * slot, chunks[i].size);
    const std::size_t size = std::min(kPiece, text.size() - i * kPiece);
    crc = crc32_combine(crc, chunks[i].crc, static_cast<z_off_t>(size));
  }
  append_trailer(out, static_cast<std::uint32_t>(crc), text.size());
  return out;
}

}  // namespace

Inflater::Inflater(std::size_t limit, std::size_t size_hint, ByteBuffer storage)
    : out_(std::move(storage)), limit_(limit) {
  out_.clear();
  // 16 + window bits: gzip framing only, no zlib or raw streams.
  ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK &&
           inflateGetHeader(&stream_, &header_) == Z_OK;
  // Reserved, not filled: the pages are touched only as output arrives. The
  // hint is only a hint: without it the buffer grows as needed.
  try {
    out_.reserve(std::min(size_hint, limit_));
  } catch (const std::bad_alloc&) {
  }
}

Inflater::~Inflater() {
  if (ready_) inflateEnd(&stream_);
}

Result<bool> Inflater::feed(std::string_view input) {
  if (!ready_) return Error("out of memory");
  if (member_done_ || out_.size() >= limit_) return true;
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream_.avail_in = 0;
  std::size_t left = input.size();
  while (true) {
    const std::size_t filled = out_.size();
    if (member_done_ || filled >= limit_) return true;
    if (stream_.avail_in == 0 && left > 0) {
      const auto step = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
      stream_.avail_in = step;
      left -= step;
    }
    // zlib may still hold output after taking all input.
    if (stream_.avail_in == 0 && !output_pending_) return false;
    if (filled == out_.capacity()) {
      try {
        out_.reserve(std::min(std::max(filled * 2, kMinGrowth), limit_));
      } catch (const std::bad_alloc&) {
        return Error("out of memory");
      }
    }
    // Inflate straight into the spare capacity; only what zlib wrote counts.
    const std::size_t room = std::min(out_.capacity(), limit_) - filled;
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data() + filled);
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(room, UINT_MAX));
    const uInt before = stream_.avail_out;
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    out_.resize_for_overwrite(filled + (before - stream_.avail_out));
    output_pending_ = stream_.avail_out == 0;
    if (rc == Z_STREAM_END) {
      member_done_ = true;
    } else if (rc == Z_BUF_ERROR) {
      // No progress: zlib needs more input than it was given.
      if (stream_.avail_in != 0) return Error("corrupt deflate stream");
      output_pending_ = false;
    } else if (rc != Z_OK) {
      return decode_error(stream_, header_, rc);
    }
  }
}

Result<void> Inflater::finish() const {
  if (member_done_ || out_.size() >= limit_) return success();
  if (header_.done != 1) return Error("invalid gzip header");
  return Error("unexpected end of file");
}

ByteBuffer Inflater::take() { return std::move(out_); }

Result<ByteBuffer> decompress(std::string_view bytes, std::size_t limit, ByteBuffer storage) {
  Inflater inflater(limit, size_hint(bytes), std::move(storage));
  TARNO_TRY(inflater.feed(bytes));
  TARNO_TRY(inflater.finish());
  return inflater.take();
}

namespace {

#ifdef TARNO_HAVE_LIBDEFLATE
// One gzip member whose trailer tells its size, decoded at once: libdeflate
// does it in about half zlib's time. None where it does not read back as
// exactly that size (a wrong length, more members, a fault): zlib's stream
// then tells what is wrong.
std::optional<ByteBuffer> decode_whole(std::string_view bytes, std::size_t limit) {
  const std::size_t size = size_hint(bytes);
  if (size == 0 || size >= limit) return std::nullopt;
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
  };
  const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  ByteBuffer out;
  try {
    out.reserve(size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::size_t written = 0;
  const libdeflate_result rc = libdeflate_gzip_decompress_ex(
      decompressor.get(), bytes.data(), bytes.size(), out.data(), size, nullptr, &written);
  if (rc != LIBDEFLATE_SUCCESS || written != size) return std::nullopt;
  out.resize_for_overwrite(written);
  return out;
}
#endif

}  // namespace

Result<ByteBuffer> decompress_consuming(std::string&& bytes, std::size_t limit) {
#ifdef TARNO_HAVE_LIBDEFLATE
  if (auto whole = decode_whole(bytes, limit)) {
    // Given back at once, wherever the allocator would keep them.
    platform::discard_pages(bytes.data(), bytes.size());
    std::string().swap(bytes);
    return std::move(*whole);
  }
#endif
  // Each piece is given back with the one before, so a page it splits goes too.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  Result<ByteBuffer> out = [&]() -> Result<ByteBuffer> {
    Inflater inflater(limit, size_hint(bytes), {});
    const std::string_view all(bytes);
    for (std::size_t at = 0; at < all.size(); at += kPiece) {
      const auto done = inflater.feed(all.substr(at, kPiece));
      if (!done) return done.error();
      const std::size_t from = at >= kPiece ? at - kPiece : 0;
      platform::discard_pages(all.data() + from, std::min(all.size(), at + kPiece) - from);
      if (*done) break;
    }
    TARNO_TRY(inflater.finish());
    return inflater.take();
  }();
  std::string().swap(bytes);
  return out;
}

std::size_t size_hint(std::string_view bytes) {
  if (bytes.size() < 18) return 0;
  return plausible_hint(
      trailer_size(reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - 4)),
      bytes.size());
}

Progress::Seen Progress::now() const {
  // ended first: once it reads true, the final size is already published.
  const bool ended = ended_.load(std::memory_order_acquire);
  return {size_.load(std::memory_order_acquire), ended};
}

Progress::Seen Progress::wait_for(std::size_t want) const {
  Seen seen = now();
  if (seen.size >= want || seen.ended) return seen;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    seen = now();
    return seen.size >= want || seen.ended;
  });
  return seen;
}

void Progress::publish(std::size_t size) {
  {
    // Under the lock: a reader between its check and its wait would miss it.
    std::lock_guard lock(mutex_);
    size_.store(size, std::memory_order_release);
  }
  changed_.notify_all();
}

void Progress::end() {
  {
    std::lock_guard lock(mutex_);
    ended_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

Result<void> decompress_published(std::string_view bytes, ByteBuffer& out, Progress& progress,
                                  const std::function<void(std::string_view)>& on_decoded) {
  // A reader waiting for more must hear of the end, however it comes.
  struct EndOnExit {
    Progress& progress;
    ~EndOnExit() { progress.end(); }
  } end_on_exit{progress};
  const char* data = out.data();
  const std::size_t limit = out.capacity();
  // Limit and hint both the capacity: the Inflater never grows the buffer.
  Inflater inflater(limit, limit, std::move(out));
  Result<bool> done = false;
  std::size_t at = 0;
  do {
    const std::string_view piece = bytes.substr(at, kPublishPiece);
    at += piece.size();
    done = inflater.feed(piece);
    const std::string_view decoded(data, inflater.size());
    if (on_decoded) on_decoded(decoded);
    progress.publish(decoded.size());
  } while (done.ok() && !*done && at < bytes.size());
  Result<void> ended = done ? inflater.finish() : Result<void>(std::move(done).error());
  out = inflater.take();
  return ended;
}

FileResult decompress_file(const std::filesystem::path& file, std::size_t limit,
                           ByteBuffer storage) {
  auto opened = platform::open_regular_file(file);
  if (!opened) return FileFailure{FailureStage::Read, std::move(opened).error()};
  const PieceSource read = [&](const std::function<bool(std::string_view)>& take) {
    return platform::read_pieces(*opened, kReadChunk, take);
  };
  return decompress_pieces(read, size_hint(*opened), limit, std::move(storage));
}

FileResult decompress_pieces(const PieceSource& read, std::size_t size_hint, std::size_t limit,
                             ByteBuffer storage, const DecodeWatch& watch) {
  Inflater inflater(limit, size_hint, std::move(storage));
  Result<bool> done = false;
  bool stopped = false;
  auto got = read([&](std::string_view piece) {
    if (!watch) {
      done = inflater.feed(piece);
      return done.ok() && !*done;
    }
    // In small steps, so that a step that expands a thousandfold is seen
    // before the next one.
    do {
      done = inflater.feed(piece.substr(0, kWatchedPiece));
      piece.remove_prefix(std::min(piece.size(), kWatchedPiece));
      if (!watch(inflater.size(), !done.ok())) stopped = true;
    } while (done.ok() && !*done && !stopped && !piece.empty());
    return done.ok() && !*done && !stopped;
  });
  if (!got) return FileFailure{FailureStage::Read, std::move(got).error()};
  if (!done) return FileFailure{FailureStage::Decode, std::move(done).error()};
  if (stopped) return FileFailure{FailureStage::Decode, Error("decoding was stopped")};
  if (auto ended = inflater.finish(); !ended) {
    return FileFailure{FailureStage::Decode, std::move(ended).error()};
  }
  return inflater.take();
}

std::size_t size_hint(const platform::RegularFile& file) {
  const auto file_size = static_cast<std::size_t>(file.size);
  if (file_size < 18) return 0;
  std::array<unsigned char, 4> tail{};
  if (::pread(file.fd.get(), tail.data(), tail.size(), static_cast<off_t>(file_size - 4)) != 4) return 0;
  return plausible_hint(trailer_size(tail.data()), file_size);
}

std::string compress(std::string_view text) {
  return compress_with(text, text.size() < kChunksFrom ? Encoder::Libdeflate
                                                       : Encoder::LibdeflateChunks);
}

std::string compress_with(std::string_view text, Encoder encoder) {
#ifdef TARNO_HAVE_LIBDEFLATE
  if (encoder == Encoder::LibdeflateChunks) {
    try {
      return compress_chunks<LibdeflateChunkDeflater>(text);
    } catch (const std::logic_error&) {
      // A piece that did not read back as written: zlib makes the pieces.
    }
    encoder = Encoder::ZlibChunks;
  }
  if (encoder == Encoder::Libdeflate) return compress_libdeflate(text);
#endif
  if (encoder == Encoder::ZlibChunks || encoder == Encoder::LibdeflateChunks) {
    return compress_chunks<ChunkDeflater>(text);
  }
  return compress_zlib(text);
}

}  // namespace tarno::gzip
