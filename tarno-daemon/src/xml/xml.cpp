#include "xml/xml.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>


namespace tarno::xml {

namespace {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using XmlParser = std::unique_ptr<XML_ParserStruct, FreeWith<XML_ParserFree>>;

// expat copies each slice into a buffer of its own: its size is part of a
// read's peak memory, and no larger slice reads faster.
constexpr std::size_t kParseSlice = 1 << 18;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What may follow an element's name in its start tag.
bool ends_name(char c) { return is_space(c) || c == '>' || c == '/'; }

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Sixteen bytes as one value: GCC and Clang turn lane-wise operations on it
// into vector instructions on any target.
using Block = unsigned char __attribute__((vector_size(16)));

Block load_block(const char* p) {
  Block b;
  std::memcpy(&b, p, sizeof b);
  return b;
}

// Whether a[0, n) equals b[0, n), a word at a time: names are short, and a
// call to memcmp costs more than the compare.
bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    for (; n > 8; a += 8, b += 8, n -= 8) {
      if (load64(a) != load64(b)) return false;
    }
    return load64(a + n - 8) == load64(b + n - 8);
  }
  if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return false;
  }
  return true;
}

// Word at a time: the byte-wise hash was a tenth of the builder's cost.
std::uint64_t hash_name(std::string_view s) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = n * kMul;
  if (n >= 8) {
    for (; n > 8; p += 8, n -= 8) h = (h ^ load64(p)) * kMul;
    h = (h ^ load64(p + n - 8)) * kMul;  // the last word overlaps the one before
  } else if (n >= 4) {
    h = (h ^ (std::uint64_t{load32(p)} << 32 | load32(p + n - 4))) * kMul;
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    h = (h ^ (byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1))) * kMul;
  }
  // The table takes the low bits: fold the well-mixed high ones down.
  h ^= h >> 32;
  h *= kMul;
  return h ^ (h >> 29);
}

// Whether bytes [from, to) hold a '&' or a control character (tab, CR, LF):
// only then can an attribute value's unescaped form differ from its bytes.
// Sixteen bytes at a time, the last block overlapping the one before.
bool may_need_unescaping(const char* from, const char* to) {
  const auto hit = [](const char* p) {
    const Block b = load_block(p);
    const auto found = (b < 0x20) | (b == '&');
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    return (halves[0] | halves[1]) != 0;
  };
  if (to - from < 16) {
    for (; from < to; ++from) {
      if (*from == '&' || static_cast<unsigned char>(*from) < 0x20) return true;
    }
    return false;
  }
  for (; to - from > 16; from += 16) {
    if (hit(from)) return true;
  }
  return hit(to - 16);
}

// One attribute of a start tag as its byte offsets.
struct RawAttribute {
  std::uint32_t name_begin;
  std::uint32_t name_size;
  ByteRange value;
};

// Reads the attribute that starts at or after `pos` (after blanks) and moves
// pos past its closing quote; none at the end of the attributes ("/" or ">")
// or when the tag does not read as one before `limit`.
std::optional<RawAttribute> scan_attribute(std::string_view src, std::uint32_t& pos,
                                           std::size_t limit) {
  std::size_t at = pos;
  while (at < limit && is_space(src[at])) ++at;
  if (at >= limit || src[at] == '/' || src[at] == '>') return std::nullopt;
  const std::size_t name_begin = at;
  while (at < limit && src[at] != '=' && !is_space(src[at])) ++at;
  const std::size_t name_size = at - name_begin;
  while (at < limit && (is_space(src[at]) || src[at] == '=')) ++at;
  if (at >= limit) return std::nullopt;
  const char quote = src[at++];
  const void* close = std::memchr(src.data() + at, quote, limit - at);
  if (close == nullptr) return std::nullopt;
  const std::size_t value_end = static_cast<const char*>(close) - src.data();
  pos = static_cast<std::uint32_t>(value_end + 1);
  return RawAttribute{static_cast<std::uint32_t>(name_begin),
                      static_cast<std::uint32_t>(name_size),
                      {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(value_end)}};
}

// Elements are counted ahead so the element vector is allocated once: growth
// by doubling would briefly hold two copies of it. Each '<' that does not
// start an end tag counts (comments, declarations and CDATA add a few),
// sixteen bytes at a time: a call to memchr per tag cost more.
std::size_t estimate_elements(std::string_view text) {
  std::size_t count = 0;
  const char* p = text.data();
  // Each block also reads the byte after it.
  std::size_t blocks = text.size() > 16 ? (text.size() - 1) / 16 : 0;
  while (blocks > 0) {
    // A hit is all ones, so subtracting it adds one to its lane; the lanes
    // are emptied before they can wrap.
    const std::size_t run = std::min<std::size_t>(blocks, 255);
    Block opens{};
    Block closes{};
    for (std::size_t i = 0; i < run; ++i, p += 16) {
      const auto lt = load_block(p) == '<';
      opens -= __builtin_convertvector(lt, Block);
      closes -= __builtin_convertvector(lt & (load_block(p + 1) == '/'), Block);
    }
    for (int lane = 0; lane < 16; ++lane) count += opens[lane] - closes[lane];
    blocks -= run;
  }
  for (const char* end = text.data() + text.size(); p < end; ++p) {
    if (*p == '<' && (p + 1 == end || p[1] != '/')) ++count;
  }
  return count;
}

}  // namespace

ChildRange::iterator& ChildRange::iterator::operator++() {
  at_ = doc_->next_sibling(*at_);
  return *this;
}

