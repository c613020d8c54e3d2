// libFuzzer target for the JSON engine: whatever reads must write and read
// back to the same tree, in both styles; the token reader must end in a
// value or a fault, and never crash or loop.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "diagnostic.hpp"
#include "json/json.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = json::parse(text);
  if (value) {
    for (auto style : {json::Style::Compact, json::Style::Pretty}) {
      auto back = json::parse(json::write(*value, style));
      check(back.ok());
      check(*back == *value);
    }
    (void)json::describe(*value);
  }

  // The pull reader, peeking before every token, agrees with parse().
  json::Reader reader(text);
  bool failed = false;
  for (;;) {
    auto peeked = reader.peek();
    auto token = reader.next();
    if (!peeked) check(!token.ok());
    if (!token) {
      failed = true;
      break;
    }
    check(*peeked == *token);
    check(reader.depth() <= json::kMaxDepth);
    if (reader.depth() == 0) break;
  }
  if (!failed) failed = !reader.finish().ok();
  check(failed == !value.ok());

  auto q = diagnostic::quoted(text);
  check(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  return 0;
}
