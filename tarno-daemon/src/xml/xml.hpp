#pragma once
// A compact, read-only XML element tree over expat. Elements live in one
// vector in document order, so a subtree is a contiguous index range and every
// walk is a loop, never a recursion. Each element and attribute value keeps
// its exact byte range in the source text, for readers and for splicing.
// A Document refers into the text it was parsed from: keep that text alive.
// Immutable after parse; safe to read from any number of threads. A default
// Document holds no tree: it is storage for parse_into.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/page_advice.hpp"

namespace tarno::xml {

using ElementId = std::uint32_t;

// [begin, end) byte offsets into the source text.
struct ByteRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint32_t size() const { return end - begin; }
  bool operator==(const ByteRange&) const = default;
};

// One attribute as a view: the value is unescaped (entities resolved,
// whitespace normalised); value_range covers the raw bytes between the quotes.
struct Attribute {
  std::string_view name;
  std::string_view value;
  ByteRange value_range;
};

// How much there is of a text that another thread is still writing.
struct Growing {
  std::size_t size = 0;   // bytes from the text's start
  bool complete = false;  // no more will come
};
// Blocks until the text holds at least `want` bytes or is complete.
using WaitForText = std::function<Growing(std::size_t want)>;

class Document;

// One stretch of a text replaced: bytes [begin, end) of the old text became
// `size` bytes of the new one.
struct TextEdit {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint32_t size = 0;
  bool operator==(const TextEdit&) const = default;
};

// Iterates the child elements of one element in document order.
class ChildRange {
 public:
  class iterator {
   public:
    using value_type = ElementId;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Document* doc, std::optional<ElementId> at) : doc_(doc), at_(at) {}
    ElementId operator*() const { return *at_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const Document* doc_ = nullptr;
    std::optional<ElementId> at_;
  };
  ChildRange(const Document* doc, std::optional<ElementId> first) : doc_(doc), first_(first) {}
  iterator begin() const { return {doc_, first_}; }
  iterator end() const { return {doc_, std::nullopt}; }

 private:
  const Document* doc_;
  std::optional<ElementId> first_;
};

// Iterates the attributes of one element in document order, reading them from
// its start tag as it goes.
class AttributeRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Attribute;
    using difference_type = std::ptrdiff_t;
    using reference = const Attribute&;
    using pointer = const Attribute*;
    // The end of any range.
    iterator() = default;
    iterator(const Document* doc, ElementId e, std::uint32_t pos);
    const Attribute& operator*() const { return current_; }
    const Attribute* operator->() const { return &current_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const {
      return done_ == other.done_ && (done_ || pos_ == other.pos_);
    }

   private:
    void read();
    const Document* doc_ = nullptr;
    ElementId element_ = 0;
    std::uint32_t pos_ = 0;  // where the next attribute's scan starts
    std::uint32_t index_ = 0;
    Attribute current_;
    bool done_ = true;
  };
  AttributeRange(const Document* doc, ElementId e, std::uint32_t pos)
      : doc_(doc), element_(e), pos_(pos) {}
  iterator begin() const { return {doc_, element_, pos_}; }
  iterator end() const { return {}; }

 private:
  const Document* doc_;
  ElementId element_;
  std::uint32_t pos_;
};

class Document {
 public:
  // The root element; a parsed document always has one.
  ElementId root() const { return 0; }
  std::size_t element_count() const { return elements_.size(); }
  std::string_view source() const { return source_; }

  // The element's name as written (with any prefix).
  std::string_view name(ElementId e) const { return names_[name_index(e)].full; }
  // The name after any "prefix:".
  std::string_view local_name(ElementId e) const { return names_[name_index(e)].local; }
  // From its '<' to the end of its closing tag or "/>".
  ByteRange range(ElementId e) const { return {elements_[e].begin, end_of(e)}; }
  // The start tag alone ("<A x='1'>" or "<A/>").
  ByteRange start_tag_range(ElementId e) const;

  std::optional<ElementId> parent(ElementId e) const {
    if (elements_[e].parent == kNone) return std::nullopt;
    return elements_[e].parent;
  }
  std::optional<ElementId> first_child(ElementId e) const {
    if (e + 1 < elements_[e].subtree_end) return e + 1;
    return std::nullopt;
  }
  std::optional<ElementId> next_sibling(ElementId e) const {
    const std::uint32_t p = elements_[e].parent;
    if (p == kNone) return std::nullopt;
    const std::uint32_t next = elements_[e].subtree_end;
    if (next < elements_[p].subtree_end) return next;
    return std::nullopt;
  }
  ChildRange children(ElementId e) const { return {this, first_child(e)}; }
  // One past the last element of e's subtree: the subtree of e is the index
  // range [e, subtree_end(e)) in document order.
  ElementId subtree_end(ElementId e) const { return elements_[e].subtree_end; }

  // Names are interned: a walk that tests every element's name compares
  // ids, looked up once per document, instead of text.
  std::uint32_t name_id(ElementId e) const { return name_index(e); }
  // For every name id: 1 + the index in `locals` of its local name, or 0.
  std::vector<std::uint8_t> name_marks(std::initializer_list<std::string_view> locals) const;
  // For every name id, what `of` makes of the name as written and its
  // local name.
  template <class Of>
  auto per_name(Of of) const {
    std::vector<decltype(of(std::string_view(), std::string_view()))> out;
    out.reserve(names_.size());
    for (const Name& n : names_) out.push_back(of(n.full, n.local));
    return out;
  }

  // The attributes of e in document order.
  AttributeRange attributes(ElementId e) const;
  // The value of the attribute of e with exactly this name.
  std::optional<std::string_view> attribute(ElementId e, std::string_view name) const;
  std::optional<ByteRange> attribute_range(ElementId e, std::string_view name) const;