// Fills a Document from expat's callbacks. Callbacks never throw: a failure
// is stored and the parser stopped, since nothing may unwind through expat.
class Builder {
 public:
  // Fills doc, keeping the capacity of its arrays: a reader that parses set
  // after set then writes into memory it has already touched.
  Builder(std::string_view text, XML_Parser parser, Document& doc) : parser_(parser), doc_(doc) {
    doc_.source_ = text;
    doc_.elements_.clear();
    doc_.long_ends_.clear();
    doc_.long_names_.clear();
    doc_.names_.clear();
    doc_.unescaped_.clear();
    doc_.unescaped_text_.clear();
    doc_.elements_.reserve(estimate_elements(text));
  }

  // For a text still being written at `data`: grow() tells of its bytes.
  Builder(const char* data, XML_Parser parser, Document& doc)
      : Builder(std::string_view(data, 0), parser, doc) {}

  // The text has grown to `text`: the tag checks reach its new bytes, and
  // the element array is sized for the elements counted so far, projected
  // over the expected size with a margin, so it seldom moves.
  void grow(std::string_view text, std::size_t expected_size) {
    counted_ += estimate_elements(text.substr(doc_.source_.size()));
    doc_.source_ = text;
    auto& elements = doc_.elements_;
    if (counted_ <= elements.capacity()) return;
    const double whole = static_cast<double>(std::max(expected_size, text.size()));
    // An element takes at least four bytes ("<a/>").
    const double projected = std::min(
        whole / 4, 1.25 * static_cast<double>(counted_) * whole / static_cast<double>(text.size()));
    try {
      elements.reserve(std::max(counted_, static_cast<std::size_t>(projected)));
    } catch (const std::bad_alloc&) {
      // The expected size was a lie: what is counted is real.
      elements.reserve(counted_);
    } catch (const std::length_error&) {
      elements.reserve(counted_);
    }
  }

