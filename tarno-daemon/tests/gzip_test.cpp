#include "gzip/gzip.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fixtures/support.hpp"

namespace tarno::gzip {
namespace {

std::string sample_text(std::size_t size, unsigned seed) {
  // Set-like text: repetitive markup with some noise, so it compresses but
  // not trivially.
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    text += "\t\t<Manual Value=\"" + std::to_string(rng() % 100000) + "\" />\r\n";
    if (rng() % 7 == 0) text += static_cast<char>('A' + rng() % 26);
  }
  text.resize(size);
  return text;
}

// Bytes that do not compress.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// A random block repeated: every match lies `period` bytes back, so the
// repeats run across the pieces' boundaries.
std::string repeated_block(std::size_t size, std::size_t period) {
  const std::string block = random_bytes(period, 9);
  std::string text;
  while (text.size() < size) text += block;
  text.resize(size);
  return text;
}

// zlib's own gzip decoder, as an oracle independent of Inflater. It must
// end with the first member, at the end of the bytes.
std::string zlib_gunzip(const std::string& bytes) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 16 + MAX_WBITS), Z_OK);
  std::string out(1 << 16, '\0');
  std::size_t filled = 0;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (filled == out.size()) out.resize(out.size() * 2);
    s.next_out = reinterpret_cast<Bytef*>(out.data() + filled);
    s.avail_out = static_cast<uInt>(out.size() - filled);
    rc = inflate(&s, Z_NO_FLUSH);
    filled = out.size() - s.avail_out;
  }
  EXPECT_EQ(s.avail_in, 0u) << "bytes after the member";
  inflateEnd(&s);
  EXPECT_EQ(rc, Z_STREAM_END);
  out.resize(filled);
  return out;
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Sizes around ZlibChunks' piece boundaries too: the text ends a byte
// short of a boundary, on it, or a byte past it.
TEST(GzipCompress, WritesOneMemberWithFixedHeaderAndTrailerWithEachEngine) {
  const std::string kHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  struct Case {
    std::string name;
    std::string text;
  };
  std::vector<Case> cases;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{100'000}, kChunkSize - 1, kChunkSize,
        kChunkSize + 1, 5 * kChunkSize + 3, std::size_t{3'000'000}, kLibdeflateChunkSize - 1,
        kLibdeflateChunkSize + 1, 3 * kLibdeflateChunkSize}) {
    cases.push_back({"set-like text of " + std::to_string(size),
                     sample_text(size, static_cast<unsigned>(size))});
  }
  // Stored blocks inside a piece that is not the last: they must keep the
  // byte alignment they were written with.
  cases.push_back({"random bytes", random_bytes(2 * kLibdeflateChunkSize + 5, 7)});
  cases.push_back({"random bytes between text",
                   sample_text(kLibdeflateChunkSize - 1000, 3) + random_bytes(3000, 9) +
                       sample_text(kLibdeflateChunkSize, 4)});
  cases.push_back({"repeats across pieces", repeated_block(3 * kChunkSize + 11, 20'011)});
  for (Encoder encoder :
       {Encoder::Zlib, Encoder::Libdeflate, Encoder::ZlibChunks, Encoder::LibdeflateChunks}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "encoder " << static_cast<int>(encoder) << ", " << c.name);
      const std::string gz = compress_with(c.text, encoder);
      ASSERT_GE(gz.size(), 18u);
      EXPECT_EQ(gz.substr(0, 10), kHeader);
      EXPECT_EQ(le32(gz, gz.size() - 8),
                crc32_z(0, reinterpret_cast<const Bytef*>(c.text.data()), c.text.size()));
      EXPECT_EQ(le32(gz, gz.size() - 4), static_cast<std::uint32_t>(c.text.size()));
      EXPECT_EQ(zlib_gunzip(gz), c.text);
      auto back = decompress(gz, c.text.size() + 1);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(*back, c.text);
      if (encoder == Encoder::ZlibChunks || encoder == Encoder::LibdeflateChunks) {
        EXPECT_EQ(compress_with(c.text, encoder), gz);
      }
    }
  }
  EXPECT_EQ(compress("<a/>"), compress_with("<a/>", Encoder::Libdeflate));
  const std::string large = sample_text(3 * kLibdeflateChunkSize, 8);
  EXPECT_EQ(compress(large), compress_with(large, Encoder::LibdeflateChunks));
}

// Each piece is primed with the text before it: a piece that started with
// an empty window would spell out the repeated block again, once per piece.
TEST(GzipCompress, PiecesReferBackAcrossTheirBoundaries) {
  const std::size_t kPeriod = 20'011;
  const std::string text = repeated_block(8 * kChunkSize, kPeriod);
  const std::string pieces = compress_with(text, Encoder::ZlibChunks);
  const std::string one_stream = compress_with(text, Encoder::Zlib);
  EXPECT_LT(pieces.size(), one_stream.size() + kPeriod / 2);
  EXPECT_EQ(zlib_gunzip(pieces), text);
}

