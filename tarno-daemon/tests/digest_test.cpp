/*
 * Checks SHA-256 digests against fixed hex strings, through both the one-shot sha256 call and a
 * Hasher fed in pieces, and checks that a Hasher resets after finish and keeps working after a
 * move.
 */
#include "digest/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarno::digest {
namespace {

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xff", 2),
       "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(to_hex(sha256(c.input)), c.hex);

    // The same digest when the bytes come in uneven pieces.
    Hasher hasher;
    // Piece sizes grow 1, 4, 13, 40 and so on, and substr clamps the last one, so "abc" arrives as
    // "a" then "bc", while the empty input makes no update call at all.
    for (std::size_t at = 0, piece = 1; at < c.input.size(); at += piece, piece = piece * 3 + 1)
      hasher.update(std::string_view(c.input).substr(at, piece));
    EXPECT_EQ(to_hex(hasher.finish()), c.hex);
  }
}

TEST(Sha256, HasherStartsOverAfterFinish) {
  Hasher hasher;
  hasher.update("ab");
  hasher.update("c");
  EXPECT_EQ(hasher.finish(), sha256("abc"));
  // A second finish with no updates in between must equal the digest of zero bytes.
  EXPECT_EQ(hasher.finish(), sha256(""));
  Hasher moved = std::move(hasher);
  // An empty span must leave the state unchanged.
  moved.update(std::span<const std::uint8_t>());
  moved.update("abc");
  EXPECT_EQ(moved.finish(), sha256("abc"));
}

}  // namespace
}  // namespace tarno::digest
