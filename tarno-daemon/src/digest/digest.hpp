#pragma once
// SHA-256 over OpenSSL libcrypto: one call for bytes already in memory, and a
// streaming hasher for data that arrives in pieces. Used by the set reader for
// clip content hashes. Each Hasher belongs to one thread at a time.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarno::digest {

using Sha256 = std::array<std::uint8_t, 32>;

// The digest of bytes in memory. libcrypto failing here means it cannot hash
// at all; that is thrown as std::runtime_error rather than returned.
Sha256 sha256(std::span<const std::uint8_t> bytes);
Sha256 sha256(std::string_view bytes);

// 64 lower-case hexadecimal digits.
std::string to_hex(const Sha256& digest);

// Streaming SHA-256. finish() returns the digest and starts over, so one
// hasher can hash several messages in turn. A moved-from hasher may only be
// assigned to or destroyed.
class Hasher {
 public:
  Hasher();
  Hasher(Hasher&&) noexcept = default;
  Hasher& operator=(Hasher&&) noexcept = default;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher() = default;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Sha256 finish();

 private:
  template <auto Free>
  struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept {
      Free(p);
    }
  };
  using MdCtx = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;
  void restart();
  MdCtx ctx_;
};

}  // namespace tarno::digest