  static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** atts) {
    static_cast<Builder*>(self)->start(name, atts);
  }
  static void XMLCALL on_end(void* self, const XML_Char* /*name*/) {
    static_cast<Builder*>(self)->finish_element();
  }
  static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                 int) {
    static_cast<Builder*>(self)->fail("document type declarations are not accepted");
  }

  const std::optional<std::string>& error() const { return error_; }

  // Sorts what was set aside by element, for lookups by element.
  void finish() {
    std::sort(doc_.long_ends_.begin(), doc_.long_ends_.end(),
              [](const Document::Spill& a, const Document::Spill& b) { return a.element < b.element; });
  }

 private:
  void fail(std::string message) noexcept {
    try {
      if (!error_) error_.emplace(std::move(message));
    } catch (...) {
    }
    XML_StopParser(parser_, XML_FALSE);
  }

  void start(const XML_Char* name, const XML_Char** atts) noexcept {
    try {
      start_checked(name, atts);
    } catch (const std::bad_alloc&) {
      fail("out of memory");
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }

  void start_checked(const XML_Char* name, const XML_Char** atts) {
    const std::string_view src = doc_.source_;
    const auto index = XML_GetCurrentByteIndex(parser_);
    const int count = XML_GetCurrentByteCount(parser_);
    if (index < 0 || count <= 0 || static_cast<std::size_t>(index) + count > src.size()) {
      return fail("start tag outside the text");
    }
    if (doc_.elements_.size() >= Document::kNone - 1) return fail("too many elements");
    const auto begin = static_cast<std::uint32_t>(index);
    const auto tag_end = static_cast<std::uint32_t>(index + count);
    const std::uint32_t name_id = intern(name, begin + 1, tag_end);
    if (name_id == Document::kNone) return fail("start tag outside the text");

    const auto id = static_cast<std::uint32_t>(doc_.elements_.size());
    // An empty-element tag keeps its end here: no end tag moves it.
    const bool long_tag = tag_end - begin >= Document::kLong;
    const bool long_name = name_id >= Document::kLongName;
    doc_.elements_.push_back(Document::Element{
        .begin = begin,
        .parent = current_,
        .subtree_end = 0,
        .size = static_cast<std::uint16_t>(long_tag ? Document::kLong : tag_end - begin),
        .name = static_cast<std::uint16_t>(long_name ? Document::kLongName : name_id),
        .unescaped = 0,
    });
    if (long_tag) doc_.long_ends_.push_back({id, tag_end});
    if (long_name) doc_.long_names_.push_back({id, name_id});
    current_ = id;
    // expat ends an empty-element tag at once, with nothing in between.
    empty_tag_open_ = src[tag_end - 2] == '/';
    // The name holds neither '&' nor blanks, so the whole tag is checked:
    // one with an attribute is long enough to be read a word at a time.
    if (atts[0] != nullptr && may_need_unescaping(src.data() + begin, src.data() + tag_end)) {
      const auto name_size = static_cast<std::uint32_t>(doc_.names_[name_id].full.size());
      keep_unescaped(atts, begin + 1 + name_size, tag_end);
    }
  }

  // Keeps the values expat unescaped that differ from their bytes. expat
  // hands out unescaped values only, so their ranges come from scanning the
  // start tag, whose attributes come in the same (document) order.
  void keep_unescaped(const XML_Char** atts, std::uint32_t pos, std::uint32_t tag_end) {
    const std::string_view src = doc_.source_;
    std::uint32_t k = 0;
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2, ++k) {
      const auto raw = scan_attribute(src, pos, tag_end);
      if (!raw) return fail("malformed attribute");
      if (std::string_view(a[0]) != src.substr(raw->name_begin, raw->name_size)) {
        return fail("attribute scan out of step with the parser");
      }
      const std::string_view value(a[1]);
      if (value == src.substr(raw->value.begin, raw->value.size())) continue;
      doc_.unescaped_.push_back(Document::Unescaped{
          .element = current_,
          .index = k,
          .offset = static_cast<std::uint32_t>(doc_.unescaped_text_.size()),
          .size = static_cast<std::uint32_t>(value.size()),
      });
      doc_.unescaped_text_.append(value);
      doc_.elements_[current_].unescaped = 1;
    }
  }

  void finish_element() noexcept {
    if (current_ == Document::kNone) return fail("unbalanced end tag");
    auto& e = doc_.elements_[current_];
    // An empty-element tag "<A/>" reports its end with no bytes of its own.
    // Most of a set's elements are such: they skip asking.
    if (empty_tag_open_) {
      empty_tag_open_ = false;
    } else if (const int count = XML_GetCurrentByteCount(parser_); count > 0) {
      const auto index = XML_GetCurrentByteIndex(parser_);
      if (index < 0 || static_cast<std::size_t>(index) + count > doc_.source_.size()) {
        return fail("end tag outside the text");
      }
      set_end(e, static_cast<std::uint32_t>(index + count));
    }
    e.subtree_end = static_cast<std::uint32_t>(doc_.elements_.size());
    last_closed_ = current_;
    current_ = e.parent;
  }

  void set_end(Document::Element& e, std::uint32_t end) {
    if (end - e.begin < Document::kLong) {
      e.size = static_cast<std::uint16_t>(end - e.begin);
      return;
    }
    if (e.size == Document::kLong) {
      // Its start tag alone was long: that entry, behind those of its
      // descendants, takes the end.
      for (auto at = doc_.long_ends_.rbegin(); at != doc_.long_ends_.rend(); ++at) {
        if (at->element == current_) {
          at->value = end;
          return;
        }
      }
    }
    e.size = Document::kLong;
    doc_.long_ends_.push_back({current_, end});
  }

  // The id of the name expat gives for the start tag whose name starts at
  // `from`; kNone when it does not fit before tag_end. Live writes the
  // children of an element in a fixed order, so the name that followed this
  // one's previous sibling last time (or, for a first child, that came first
  // under a parent of this name) is tried first against the text (a name
  // ends at a blank, '/' or '>'), sparing strlen and the hash; then open
  // addressing over names_.
  std::uint32_t intern(const XML_Char* name, std::uint32_t from, std::uint32_t tag_end) {
    const std::string_view src = doc_.source_;
    std::uint32_t id = guess_slot();
    if (id != Document::kNone) {
      const std::string_view guess = doc_.names_[id].full;
      const std::size_t after = from + guess.size();
      if (after >= tag_end || !ends_name(src[after]) ||
          !same_bytes(src.data() + from, guess.data(), guess.size())) {
        id = Document::kNone;
      }
    }
    if (id == Document::kNone) {
      const std::size_t size = std::strlen(name);
      if (from + size > tag_end) return Document::kNone;
      id = lookup(src.substr(from, size));
      guess_slot() = id;  // lookup may have grown the tables
    }
    return id;
  }

  // Where the guess for the element about to start is kept: the element
  // closed last is its previous sibling when they share the parent.
  std::uint32_t& guess_slot() {
    if (last_closed_ != Document::kNone && doc_.elements_[last_closed_].parent == current_) {
      return after_sibling_[doc_.name_index(last_closed_)];
    }
    return first_child_[current_ == Document::kNone ? 0 : doc_.name_index(current_) + 1];
  }

  std::uint32_t lookup(std::string_view text) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash_name(text) & mask;
    for (; slots_[i] != Document::kNone; i = (i + 1) & mask) {
      const std::string_view known = doc_.names_[slots_[i]].full;
      if (known.size() == text.size() && same_bytes(known.data(), text.data(), text.size())) {
        return slots_[i];
      }
    }
    const auto id = static_cast<std::uint32_t>(doc_.names_.size());
    const auto colon = text.rfind(':');
    doc_.names_.push_back(
        {text, colon == std::string_view::npos ? text : text.substr(colon + 1)});
    after_sibling_.push_back(Document::kNone);
    first_child_.push_back(Document::kNone);
    slots_[i] = id;
    if (doc_.names_.size() * 2 > slots_.size()) rehash();
    return id;
  }

  void rehash() {
    std::vector<std::uint32_t> bigger(slots_.size() * 2, Document::kNone);
    const std::size_t mask = bigger.size() - 1;
    for (std::uint32_t id = 0; id < doc_.names_.size(); ++id) {
      std::size_t i = hash_name(doc_.names_[id].full) & mask;
      while (bigger[i] != Document::kNone) i = (i + 1) & mask;
      bigger[i] = id;
    }
    slots_ = std::move(bigger);
  }

  XML_Parser parser_;
  Document& doc_;
  std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(1024, Document::kNone);
  // after_sibling_[n]: the name that followed a sibling named n last time;
  // first_child_[n + 1]: the first child's name under a parent named n last
  // time, first_child_[0] the root's.
  std::vector<std::uint32_t> after_sibling_;
  std::vector<std::uint32_t> first_child_ = std::vector<std::uint32_t>(1, Document::kNone);
  std::uint32_t last_closed_ = Document::kNone;
  std::uint32_t current_ = Document::kNone;
  // The element just started came as "<A/>": its end is its start tag's.
  bool empty_tag_open_ = false;
  std::optional<std::string> error_;
  // Elements estimated in the text grown so far.
  std::size_t counted_ = 0;
};

std::uint32_t Document::spilled(const std::vector<Spill>& table, ElementId e) {
  const auto at = std::lower_bound(table.begin(), table.end(), e,
                                   [](const Spill& s, ElementId key) { return s.element < key; });
  return at->value;
}

