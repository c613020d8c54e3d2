#include "xml/xml.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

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

constexpr std::size_t kParseSlice = 1 << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Elements are counted ahead so the element vector is allocated once: growth
// by doubling would briefly hold two copies of it.
std::size_t estimate_elements(std::string_view text) {
  std::size_t count = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const void* hit = std::memchr(p, '<', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    p = static_cast<const char*>(hit) + 1;
    if (p < end && *p != '/' && *p != '!' && *p != '?') ++count;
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
    doc_.attrs_.clear();
    doc_.names_.clear();
    doc_.cooked_.clear();
    std::size_t estimate = estimate_elements(text);
    doc_.elements_.reserve(estimate);
    doc_.attrs_.reserve(estimate);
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
    const std::size_t name_size = std::strlen(name);
    const std::uint32_t name_id = intern(begin + 1, name_size);

    doc_.elements_.push_back(Document::Element{
        .begin = begin,
        .end = tag_end,
        .tag_end = tag_end,
        .parent = current_,
        .subtree_end = 0,
        .first_attr = static_cast<std::uint32_t>(doc_.attrs_.size()),
        .name = name_id,
    });
    current_ = static_cast<std::uint32_t>(doc_.elements_.size() - 1);

    // expat hands out unescaped values only, so the raw ranges come from
    // scanning the start tag; expat has already checked its syntax, and
    // gives the attributes in the same (document) order.
    std::size_t pos = begin + 1 + name_size;
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2) {
      while (pos < tag_end && is_space(src[pos])) ++pos;
      const std::size_t name_begin = pos;
      while (pos < tag_end && src[pos] != '=' && !is_space(src[pos])) ++pos;
      const std::size_t attr_name_size = pos - name_begin;
      while (pos < tag_end && (is_space(src[pos]) || src[pos] == '=')) ++pos;
      if (pos >= tag_end) return fail("malformed attribute");
      const char quote = src[pos++];
      const void* close = std::memchr(src.data() + pos, quote, tag_end - pos);
      if (close == nullptr) return fail("malformed attribute");
      const std::size_t value_end = static_cast<const char*>(close) - src.data();
      const std::size_t expat_name_size = std::strlen(a[0]);
      if (expat_name_size != attr_name_size ||
          std::memcmp(a[0], src.data() + name_begin, attr_name_size) != 0) {
        return fail("attribute scan out of step with the parser");
      }
      const std::size_t raw_size = value_end - pos;
      const std::size_t cooked_size = std::strlen(a[1]);
      std::uint32_t cooked = Document::kNone;
      if (cooked_size != raw_size || std::memcmp(a[1], src.data() + pos, raw_size) != 0) {
        cooked = static_cast<std::uint32_t>(doc_.cooked_.size());
        doc_.cooked_.emplace_back(a[1], cooked_size);
      }
      doc_.attrs_.push_back(Document::Attr{
          .name_begin = static_cast<std::uint32_t>(name_begin),
          .name_size = static_cast<std::uint32_t>(attr_name_size),
          .raw = {static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(value_end)},
          .cooked = cooked,
      });
      pos = value_end + 1;
    }
  }

  void finish_element() noexcept {
    if (current_ == Document::kNone) return fail("unbalanced end tag");
    auto& e = doc_.elements_[current_];
    const auto index = XML_GetCurrentByteIndex(parser_);
    const int count = XML_GetCurrentByteCount(parser_);
    // An empty-element tag "<A/>" reports its end with no bytes of its own.
    if (count > 0) {
      if (index < 0 || static_cast<std::size_t>(index) + count > doc_.source_.size()) {
        return fail("end tag outside the text");
      }
      e.end = static_cast<std::uint32_t>(index + count);
    }
    e.subtree_end = static_cast<std::uint32_t>(doc_.elements_.size());
    current_ = e.parent;
  }

  // Open addressing over names_; the table stays at most half full.
  std::uint32_t intern(std::size_t offset, std::size_t size) {
    const std::string_view text = doc_.source_.substr(offset, size);
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i] != Document::kNone; i = (i + 1) & mask) {
      if (doc_.names_[slots_[i]].full == text) return slots_[i];
    }
    const auto id = static_cast<std::uint32_t>(doc_.names_.size());
    const auto colon = text.rfind(':');
    doc_.names_.push_back(
        {text, colon == std::string_view::npos ? text : text.substr(colon + 1)});
    slots_[i] = id;
    if (doc_.names_.size() * 2 > slots_.size()) rehash();
    return id;
  }

  void rehash() {
    std::vector<std::uint32_t> bigger(slots_.size() * 2, Document::kNone);
    const std::size_t mask = bigger.size() - 1;
    for (std::uint32_t id = 0; id < doc_.names_.size(); ++id) {
      std::uint64_t hash = 14695981039346656037ULL;
      for (unsigned char c : doc_.names_[id].full) hash = (hash ^ c) * 1099511628211ULL;
      std::size_t i = hash & mask;
      while (bigger[i] != Document::kNone) i = (i + 1) & mask;
      bigger[i] = id;
    }
    slots_ = std::move(bigger);
  }

  XML_Parser parser_;
  Document& doc_;
  std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(1024, Document::kNone);
  std::uint32_t current_ = Document::kNone;
  std::optional<std::string> error_;
};