  // The text of an element without child elements, as written (entities
  // and CDATA markup kept): a plug-in's state, say. Empty for one with
  // children, one that closes itself, or one with nothing inside.
  std::string_view text(ElementId e) const;

  // The first child element of e whose local name is `name`.
  std::optional<ElementId> child(ElementId e, std::string_view name) const;
  // A chain of child lookups, "DeviceChain/Mixer/Volume/Manual"; none when a
  // step finds nothing. An empty path gives e itself.
  std::optional<ElementId> path(ElementId e, std::string_view path) const;

 private:
  friend class Builder;
  friend class AttributeRange;
  friend Result<void> parse_into(std::string_view text, Document& doc);
  friend class EditedTree;
  friend Result<void> parse_growing_into(const char* data, std::size_t expected_size,
                                         const WaitForText& wait, Document& doc);
  // Attributes have no records: they are read from the start tag when asked
  // for, which expat has already checked. Only values whose unescaped form
  // differs from their bytes are kept, in a side table.
  // Sixteen bytes: a set has an element every 30 to 50 bytes of text, so
  // the tree's size is mostly this record's. The rare element longer than
  // 64 KiB keeps its end in a side table, as does a name past the first
  // 32,767 distinct ones (only a hostile text has that many).
  struct Element {
    std::uint32_t begin;        // offset of '<'
    std::uint32_t parent;       // kNone for the root
    std::uint32_t subtree_end;
    std::uint16_t size;         // end - begin, or kLong: the end is in long_ends_
    std::uint16_t name : 15;    // index into names_, or kLongName: it is in long_names_
    std::uint16_t unescaped : 1;  // some attribute value is in unescaped_
  };
  static_assert(sizeof(Element) == 16);
  static constexpr std::uint16_t kLong = UINT16_MAX;
  static constexpr std::uint16_t kLongName = 0x7FFF;
  // What does not fit an Element, by element; sorted by element.
  struct Spill {
    std::uint32_t element;
    std::uint32_t value;
  };
  // Element names are interned: walks compare names without touching the
  // (large, cold) source text.
  struct Name {
    std::string_view full;
    std::string_view local;
  };
  // The k-th attribute of an element, unescaped: its text is
  // unescaped_text_[offset, offset + size). Sorted by element, then index.
  struct Unescaped {
    std::uint32_t element;
    std::uint32_t index;
    std::uint32_t offset;
    std::uint32_t size;
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // Offset just past the element's name, where its attributes start.
  std::uint32_t attributes_begin(ElementId e) const;
  // One past the closing '>'.
  std::uint32_t end_of(ElementId e) const {
    const Element& el = elements_[e];
    return el.size != kLong ? el.begin + el.size : spilled(long_ends_, e);
  }
  std::uint32_t name_index(ElementId e) const {
    const std::uint32_t n = elements_[e].name;
    return n != kLongName ? n : spilled(long_names_, e);
  }
  static std::uint32_t spilled(const std::vector<Spill>& table, ElementId e);
  std::string_view value(ElementId e, std::uint32_t index, ByteRange raw) const;

  std::string_view source_;
  std::vector<Element, platform::LargeArrayAllocator<Element>> elements_;
  std::vector<Spill> long_ends_;
  std::vector<Spill> long_names_;
  std::vector<Name> names_;
  std::vector<Unescaped> unescaped_;
  std::string unescaped_text_;
};

// Calls visit(line) for each line of text that holds more than XML
// whitespace, without the whitespace around it: what a text holds however
// far its lines are indented.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!line.empty() && space(line.front())) line.remove_prefix(1);
    while (!line.empty() && space(line.back())) line.remove_suffix(1);
    if (!line.empty()) visit(line);
  }
}

// Parses text (UTF-8) into a tree. Fails with expat's description and the
// line and column; a document type declaration is refused. The text must
// outlive the Document.
Result<Document> parse(std::string_view text);
// The same into `doc`, reusing the memory of its arrays from an earlier
// parse; doc holds a tree only when this succeeds.
Result<void> parse_into(std::string_view text, Document& doc);

// The tree of `text`, which is the source of `old` with `edits` made (in
// order, apart or touching), built from `old`'s tree: only the stretches
// the edits touch go through expat, the run of content between two
// siblings where an edit replaces, removes or adds elements, or the start
// tag whose attribute values it changes; the rest keeps its records with
// their offsets moved. Nothing where an edit sits otherwise, where the
// edits do not describe `text`, or where a stretch is not well-formed.
// `old` and its source are read during the call only. The new tree reuses
// the memory of `storage`, a tree no longer needed (as parse_into does).
std::optional<Document> edited_tree(const Document& old, std::string_view text,
                                    std::span<const TextEdit> edits, Document storage = {});
// edited_tree, or else a parse of the whole text: the same tree parse
// gives, and the same error.
Result<Document> parse_edited(const Document& old, std::string_view text,
                              std::span<const TextEdit> edits, Document storage = {});
// parse_into for a text at `data` that is still being written: each slice
// is parsed once a byte after it is there or the text is complete, so the
// tree and every error are those parse_into gives for the complete text.
// Bytes once there must neither change nor move. `expected_size` (the text's
// likely final size) sizes the tree's arrays up front.
Result<void> parse_growing_into(const char* data, std::size_t expected_size,
                                const WaitForText& wait, Document& doc);

// expat alone with empty element handlers, fed as parse feeds it, building
// nothing: the floor that parse's cost is measured against. Fails as parse
// does on text that is not well-formed.
Result<void> check_well_formed(std::string_view text);

}  // namespace tarno::xml