ByteRange Document::start_tag_range(ElementId e) const {
  std::uint32_t pos = attributes_begin(e);
  const std::uint32_t limit = end_of(e);
  while (scan_attribute(source_, pos, limit)) {
  }
  const void* close = std::memchr(source_.data() + pos, '>', limit - pos);
  if (close == nullptr) return range(e);
  return {elements_[e].begin,
          static_cast<std::uint32_t>(static_cast<const char*>(close) - source_.data() + 1)};
}

std::string_view Document::text(ElementId e) const {
  if (subtree_end(e) != e + 1) return {};
  const ByteRange whole = range(e);
  // "<A/>" and "<A x='1' />" close themselves.
  if (whole.size() < 2 || source_[whole.end - 2] == '/') return {};
  const ByteRange tag = start_tag_range(e);
  const std::string_view inside = source_.substr(tag.end, whole.end - tag.end);
  // Text holds no '<' but in CDATA, which ends before the closing tag.
  const std::size_t close = inside.rfind('<');
  return close == std::string_view::npos ? std::string_view() : inside.substr(0, close);
}

std::uint32_t Document::attributes_begin(ElementId e) const {
  return elements_[e].begin + 1 + static_cast<std::uint32_t>(name(e).size());
}

std::string_view Document::value(ElementId e, std::uint32_t index, ByteRange raw) const {
  if (elements_[e].unescaped) {
    const auto at = std::lower_bound(
        unescaped_.begin(), unescaped_.end(), std::pair{e, index},
        [](const Unescaped& u, std::pair<ElementId, std::uint32_t> key) {
          return std::pair{u.element, u.index} < key;
        });
    if (at != unescaped_.end() && at->element == e && at->index == index) {
      return std::string_view(unescaped_text_).substr(at->offset, at->size);
    }
  }
  return source_.substr(raw.begin, raw.size());
}

AttributeRange Document::attributes(ElementId e) const {
  return {this, e, attributes_begin(e)};
}

AttributeRange::iterator::iterator(const Document* doc, ElementId e, std::uint32_t pos)
    : doc_(doc), element_(e), pos_(pos), done_(false) {
  read();
}

AttributeRange::iterator& AttributeRange::iterator::operator++() {
  ++index_;
  read();
  return *this;
}

void AttributeRange::iterator::read() {
  const std::string_view src = doc_->source_;
  const auto raw = scan_attribute(src, pos_, doc_->end_of(element_));
  if (!raw) {
    done_ = true;
    return;
  }
  current_ = {src.substr(raw->name_begin, raw->name_size),
              doc_->value(element_, index_, raw->value), raw->value};
}

std::optional<std::string_view> Document::attribute(ElementId e, std::string_view attr_name) const {
  std::uint32_t pos = attributes_begin(e);
  const std::uint32_t limit = end_of(e);
  for (std::uint32_t k = 0; const auto raw = scan_attribute(source_, pos, limit); ++k) {
    if (source_.substr(raw->name_begin, raw->name_size) == attr_name) return value(e, k, raw->value);
  }
  return std::nullopt;
}