std::string_view Document::name(ElementId e) const { return names_[elements_[e].name].full; }

std::string_view Document::local_name(ElementId e) const {
  return names_[elements_[e].name].local;
}

ByteRange Document::range(ElementId e) const { return {elements_[e].begin, elements_[e].end}; }

ByteRange Document::start_tag_range(ElementId e) const {
  return {elements_[e].begin, elements_[e].tag_end};
}

std::optional<ElementId> Document::parent(ElementId e) const {
  if (elements_[e].parent == kNone) return std::nullopt;
  return elements_[e].parent;
}

std::optional<ElementId> Document::first_child(ElementId e) const {
  if (e + 1 < elements_[e].subtree_end) return e + 1;
  return std::nullopt;
}

std::optional<ElementId> Document::next_sibling(ElementId e) const {
  const std::uint32_t p = elements_[e].parent;
  if (p == kNone) return std::nullopt;
  const std::uint32_t next = elements_[e].subtree_end;
  if (next < elements_[p].subtree_end) return next;
  return std::nullopt;
}

std::uint32_t Document::attr_end(ElementId e) const {
  if (e + 1 < elements_.size()) return elements_[e + 1].first_attr;
  return static_cast<std::uint32_t>(attrs_.size());
}

std::size_t Document::attribute_count(ElementId e) const {
  return attr_end(e) - elements_[e].first_attr;
}

Attribute Document::make_attribute(const Attr& a) const {
  std::string_view value = a.cooked == kNone
                               ? source_.substr(a.raw.begin, a.raw.size())
                               : std::string_view(cooked_[a.cooked]);
  return {source_.substr(a.name_begin, a.name_size), value, a.raw};
}

Attribute Document::attribute_at(ElementId e, std::size_t k) const {
  return make_attribute(attrs_[elements_[e].first_attr + k]);
}

std::optional<std::string_view> Document::attribute(ElementId e, std::string_view attr_name) const {
  const std::uint32_t last = attr_end(e);
  for (std::uint32_t i = elements_[e].first_attr; i < last; ++i) {
    const Attr& a = attrs_[i];
    if (a.name_size == attr_name.size() &&
        source_.compare(a.name_begin, a.name_size, attr_name) == 0) {
      return make_attribute(a).value;
    }
  }
  return std::nullopt;
}

std::optional<ByteRange> Document::attribute_range(ElementId e, std::string_view attr_name) const {
  const std::uint32_t last = attr_end(e);
  for (std::uint32_t i = elements_[e].first_attr; i < last; ++i) {
    const Attr& a = attrs_[i];
    if (a.name_size == attr_name.size() &&
        source_.compare(a.name_begin, a.name_size, attr_name) == 0) {
      return a.raw;
    }
  }
  return std::nullopt;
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
// the whole text at once would double the memory of a read.
XML_Status feed(XML_Parser parser, std::string_view text) {
  auto status = XML_STATUS_OK;
  std::size_t at = 0;
  do {
    const std::size_t step = std::min(kParseSlice, text.size() - at);
    const bool last = at + step == text.size();
    status = XML_Parse(parser, text.data() + at, static_cast<int>(step), last ? XML_TRUE : XML_FALSE);
    at += step;
  } while (status == XML_STATUS_OK && at < text.size());
  return status;
}

Error located(XML_Parser parser, std::string_view what) {
  return Error(fmt::format("{} at line {} column {}", what, XML_GetCurrentLineNumber(parser),
                           XML_GetCurrentColumnNumber(parser)));
}

Result<void> parse_unguarded(std::string_view text, Document& doc) {
  TARNO_TRY_ASSIGN(parser, make_parser(text));
  Builder builder(text, parser.get(), doc);
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), &Builder::on_start, &Builder::on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), &Builder::on_doctype);
  const auto status = feed(parser.get(), text);
  if (builder.error()) return located(parser.get(), *builder.error());
  if (status != XML_STATUS_OK)
    return located(parser.get(), XML_ErrorString(XML_GetErrorCode(parser.get())));
  return success();
}

void XMLCALL ignore_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL ignore_end(void*, const XML_Char*) {}

}  // namespace

Result<void> parse_into(std::string_view text, Document& doc) {
  Result<void> parsed = [&]() -> Result<void> {
    try {
      return parse_unguarded(text, doc);
    } catch (const std::bad_alloc&) {
      return Error("out of memory");
    }
  }();
  // A half-built tree must not pass for a document.
  if (!parsed) doc.elements_.clear();
  return parsed;
}

Result<Document> parse(std::string_view text) {
  Document doc;
  TARNO_TRY(parse_into(text, doc));
  return doc;
}

Result<void> check_well_formed(std::string_view text) {
  TARNO_TRY_ASSIGN(parser, make_parser(text));
  XML_SetElementHandler(parser.get(), &ignore_start, &ignore_end);
  if (feed(parser.get(), text) != XML_STATUS_OK)
    return located(parser.get(), XML_ErrorString(XML_GetErrorCode(parser.get())));
  return success();
}

}  // namespace tarno::xml