TEST(GzipDecompress, StopsAtTheLimit) {
  const std::string text = sample_text(200'000, 1);
  const std::string gz = compress(text);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{65'536},
                            std::size_t{199'999}, std::size_t{200'000}, std::size_t{500'000}}) {
    SCOPED_TRACE(limit);
    auto out = decompress(gz, limit);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, text.substr(0, limit));
  }
}

// Pieces of any size, down to one byte, give the same text: output that
// zlib still holds when a piece runs out must not be lost.
TEST(GzipDecompress, FeedsInPiecesOfAnySize) {
  const std::string text = sample_text(300'000, 2);
  const std::string gz = compress(text);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    SCOPED_TRACE(piece);
    Inflater inflater(text.size() + 1, 0);  // no size hint: the buffer must grow
    bool done = false;
    for (std::size_t at = 0; at < gz.size() && !done; at += piece) {
      auto r = inflater.feed(std::string_view(gz).substr(at, piece));
      ASSERT_TRUE(r) << r.error().message();
      done = *r;
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(inflater.finish());
    EXPECT_EQ(inflater.take(), text);
  }
}

// Other writers set the optional header fields: name, comment, extra, CRC.
TEST(GzipDecompress, AcceptsOptionalHeaderFields) {
  const std::string text = sample_text(20'000, 6);
  z_stream s{};
  ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  std::string name = "Song.als", comment = "saved elsewhere", extra = "AB\x02\x00xy";
  header.name = reinterpret_cast<Bytef*>(name.data());
  header.comment = reinterpret_cast<Bytef*>(comment.data());
  header.extra = reinterpret_cast<Bytef*>(extra.data());
  header.extra_len = static_cast<uInt>(extra.size());
  header.hcrc = 1;
  header.time = 1700000000;
  header.os = 3;
  ASSERT_EQ(deflateSetHeader(&s, &header), Z_OK);
  std::string gz(deflateBound(&s, static_cast<uLong>(text.size())) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(gz.data());
  s.avail_out = static_cast<uInt>(gz.size());
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  gz.resize(s.total_out);
  deflateEnd(&s);

  auto out = decompress(gz, text.size() + 1);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, text);
}

TEST(GzipDecompress, ReadsOnlyTheFirstMember) {
  const std::string first = sample_text(10'000, 3);
  // A second member and junk after it; the trailer hint is then wrong too.
  const std::string bytes = compress(first) + compress("second member") + "junk";
  auto out = decompress(bytes, 1'000'000);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, first);
}

TEST(GzipDecompress, DescribesEachFault) {
  const std::string good = compress(sample_text(50'000, 4));
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string bad_length = good;
  bad_length[bad_length.size() - 2] ^= 1;
  std::string bad_deflate = good;
  bad_deflate[10] = static_cast<char>(0xff);  // block type 3 is invalid
  std::string bad_method = good;
  bad_method[2] = 7;
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const Case kCases[] = {
      {"empty", "", "invalid gzip header"},
      {"plain text", "<?xml version=\"1.0\"?><Ableton/>", "invalid gzip header"},
      {"zlib stream", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8), "invalid gzip header"},
      {"unknown method", bad_method, "invalid gzip header"},
      {"cut in header", good.substr(0, 5), "invalid gzip header"},
      {"cut in data", good.substr(0, good.size() / 2), "unexpected end of file"},
      {"cut in trailer", good.substr(0, good.size() - 3), "unexpected end of file"},
      {"checksum", bad_crc, "corrupt gzip stream does not have a matching checksum"},
      {"length", bad_length, "corrupt gzip stream does not have a matching checksum"},
      {"deflate data", bad_deflate, "corrupt deflate stream"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto out = decompress(c.bytes, 1'000'000);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
    // Decoding in place says the same, and ends its progress.
    ByteBuffer in_place;
    in_place.reserve(1'000'000);
    Progress progress;
    auto published = decompress_published(c.bytes, in_place, progress);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().message(), c.message);
    EXPECT_TRUE(progress.wait_for(SIZE_MAX).ended);
    // So does decoding bytes that go as they are read.
    auto consumed = decompress_consuming(std::string(c.bytes), 1'000'000);
    ASSERT_FALSE(consumed);
    EXPECT_EQ(consumed.error().message(), c.message);
  }
}

// Bytes that go as they are decoded give the text decompress gives, across
// pieces that split pages, and are freed at the end.
TEST(GzipDecompress, ConsumingGivesTheSameTextAndFreesTheBytes) {
  const std::string noise = random_bytes(3'500'000, 11);  // stored: more bytes than text
  const std::string text = sample_text(5'000'000, 12);
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t limit;
  };
  const Case kCases[] = {
      {"larger than its pieces", compress(noise), 10'000'000},
      {"a first member, then another and junk", compress(text) + compress("second") + "junk", 10'000'000},
      {"past the limit", compress(noise), 2'000'000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto want = decompress(c.bytes, c.limit);
    ASSERT_TRUE(want) << want.error().message();
    std::string bytes = c.bytes;
    auto out = decompress_consuming(std::move(bytes), c.limit);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(*out == *want);
    EXPECT_EQ(bytes.capacity(), std::string().capacity());
  }
}

// A reader on another thread sees the text grow in memory that never moves:
// every length it is told of is decoded already, and the last is the text.
TEST(GzipPublished, AReaderSeesTheTextGrowInPlace) {
  const std::string text = sample_text(3'000'000, 7);
  const std::string gz = compress(text);
  EXPECT_EQ(size_hint(gz), text.size());
  ByteBuffer out;
  out.reserve(size_hint(gz) + 1);
  const char* memory = out.data();
  Progress progress;
  std::vector<std::size_t> seen_sizes;
  bool prefixes_match = true;
  std::thread reader([&] {
    for (Progress::Seen seen{}; !seen.ended;) {
      seen = progress.wait_for(seen.size + 1);
      seen_sizes.push_back(seen.size);
      prefixes_match = prefixes_match && std::string_view(memory, seen.size) ==
                                             std::string_view(text).substr(0, seen.size);
    }
  });
  std::size_t checked = 0;
  auto decoded = decompress_published(gz, out, progress, [&](std::string_view so_far) {
    EXPECT_EQ(so_far.data(), memory);
    EXPECT_GE(so_far.size(), checked);
    checked = so_far.size();
  });
  reader.join();
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(out.data(), memory);
  EXPECT_EQ(out, text);
  EXPECT_EQ(checked, text.size());
  EXPECT_TRUE(prefixes_match);
  EXPECT_TRUE(std::is_sorted(seen_sizes.begin(), seen_sizes.end()));
  ASSERT_FALSE(seen_sizes.empty());
  EXPECT_EQ(seen_sizes.back(), text.size());
}

// The buffer's capacity is the limit: a member that decodes to more is cut
// there, with the buffer where it was.
TEST(GzipPublished, KeepsAtMostTheCapacity) {
  const std::string text = sample_text(500'000, 8);
  const std::string gz = compress(text);
  for (const std::size_t capacity : {std::size_t{1}, text.size() / 2, text.size(), text.size() + 1}) {
    SCOPED_TRACE(capacity);
    ByteBuffer out;
    out.reserve(capacity);
    const char* memory = out.data();
    Progress progress;
    auto decoded = decompress_published(gz, out, progress);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(out.data(), memory);
    EXPECT_EQ(out, std::string_view(text).substr(0, capacity));
    const auto seen = progress.wait_for(SIZE_MAX);
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(seen.size, out.size());
  }
}

TEST(GzipSizeHint, TrustsTheTrailerOnlyAsFarAsDeflateCanExpand) {
  const std::string text = sample_text(100'000, 9);
  std::string gz = compress(text);
  EXPECT_EQ(size_hint(gz), text.size());
  EXPECT_EQ(size_hint(gz.substr(0, 17)), 0u);
  gz[gz.size() - 1] = '\x7f';  // claims about 2 GiB
  EXPECT_GT(size_hint(gz), text.size());
  EXPECT_LT(size_hint(gz), std::size_t{0x7f000000});
}

TEST(GzipFile, StreamsRegularFilesAndRefusesOthersWithoutBlocking) {
  testing::TempDir dir;
  const std::string text = sample_text(1'000'000, 5);
  testing::write_file(dir / "set.als", compress(text));
  testing::write_file(dir / "plain.als", "not gzip");
  std::filesystem::create_directory(dir / "folder.als");
  ASSERT_EQ(::mkfifo((dir / "fifo.als").c_str(), 0600), 0);

  auto good = decompress_file(dir / "set.als", text.size() + 1);
  ASSERT_TRUE(std::holds_alternative<ByteBuffer>(good));
  EXPECT_EQ(std::get<ByteBuffer>(good), text);

  auto capped = decompress_file(dir / "set.als", 1000);
  ASSERT_TRUE(std::holds_alternative<ByteBuffer>(capped));
  EXPECT_EQ(std::get<ByteBuffer>(capped), text.substr(0, 1000));

  struct Case {
    std::string file;
    FailureStage stage;
    std::string message;
  };
  const Case kCases[] = {
      {"missing.als", FailureStage::Read, "No such file or directory"},
      {"folder.als", FailureStage::Read, "Is a directory"},
      {"fifo.als", FailureStage::Read, "not a regular file"},
      {"plain.als", FailureStage::Decode, "invalid gzip header"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    auto r = decompress_file(dir / c.file, 1000);
    ASSERT_TRUE(std::holds_alternative<FileFailure>(r));
    const auto& failure = std::get<FileFailure>(r);
    EXPECT_EQ(failure.stage, c.stage);
    EXPECT_EQ(failure.error.message(), c.message);
  }
}

}  // namespace
}  // namespace tarno::gzip