std::optional<ByteRange> Document::attribute_range(ElementId e, std::string_view attr_name) const {
  std::uint32_t pos = attributes_begin(e);
  const std::uint32_t limit = end_of(e);
  while (const auto raw = scan_attribute(source_, pos, limit)) {
    if (source_.substr(raw->name_begin, raw->name_size) == attr_name) return raw->value;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> Document::name_marks(
    std::initializer_list<std::string_view> locals) const {
  std::vector<std::uint8_t> marks(names_.size(), 0);
  for (std::size_t id = 0; id < names_.size(); ++id) {
    std::uint8_t k = 1;
    for (const std::string_view local : locals) {
      if (names_[id].local == local) {
        marks[id] = k;
        break;
      }
      ++k;
    }
  }
  return marks;
}

std::optional<ElementId> Document::child(ElementId e, std::string_view child_name) const {
  const std::uint32_t end = elements_[e].subtree_end;
  for (std::uint32_t c = e + 1; c < end; c = elements_[c].subtree_end) {
    if (local_name(c) == child_name) return c;
  }
  return std::nullopt;
}

std::optional<ElementId> Document::path(ElementId e, std::string_view steps) const {
  std::optional<ElementId> at = e;
  while (!steps.empty() && at) {
    const auto slash = steps.find('/');
    at = child(*at, steps.substr(0, slash));
    steps = slash == std::string_view::npos ? std::string_view() : steps.substr(slash + 1);
  }
  return at;
}

namespace {

Result<XmlParser> make_parser(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    return Error("document too large");
  }
  XmlParser parser(XML_ParserCreate("UTF-8"));
  if (!parser) return Error("out of memory");
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  return parser;
}

// Fed in slices: expat copies what it is given into its own buffer, and
// the whole text at once would double the memory of a read. A slice goes
// once a byte after it is there (wait gives the text at `data` once it
// holds `want` bytes or is complete) or the text is complete: the slices
// and the final flag are the complete text's, however its bytes came.
//
// Where a start tag ends: one past its '>', found by a scan that resumes
// where the last call stopped while the tag stays the same. None while the
// text up to `size` does not hold its end, or for a token that is no start
// tag (a comment, a declaration).
struct TagScan {
  std::size_t token = SIZE_MAX;
  std::size_t at = 0;
  char quote = 0;
};

std::optional<std::size_t> start_tag_end(const char* data, std::size_t token, std::size_t size, TagScan& scan) {
  if (scan.token != token) scan = {.token = token, .at = token + 1, .quote = 0};
  if (token + 1 >= size || data[token] != '<' || data[token + 1] == '!' || data[token + 1] == '?')
    return std::nullopt;
  while (scan.at < size) {
    if (scan.quote != 0) {
      // An attribute value: the long part of a long tag.
      const void* close = std::memchr(data + scan.at, scan.quote, size - scan.at);
      if (close == nullptr) {
        scan.at = size;
        return std::nullopt;
      }
      scan.at = static_cast<std::size_t>(static_cast<const char*>(close) - data) + 1;
      scan.quote = 0;
      continue;
    }
    const char c = data[scan.at++];
    if (c == '>') return scan.at;
    if (c == '"' || c == '\'') scan.quote = c;
  }
  return std::nullopt;
}

// expat reads a token that a slice leaves unfinished again from its start
// with every slice after: a slice at least as long as what is unfinished
// keeps one long token (a hostile attribute of hundreds of MiB) from making
// the read quadratic, and a long start tag whose end is there goes whole
// in the next slice, so expat reads it twice at most. Ordinary tokens are
// far shorter than a slice.
template <class Wait>
XML_Status feed_as_written(XML_Parser parser, const char* data, Wait&& wait) {
  auto status = XML_STATUS_OK;
  std::size_t at = 0;
  std::size_t slice = kParseSlice;
  bool last = false;
  TagScan scan;
  do {
    const Growing there = wait(at + slice + 1);
    const std::size_t step = std::min(slice, there.size - at);
    last = there.complete && at + step == there.size;
    status = XML_Parse(parser, data + at, static_cast<int>(step), last ? XML_TRUE : XML_FALSE);
    at += step;
    // Where the first token expat could not finish starts.
    const XML_Index unfinished = XML_GetCurrentByteIndex(parser);
    const auto from = static_cast<std::size_t>(unfinished);
    const std::size_t pending = unfinished >= 0 && from <= at ? at - from : 0;
    slice = std::max(kParseSlice, pending);
    if (pending >= kParseSlice) {
      if (const auto end = start_tag_end(data, from, there.size, scan); end && *end > at)
        slice = std::max(kParseSlice, *end - at);
    }
  } while (status == XML_STATUS_OK && !last);
  return status;
}

XML_Status feed(XML_Parser parser, std::string_view text) {
  return feed_as_written(parser, text.data(),
                         [&](std::size_t) { return Growing{text.size(), true}; });
}

Error located(XML_Parser parser, std::string_view what) {
  return Error(fmt::format("{} at line {} column {}", what, XML_GetCurrentLineNumber(parser),
                           XML_GetCurrentColumnNumber(parser)));
}

// Builds the tree from what `feed_all` feeds the parser.
template <class Feed>
Result<void> build(XML_Parser parser, Builder& builder, Feed&& feed_all) {
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, &Builder::on_start, &Builder::on_end);
  XML_SetStartDoctypeDeclHandler(parser, &Builder::on_doctype);
  const auto status = feed_all();
  if (builder.error()) return located(parser, *builder.error());
  if (status != XML_STATUS_OK) return located(parser, XML_ErrorString(XML_GetErrorCode(parser)));
  builder.finish();
  return success();
}

Result<void> parse_unguarded(std::string_view text, Document& doc) {
  TARNO_TRY_ASSIGN(parser, make_parser(text));
  Builder builder(text, parser.get(), doc);
  return build(parser.get(), builder, [&] { return feed(parser.get(), text); });
}

// expat never unwinds, but building a tree may run out of memory: that is
// an error like any other.
template <class Parse>
auto out_of_memory_as_error(const Parse& parse) -> decltype(parse()) {
  try {
    return parse();
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
}

void XMLCALL ignore_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL ignore_end(void*, const XML_Char*) {}

}  // namespace

Result<void> parse_into(std::string_view text, Document& doc) {
  Result<void> parsed = out_of_memory_as_error([&] { return parse_unguarded(text, doc); });
  // A half-built tree must not pass for a document.
  if (!parsed) doc.elements_.clear();
  return parsed;
}

namespace {

Result<void> parse_growing_unguarded(const char* data, std::size_t expected_size,
                                     const WaitForText& wait, Document& doc) {
  TARNO_TRY_ASSIGN(parser, make_parser(std::string_view(data, 0)));
  Builder builder(data, parser.get(), doc);
  bool too_large = false;
  const auto grown = [&](std::size_t want) {
    Growing there = wait(want);
    if (there.size > static_cast<std::size_t>(INT32_MAX)) {
      // make_parser refuses such a text whole: stop here, and say the same.
      too_large = true;
      there = {doc.source().size(), true};
    }
    builder.grow(std::string_view(data, there.size), expected_size);
    return there;
  };
  auto built = build(parser.get(), builder,
                     [&] { return feed_as_written(parser.get(), data, grown); });
  if (too_large) return Error("document too large");
  return built;
}

}  // namespace

Result<void> parse_growing_into(const char* data, std::size_t expected_size,
                                const WaitForText& wait, Document& doc) {
  Result<void> parsed = out_of_memory_as_error(
      [&] { return parse_growing_unguarded(data, expected_size, wait, doc); });
  // A half-built tree must not pass for a document.
  if (!parsed) doc.elements_.clear();
  return parsed;
}

Result<Document> parse(std::string_view text) {
  Document doc;
  TARNO_TRY(parse_into(text, doc));
  return doc;
}

// Builds the tree of an edited text from the tree of the text before, so a
// small change to a large set costs a parse of what changed only. Gives
// nothing where the edits do not fit its cases; the caller parses whole.
class EditedTree {
 public:
  // `storage`: a tree whose memory the new one reuses.
  EditedTree(const Document& old, std::string_view text, Document storage)
      : old_(old), text_(text), out_(std::move(storage)) {}

  std::optional<Document> build(std::span<const TextEdit> edits) {
    if (!take_edits(edits)) return std::nullopt;
    for (std::size_t i = 0; i < begins_.size(); ++i) {
      if (!place(begins_[i], ends_[i])) return std::nullopt;
    }
    if (!settle_units()) return std::nullopt;
    for (Unit& unit : units_) {
      if (!reparse(unit)) return std::nullopt;
    }
    return emit();
  }

 private:
  // A stretch of the old text read again: the content of `owner` from
  // region_begin to region_end (whose elements [lo, hi) it replaces), or
  // the start tag of `owner`.
  struct Unit {
    bool tag = false;
    std::uint32_t owner = 0;
    std::uint32_t region_begin = 0;
    std::uint32_t region_end = 0;
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    std::string piece;  // the fragment's text
    Document fragment;
    std::uint32_t fragment_offset = 0;  // where the fragment's byte 0 sits in the new text
  };

  bool take_edits(std::span<const TextEdit> edits) {
    const std::uint64_t old_size = old_.source_.size();
    std::int64_t shift = 0;
    for (const TextEdit& edit : edits) {
      if (edit.begin > edit.end || edit.end > old_size) return false;
      if (!begins_.empty() && edit.begin < ends_.back()) return false;
      const std::int64_t delta = std::int64_t{edit.size} - (edit.end - edit.begin);
      shift += delta;
      // Touching edits are one: no element can start or end between them.
      if (!begins_.empty() && edit.begin == ends_.back()) {
        ends_.back() = edit.end;
        shifts_.back() = shift;
        continue;
      }
      begins_.push_back(edit.begin);
      ends_.push_back(edit.end);
      shifts_.push_back(shift);
    }
    return static_cast<std::int64_t>(old_size) + shift == static_cast<std::int64_t>(text_.size()) &&
           old_.element_count() > 0;
  }

  // Where an old offset lands: after what was inserted there (map_after) or
  // before it (map_before). Never called inside an edit.
  std::uint32_t map_after(std::uint32_t x) const {
    const auto k = std::upper_bound(ends_.begin(), ends_.end(), x) - ends_.begin();
    return static_cast<std::uint32_t>(x + (k > 0 ? shifts_[k - 1] : 0));
  }
  std::uint32_t map_before(std::uint32_t x) const {
    auto k = std::upper_bound(ends_.begin(), ends_.end(), x) - ends_.begin();
    if (k > 0 && ends_[k - 1] == x && begins_[k - 1] == x) --k;
    return static_cast<std::uint32_t>(x + (k > 0 ? shifts_[k - 1] : 0));
  }

  // The first element starting at or after an offset.
  std::uint32_t first_from(std::uint32_t offset) const {
    const auto& els = old_.elements_;
    return static_cast<std::uint32_t>(
        std::partition_point(els.begin(), els.end(),
                             [&](const Document::Element& el) { return el.begin < offset; }) -
        els.begin());
  }

  // Finds the unit an edit of [b, e) falls in: inside the start tag of the
  // deepest element around it, or else in that element's content, where
  // the children it starts or ends inside are read again whole. An edit
  // that reaches into the element's own tags reads the element again whole,
  // in its parent's content.
  bool place(std::uint32_t b, std::uint32_t e) {
    const std::uint32_t after = first_from(b);
    if (after == 0) return false;
    std::uint32_t a = after - 1;
    while (!(old_.elements_[a].begin < b && e < old_.end_of(a))) {
      const std::uint32_t p = old_.elements_[a].parent;
      if (p == Document::kNone) return false;
      a = p;
    }
    {
      const std::uint32_t tag_end = old_.start_tag_range(a).end;
      const bool empty_tag = tag_end == old_.end_of(a) && old_.source_[tag_end - 2] == '/';
      if (b >= old_.attributes_begin(a) && e + (empty_tag ? 2 : 1) <= tag_end) {
        Unit unit;
        unit.tag = true;
        unit.owner = a;
        unit.region_begin = old_.elements_[a].begin;
        unit.region_end = tag_end;
        units_.push_back(std::move(unit));
        return true;
      }
    }
    std::uint32_t tag_end = 0;
    std::uint32_t content_end = 0;
    while (!content_around(a, b, e, tag_end, content_end)) {
      b = std::min(b, old_.elements_[a].begin);
      e = std::max(e, old_.end_of(a));
      a = old_.elements_[a].parent;
      if (a == Document::kNone) return false;
    }
    std::uint32_t lo = first_from(b);
    if (const auto cut = child_around(a, b)) lo = *cut;
    std::uint32_t hi = first_from(e);
    if (const auto cut = child_around(a, e)) hi = old_.elements_[*cut].subtree_end;
    for (std::uint32_t k = lo; k < hi; k = old_.elements_[k].subtree_end) {
      if (old_.elements_[k].parent != a) return false;
    }
    std::uint32_t region_begin = tag_end;
    if (lo > a + 1) {
      std::uint32_t sibling = lo - 1;
      while (old_.elements_[sibling].parent != a) sibling = old_.elements_[sibling].parent;
      region_begin = old_.end_of(sibling);
    }
    std::uint32_t region_end = content_end;
    if (hi < old_.elements_[a].subtree_end) {
      if (old_.elements_[hi].parent != a) return false;
      region_end = old_.elements_[hi].begin;
    }
    Unit unit;
    unit.owner = a;
    unit.region_begin = region_begin;
    unit.region_end = region_end;
    unit.lo = lo;
    unit.hi = hi;
    units_.push_back(std::move(unit));
    return true;
  }

  // Whether [b, e) lies in the content of `a`, whose start tag ends at
  // tag_end and whose content ends at content_end.
  bool content_around(std::uint32_t a, std::uint32_t b, std::uint32_t e, std::uint32_t& tag_end,
                      std::uint32_t& content_end) const {
    const std::uint32_t end = old_.end_of(a);
    tag_end = old_.start_tag_range(a).end;
    if (tag_end == end) return false;  // <a/>
    const std::size_t close = old_.source_.substr(0, end).rfind("</");
    if (close == std::string_view::npos || close < tag_end) return false;
    content_end = static_cast<std::uint32_t>(close);
    return b >= tag_end && e <= content_end;
  }

  // The child of `a` that starts before offset x and ends after it.
  std::optional<std::uint32_t> child_around(std::uint32_t a, std::uint32_t x) const {
    const std::uint32_t next = first_from(x);
    if (next <= a + 1) return std::nullopt;
    std::uint32_t child = next - 1;
    while (old_.elements_[child].parent != a) child = old_.elements_[child].parent;
    if (old_.end_of(child) > x) return child;
    return std::nullopt;
  }

  // In text order; edits in one run of content or one start tag share a
  // unit, and a unit inside a run read again goes with it. Units that
  // overlap otherwise are no case of ours.
  bool settle_units() {
    std::stable_sort(units_.begin(), units_.end(), [](const Unit& x, const Unit& y) {
      if (x.region_begin != y.region_begin) return x.region_begin < y.region_begin;
      return x.region_end > y.region_end;
    });
    std::vector<Unit> settled;
    for (Unit& unit : units_) {
      if (!settled.empty()) {
        Unit& last = settled.back();
        const bool same = last.tag == unit.tag && last.owner == unit.owner;
        if (same && unit.region_begin <= last.region_end) {
          last.region_end = std::max(last.region_end, unit.region_end);
          last.hi = std::max(last.hi, unit.hi);
          continue;
        }
        if (!last.tag && unit.region_end <= last.region_end) continue;
        if (unit.region_begin < last.region_end) return false;
      }
      settled.push_back(std::move(unit));
    }
    units_ = std::move(settled);
    return true;
  }

  // Parses the unit's new text on its own: a run of content inside a stand-in
  // element, a start tag with its end tag added.
  bool reparse(Unit& unit) {
    std::string& piece = unit.piece;
    const std::string_view name = old_.name(unit.owner);
    if (unit.tag) {
      const std::uint32_t from = map_after(unit.region_begin);
      const std::uint32_t to = map_after(unit.region_end);
      if (to < from || to > text_.size()) return false;
      const std::string_view tag = text_.substr(from, to - from);
      piece.append(tag);
      const bool empty_tag = old_.end_of(unit.owner) == unit.region_end;
      if (!empty_tag) piece.append("</").append(name).append(">");
      unit.fragment_offset = from;
      auto parsed = parse(piece);
      if (!parsed || parsed->element_count() != 1 || parsed->name(0) != name ||
          parsed->start_tag_range(0).end != tag.size()) {
        return false;
      }
      unit.fragment = std::move(*parsed);
      return true;
    }
    const std::uint32_t from = map_before(unit.region_begin);
    const std::uint32_t to = map_after(unit.region_end);
    if (to < from || to > text_.size()) return false;
    constexpr std::string_view kOpen = "<_>";
    piece.reserve(to - from + 7);
    piece.append(kOpen).append(text_.substr(from, to - from)).append("</_>");
    unit.fragment_offset = from - static_cast<std::uint32_t>(kOpen.size());
    auto parsed = parse(piece);
    if (!parsed) return false;
    unit.fragment = std::move(*parsed);
    return true;
  }

  // The new id of a kept old element: moved by the units before it.
  std::uint32_t new_id(std::uint32_t old_id) const {
    const auto k = std::upper_bound(replaced_ends_.begin(), replaced_ends_.end(), old_id) -
                   replaced_ends_.begin();
    return static_cast<std::uint32_t>(old_id + (k > 0 ? moves_[k - 1] : 0));
  }

  std::uint32_t intern(std::string_view name) {
    if (lookup_.empty()) {
      for (std::uint32_t id = 0; id < old_.names_.size(); ++id) lookup_.emplace(old_.names_[id].full, id);
    }
    const auto hit = lookup_.find(name);
    if (hit != lookup_.end()) return hit->second;
    const auto id = static_cast<std::uint32_t>(out_.names_.size());
    out_.names_.push_back({});
    pointed_.push_back(false);
    lookup_.emplace(name, id);
    return id;
  }

  void push(std::uint32_t begin, std::uint32_t end, std::uint32_t parent, std::uint32_t name,
            const Document& from, std::uint32_t from_element) {
    const auto id = static_cast<std::uint32_t>(out_.elements_.size());
    const bool long_size = end - begin >= Document::kLong;
    const bool long_name = name >= Document::kLongName;
    out_.elements_.push_back(Document::Element{
        .begin = begin,
        .parent = parent,
        .subtree_end = id + 1,
        .size = static_cast<std::uint16_t>(long_size ? Document::kLong : end - begin),
        .name = static_cast<std::uint16_t>(long_name ? Document::kLongName : name),
        .unescaped = 0,
    });
    if (long_size) out_.long_ends_.push_back({id, end});
    if (long_name) out_.long_names_.push_back({id, name});
    if (!pointed_[name]) {
      // Names point into the new text: the old one may go.
      const std::size_t size = from.name(from_element).size();
      const std::string_view full = text_.substr(begin + 1, size);
      const auto colon = full.rfind(':');
      out_.names_[name] = {full, colon == std::string_view::npos ? full : full.substr(colon + 1)};
      pointed_[name] = true;
    }
    if (!from.elements_[from_element].unescaped) return;
    const auto first = std::lower_bound(
        from.unescaped_.begin(), from.unescaped_.end(), from_element,
        [](const Document::Unescaped& u, std::uint32_t key) { return u.element < key; });
    for (auto u = first; u != from.unescaped_.end() && u->element == from_element; ++u) {
      out_.unescaped_.push_back(Document::Unescaped{
          .element = id,
          .index = u->index,
          .offset = static_cast<std::uint32_t>(out_.unescaped_text_.size()),
          .size = u->size,
      });
      out_.unescaped_text_.append(from.unescaped_text_, u->offset, u->size);
      out_.elements_[id].unescaped = 1;
    }
  }

  Document emit() {
    out_.source_ = text_;
    out_.elements_.clear();
    out_.long_ends_.clear();
    out_.long_names_.clear();
    out_.unescaped_.clear();
    out_.unescaped_text_.clear();
    out_.names_ = old_.names_;
    pointed_.assign(out_.names_.size(), false);
    std::int64_t moved = 0;
    for (const Unit& unit : units_) {
      if (unit.tag) continue;
      moved += static_cast<std::int64_t>(unit.fragment.element_count()) - 1 - (unit.hi - unit.lo);
      replaced_ends_.push_back(unit.hi);
      moves_.push_back(moved);
    }
    const std::int64_t count = static_cast<std::int64_t>(old_.element_count()) + moved;
    out_.elements_.reserve(static_cast<std::size_t>(count));
    std::size_t edit = 0;  // the first edit not wholly before the element at hand
    std::uint32_t old_id = 0;
    const auto keep_until = [&](std::uint32_t stop) {
      for (; old_id < stop; ++old_id) {
        const Document::Element& el = old_.elements_[old_id];
        const std::uint32_t end = old_.end_of(old_id);
        while (edit < ends_.size() && ends_[edit] <= el.begin) ++edit;
        const std::int64_t before = edit > 0 ? shifts_[edit - 1] : 0;
        const auto begin = static_cast<std::uint32_t>(el.begin + before);
        // Only an element around an edit changes size.
        const std::uint32_t new_end = edit == ends_.size() || begins_[edit] >= end
                                          ? static_cast<std::uint32_t>(end + before)
                                          : map_before(end);
        const std::uint32_t parent = el.parent == Document::kNone ? Document::kNone : new_id(el.parent);
        // A replaced start tag's unescaped values come from its fragment,
        // its name from the old tree.
        const Document* from = &old_;
        std::uint32_t from_element = old_id;
        if (const Unit* tag = tag_unit(old_id)) {
          from = &tag->fragment;
          from_element = 0;
        }
        push(begin, new_end, parent, old_.name_index(old_id), *from, from_element);
      }
    };
    for (const Unit& unit : units_) {
      if (unit.tag) continue;
      keep_until(unit.lo);
      const std::uint32_t first = static_cast<std::uint32_t>(out_.elements_.size());
      const std::uint32_t parent = new_id(unit.owner);
      const Document& f = unit.fragment;
      for (std::uint32_t j = 1; j < f.element_count(); ++j) {
        const std::uint32_t fp = f.elements_[j].parent;
        push(unit.fragment_offset + f.elements_[j].begin, unit.fragment_offset + f.end_of(j),
             fp == 0 ? parent : first + fp - 1, intern(f.name(j)), f, j);
      }
      old_id = unit.hi;
    }
    keep_until(static_cast<std::uint32_t>(old_.element_count()));
    // Children follow their parents: one backward pass gives each subtree's end.
    auto& els = out_.elements_;
    for (std::size_t i = els.size(); i-- > 1;) {
      Document::Element& parent = els[els[i].parent];
      parent.subtree_end = std::max(parent.subtree_end, els[i].subtree_end);
    }
    for (std::size_t id = 0; id < out_.names_.size(); ++id) {
      if (!pointed_[id]) out_.names_[id] = {};
    }
    return std::move(out_);
  }

  const Unit* tag_unit(std::uint32_t old_id) {
    while (next_tag_ < units_.size() && (!units_[next_tag_].tag || units_[next_tag_].owner < old_id)) {
      ++next_tag_;
    }
    if (next_tag_ < units_.size() && units_[next_tag_].owner == old_id) return &units_[next_tag_];
    return nullptr;
  }

  const Document& old_;
  std::string_view text_;
  std::vector<std::uint32_t> begins_, ends_;
  std::vector<std::int64_t> shifts_;  // the text's growth up to and with each edit
  std::vector<Unit> units_;
  // Per unit that replaces elements, in order: the old id after those it
  // replaces, and how far it and those before it move later ids.
  std::vector<std::uint32_t> replaced_ends_;
  std::vector<std::int64_t> moves_;
  std::size_t next_tag_ = 0;
  Document out_;
  std::vector<bool> pointed_;
  std::unordered_map<std::string_view, std::uint32_t> lookup_;
};

std::optional<Document> edited_tree(const Document& old, std::string_view text,
                                    std::span<const TextEdit> edits, Document storage) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  return EditedTree(old, text, std::move(storage)).build(edits);
}

Result<Document> parse_edited(const Document& old, std::string_view text,
                              std::span<const TextEdit> edits, Document storage) {
  return out_of_memory_as_error([&]() -> Result<Document> {
    // Where the edits fit no case the storage is gone: the whole parse
    // gets fresh memory, as it does without storage.
    if (auto built = edited_tree(old, text, edits, std::move(storage))) return std::move(*built);
    return parse(text);
  });
}

Result<void> check_well_formed(std::string_view text) {
  TARNO_TRY_ASSIGN(parser, make_parser(text));
  XML_SetElementHandler(parser.get(), &ignore_start, &ignore_end);
  if (feed(parser.get(), text) != XML_STATUS_OK)
    return located(parser.get(), XML_ErrorString(XML_GetErrorCode(parser.get())));
  return success();
}

}  // namespace tarno::xml
