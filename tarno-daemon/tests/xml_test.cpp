/*
 * Tests the tarno::xml reader: exact byte ranges of elements, start tags and raw attribute values
 * beside their unescaped forms, name and path lookup, and leaf text. Further tests check that a
 * tree rebuilt from an old tree and a list of TextEdits (edited_tree, parse_edited) equals a fresh
 * parse of the new text, including edits found by edits_between. The helpers edited and with_edits
 * build and apply such edits, always as sorted old-text offsets plus the byte size of what
 * replaces them. Other tests reuse a Document's memory, parse text that a PieceWriter fills in
 * piece by piece as the parser waits, compare error messages, and parse ten million nested levels.
 */
#include "xml/xml.hpp"
#include "xml/text_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures/xml_trees.hpp"

namespace tarno::xml {
namespace {

// Cuts r.size() bytes starting at r.begin out of the parsed text, so a range can be compared with
// the exact bytes it should cover.
std::string_view slice(std::string_view text, ByteRange r) { return text.substr(r.begin, r.size()); }

// Every element's range must start at its '<' and end at its last '>', and
// must equal what a reader finds by hand.
TEST(XmlRanges, ElementRangesCoverExactBytes) {
  // The same document is read with both line ends, so ranges are checked where a line break is one
  // byte and where it is two.
  for (std::string_view eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + std::string(eol) +
                       "<Ableton A=\"1\">" + std::string(eol) + "\t<LiveSet>" +
                       std::string(eol) + "\t\t<Empty Value=\"x\" />" + std::string(eol) +
                       "\t\t<!-- a comment <Fake/> -->" + std::string(eol) +
                       "\t\t<Text>some &amp; text</Text>" + std::string(eol) +
                       "\t\t<Nested><Inner/></Nested >" + std::string(eol) + "\t</LiveSet>" +
                       std::string(eol) + "</Ableton>" + std::string(eol);
    auto doc = parse(text);
    ASSERT_TRUE(doc) << doc.error().message();
    struct Want {
      std::string_view name;
      std::string expected;
    };
    // Expected slices in document order, which is also element id order: Ableton is 0, LiveSet 1,
    // and so on. The comment's <Fake/> is no element, so there are six in all. The +10 is the
    // length of "</Ableton>" and of "</LiveSet>", so each slice ends on its last '>'.
    const std::vector<Want> wants = {
        {"Ableton", text.substr(text.find("<Ableton"), text.rfind("</Ableton>") + 10 -
                                                           text.find("<Ableton"))},
        {"LiveSet", text.substr(text.find("<LiveSet>"), text.find("</LiveSet>") + 10 -
                                                            text.find("<LiveSet>"))},
        {"Empty", "<Empty Value=\"x\" />"},
        {"Text", "<Text>some &amp; text</Text>"},
        {"Nested", "<Nested><Inner/></Nested >"},
        {"Inner", "<Inner/>"},
    };
    ASSERT_EQ(doc->element_count(), wants.size());
    for (ElementId e = 0; e < wants.size(); ++e) {
      SCOPED_TRACE(wants[e].name);
      EXPECT_EQ(doc->name(e), wants[e].name);
      EXPECT_EQ(slice(text, doc->range(e)), wants[e].expected);
    }
    // Element 4 is Nested; its start tag stops at its own '>', before the Inner child.
    EXPECT_EQ(slice(text, doc->start_tag_range(4)), "<Nested>");
  }
}

// Each value form is tried with both quote kinds and two kinds of blank before Value in tag E, and
// once more in single quotes in tag F. Element 1 is therefore E and element 2 is F.
TEST(XmlRanges, AttributeValuesAreUnescapedAndRangesRaw) {
  struct Case {
    std::string_view raw;    // between the quotes, as written
    std::string_view value;  // as the reader sees it
  };
  const Case kCases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a &amp; b", "a & b"},
      {"&lt;tag&gt; &quot;q&quot; &apos;", "<tag> \"q\" '"},
      {"x&#10;y&#x41;", "x\nyA"},
      {"tab\there", "tab here"},          // attribute-value normalisation
      {"line\r\nbreak", "line break"},    // CRLF is one line end, then a blank
      {"caf\xc3\xa9 \xe2\x80\x94", "caf\xc3\xa9 \xe2\x80\x94"},
  };
  // Blanks between attributes that are line ends and tabs send the reader
  // the long way round, like the values that need unescaping.
  for (const auto& c : kCases) {
    for (std::string_view blank : {" ", "\r\n\t "}) {
      for (char quote : {'"', '\''}) {
        SCOPED_TRACE(::testing::Message() << c.raw << " quote " << quote << " blank "
                                        << (blank.size() == 1 ? "space" : "CRLF tab"));
        // The doubled blank after '<E' and the spaces around '=' check that names and values are
        // still located when a tag is not laid out tightly.
        std::string text = "<R>\r\n  <E  Id = ";
        text += quote;
        text += "7";
        text += quote;
        text += blank;
        text += "Value=";
        text += quote;
        text += c.raw;
        text += quote;
        text += " Last='z&amp;'/><F Value='";
        text += c.raw;
        text += "'/></R>";
        auto doc = parse(text);
        ASSERT_TRUE(doc) << doc.error().message();
        const ElementId e = 1;
        EXPECT_EQ(doc->attribute(e, "Value"), std::optional<std::string_view>(c.value));
        EXPECT_EQ(doc->attribute(2, "Value"), std::optional<std::string_view>(c.value));
        const auto range = doc->attribute_range(e, "Value");
        ASSERT_TRUE(range);
        // The range holds the raw bytes as written, so escapes such as &amp; stay in it, while
        // attribute() returns the unescaped form.
        EXPECT_EQ(slice(text, *range), c.raw);
        // The range excludes the quotes: the quote byte sits just before begin and exactly at end.
        EXPECT_EQ(text[range->begin - 1], quote);
        EXPECT_EQ(text[range->end], quote);
        EXPECT_EQ(doc->attribute(e, "value"), std::nullopt);  // names are case-sensitive

        // attributes() yields each name, unescaped value and raw range in the order written, and
        // each must agree with the by-name lookups.
        std::vector<Attribute> all(doc->attributes(e).begin(), doc->attributes(e).end());
        ASSERT_EQ(all.size(), 3u);
        const std::string_view names[] = {"Id", "Value", "Last"};
        const std::string_view values[] = {"7", c.value, "z&"};
        for (std::size_t k = 0; k < all.size(); ++k) {
          EXPECT_EQ(all[k].name, names[k]);
          EXPECT_EQ(all[k].value, values[k]);
          EXPECT_EQ(all[k].value, doc->attribute(e, names[k]));
          EXPECT_EQ(all[k].value_range, doc->attribute_range(e, names[k]));
        }
        // Last's raw range is the 6 bytes 'z&amp;', while its value is the 2 bytes 'z&'.
        EXPECT_EQ(slice(text, all[2].value_range), "z&amp;");
      }
    }
  }
}

// Whether a value needs unescaping is decided per start tag, a block of
// bytes at a time: a reference anywhere in tags of every length is found.
TEST(XmlRanges, ReferencesFoundAtEveryPlaceInTagsOfEveryLength) {
  // pad is the value length without the reference, from 0 to 39. at moves '&amp;' through the
  // value in steps of 3, so it lands at the start, in the middle and, when pad is a multiple of 3,
  // at the very end.
  for (std::size_t pad = 0; pad < 40; ++pad) {
    for (std::size_t at = 0; at <= pad; at += 3) {
      SCOPED_TRACE(::testing::Message() << "pad " << pad << " at " << at);
      const std::string before(at, 'x');
      const std::string after(pad - at, 'y');
      // F carries the same bytes with no reference, so its value must come back unchanged right
      // after a tag that did need unescaping.
      const std::string text = "<R><E v='" + before + "&amp;" + after + "'/><F v='" + before +
                               after + "'/></R>";
      auto doc = parse(text);
      ASSERT_TRUE(doc) << doc.error().message();
      EXPECT_EQ(doc->attribute(1, "v"), before + "&" + after);
      EXPECT_EQ(doc->attribute(2, "v"), before + after);
      EXPECT_EQ(slice(text, *doc->attribute_range(1, "v")), before + "&amp;" + after);
    }
  }
}

// Names are recognised by what came after the previous name last time; a
// name that begins like the one expected is still its own.
TEST(XmlNames, NamesThatBeginAlikeStayApart) {
  // Names that share a beginning (A, AB, ABC, ...) and one prefixed name, x:AB, follow each other,
  // so each name is read right after one it begins like, or one that begins like it.
  const std::vector<std::string> names = {"A", "AB", "A", "ABC", "A", "AB", "ABCDEFGHIJ",
                                          "ABCDEFGHI", "A", "AB", "x:AB", "AB", "A"};
  // What follows the name in the start tag; whether an end tag follows.
  const std::pair<std::string_view, bool> endings[] = {
      {"/>", false}, {" />", false}, {"\t/>", false}, {"\n  q='1'/>", false},
      {">", true},   {"\r\n>", true}};
  std::string text = "<R>";
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The ending index shifts with the round, so across three rounds each name meets three
      // different endings, with and without an end tag. For example, 'A' at i=0 gets '/>', ' />'
      // and '\t/>' in rounds 0, 1 and 2.
      const auto [ending, closed] = endings[(i + round) % std::size(endings)];
      text += "<" + names[i] + std::string(ending);
      if (closed) text += "</" + names[i] + ">";
    }
  }
  text += "</R>";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().message() << "\n" << text;
  // The root plus 13 names in each of 3 rounds gives 40 elements; element e, counting from 1,
  // carries names[(e-1) % 13].
  ASSERT_EQ(doc->element_count(), 1 + 3 * names.size());
  for (ElementId e = 1; e < doc->element_count(); ++e) {
    EXPECT_EQ(doc->name(e), names[(e - 1) % names.size()]) << e;
  }
  // Element 11 is names[10], 'x:AB' in round 0; its local name drops the prefix.
  EXPECT_EQ(doc->local_name(11), "AB");
}

TEST(XmlRanges, ValueHoldingQuotesAndAngleBrackets) {
  // A is single-quoted and holds double quotes and a '>', and B is double-quoted and holds an
  // apostrophe. Neither may end the value or the tag early.
  std::string text = R"(<R><E A='say "hi" > there' B="it's"/></R>)";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->attribute(1, "A"), std::optional<std::string_view>("say \"hi\" > there"));
  EXPECT_EQ(slice(text, *doc->attribute_range(1, "B")), "it's");
  EXPECT_EQ(slice(text, doc->range(1)), R"(<E A='say "hi" > there' B="it's"/>)");
  // A self-closing element has no content, so its start tag is the whole element.
  EXPECT_EQ(doc->start_tag_range(1), doc->range(1));
  EXPECT_EQ(slice(text, doc->start_tag_range(0)), "<R>");
}

// A text of several megabytes is parsed in slices; tags and values that
// straddle a slice boundary must keep exact ranges.
TEST(XmlRanges, ExactAcrossALargeText) {
  // About 5 MB of elements E0..E4 are built. Each Pad has 0 to 96 x's and ends in '&amp;', and
  // every third element has a Leaf child, so tags fall at shifting offsets against any slice
  // boundary.
  std::string text = "<Root>\r\n";
  std::size_t n = 0;
  while (text.size() < 5'000'000) {
    const std::string pad(n % 97, 'x');
    text += "\t<E" + std::to_string(n % 5) + " Id=\"" + std::to_string(n) + "\" Pad='" + pad +
            "&amp;'>";
    if (n % 3 == 0) text += "<Leaf Value=\"" + pad + "\"/>";
    text += "</E" + std::to_string(n % 5) + ">\r\n";
    ++n;
  }
  text += "</Root>";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  std::size_t checked = 0;
  // Element 0, the root, is skipped. Every other element is either a Leaf or an E, and each must
  // begin with '<' followed by its name.
  for (ElementId e = 1; e < doc->element_count(); ++e) {
    const std::string_view name = doc->name(e);
    const std::string_view whole = slice(text, doc->range(e));
    ASSERT_EQ(whole[0], '<') << e;
    ASSERT_EQ(whole.substr(1, name.size()), name) << e;
    if (name == "Leaf") {
      // A Leaf is self-closing and its Value holds no escapes, so the unescaped value equals the
      // raw bytes.
      ASSERT_EQ(whole.substr(whole.size() - 2), "/>") << e;
      ASSERT_EQ(doc->attribute(e, "Value"), slice(text, *doc->attribute_range(e, "Value")));
      continue;
    }
    // An E must end with '</' name '>': name.size()+3 bytes from the end is the '<' of its end
    // tag.
    ASSERT_EQ(whole.substr(whole.size() - name.size() - 3, 2), "</") << e;
    ASSERT_EQ(whole.substr(whole.size() - name.size() - 1), std::string(name).append(">")) << e;
    const std::string_view id = slice(text, *doc->attribute_range(e, "Id"));
    ASSERT_EQ(doc->attribute(e, "Id"), id);
    const std::string_view pad = slice(text, *doc->attribute_range(e, "Pad"));
    ASSERT_EQ(pad.substr(pad.size() - 5), "&amp;");
    // Unescaping turns the 5-byte '&amp;' into one '&', so the value is 4 bytes shorter than the
    // raw range. For example, raw 'xx&amp;' (7 bytes) gives 'xx&' (3 bytes).
    ASSERT_EQ(doc->attribute(e, "Pad")->size(), pad.size() - 4);
    ++checked;
  }
  // checked counts only E elements, and exactly n of them were written by the loop.
  EXPECT_EQ(checked, n);
}

// Ends past 64 KiB from an element's start, and names past the 32,767th
// distinct one, are kept beside the tree: they must read back the same.
TEST(XmlRanges, LongElementsAndManyNamesReadExactly) {
  // A value of 70,000 bytes takes each tag that holds it past 64 KiB from its element's start.
  const std::string long_value(70'000, 'v');
  std::string text = "<Root>";
  // A long start tag with no children, one with children, a short tag whose
  // subtree is long, nested inside another long one.
  text += "<LongTag Value=\"" + long_value + "\"/>";
  text += "<LongOpen A=\"" + long_value + "\"><Kid/></LongOpen>";
  text += "<Outer><Inner>";
  // The 3000 Step tags are 32 to 35 bytes each, which makes Inner and Outer longer than 64 KiB
  // while their own start tags stay short.
  for (int i = 0; i < 3000; ++i) text += "<Step Value=\"" + std::to_string(i) + "\" Pad=\"xxxxxxxx\"/>";
  text += "</Inner><Short Value=\"s\"/></Outer>";
  // The 40,000 distinct names N0..N39999 run past the 32,767th distinct name.
  for (int i = 0; i < 40'000; ++i) text += "<N" + std::to_string(i) + " Id=\"" + std::to_string(i) + "\"/>";
  text += "</Root>";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  // whole(from, to) slices from the first 'from' through the end of the first 'to' after it, which
  // gives the bytes an element's range should cover.
  const auto whole = [&](std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    return text.substr(at, text.find(to, at) + to.size() - at);
  };
  const ElementId long_tag = *doc->child(0, "LongTag");
  EXPECT_EQ(slice(text, doc->range(long_tag)), whole("<LongTag", "/>"));
  EXPECT_EQ(doc->attribute(long_tag, "Value"), long_value);
  const ElementId long_open = *doc->child(0, "LongOpen");
  EXPECT_EQ(slice(text, doc->range(long_open)), whole("<LongOpen", "</LongOpen>"));
  // '<LongOpen A="' is 13 bytes and the closing '">' is 2 more, hence the value length plus 15.
  EXPECT_EQ(slice(text, doc->start_tag_range(long_open)).size(), long_value.size() + 15);
  EXPECT_EQ(slice(text, doc->range(*doc->child(long_open, "Kid"))), "<Kid/>");
  const ElementId outer = *doc->child(0, "Outer");
  EXPECT_EQ(slice(text, doc->range(outer)), whole("<Outer>", "</Outer>"));
  EXPECT_EQ(slice(text, doc->range(*doc->path(outer, "Inner"))), whole("<Inner>", "</Inner>"));
  EXPECT_EQ(doc->attribute(*doc->child(outer, "Short"), "Value"), "s");
  // The root's range is the whole text because the text starts with <Root> and ends with </Root>.
  EXPECT_EQ(slice(text, doc->range(0)), text);
  // The checked names lie on both sides of the 32,767 boundary, along with the first and the last.
  for (int i : {0, 32'000, 32'767, 32'768, 39'999}) {
    const std::string name = "N" + std::to_string(i);
    const auto e = doc->child(0, name);
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(doc->name(*e), name);
    EXPECT_EQ(doc->attribute(*e, "Id"), std::to_string(i));
    EXPECT_EQ(slice(text, doc->range(*e)), "<" + name + " Id=\"" + std::to_string(i) + "\"/>");
  }
}

// A plug-in's state is the text of an element; only an element without
// children has one, and its lines count however far they are indented.
TEST(XmlLookup, TextOfALeafLineByLine) {
  // Elements 1 to 7 are Buffer, Empty, Closed, Spaced, Raw, Parent and Child, in document order.
  const std::string text =
      "<Root><Buffer>\n\t\t0A1B\n\t\t2C \n\t</Buffer><Empty></Empty><Closed Value='x' />"
      "<Spaced >ab</Spaced ><Raw><![CDATA[a<b]]></Raw><Parent>loose<Child/></Parent></Root>";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  std::vector<std::string> texts;
  for (ElementId e = 1; e < doc->element_count(); ++e) texts.emplace_back(doc->text(e));
  // Text is returned raw, keeping indentation and the CDATA markers. Parent holds 'loose' but has
  // a child, so its text is empty, as is that of every self-closing or empty element here.
  EXPECT_EQ(texts, (std::vector<std::string>{"\n\t\t0A1B\n\t\t2C \n\t", "", "", "ab",
                                             "<![CDATA[a<b]]>", "", ""}));
  std::vector<std::string> lines;
  // for_each_line trims the blanks around each line and skips lines left empty, so the indented
  // lines come back bare and '2C ' loses its trailing space.
  for_each_line(doc->text(1), [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, (std::vector<std::string>{"0A1B", "2C"}));
  lines.clear();
  // A CR before LF goes with the line end and inner blanks stay; an empty line and a line of
  // spaces give nothing.
  for_each_line("one two\r\n\n  \nthree", [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, (std::vector<std::string>{"one two", "three"}));
}

TEST(XmlLookup, ChildrenPathsAndSiblings) {
  // Ids in document order: Root 0, DeviceChain 1, Mixer 2, the two Volumes 3 and 5 with their
  // Manuals 4 and 6, a:Prefixed 7 and Last 8.
  std::string text =
      "<Root><DeviceChain><Mixer><Volume><Manual Value='0.5'/></Volume>"
      "<Volume><Manual Value='0.9'/></Volume></Mixer></DeviceChain>"
      "<a:Prefixed x:Value='1' Value='2'/><Last/></Root>";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().message();
  const ElementId root = doc->root();
  const auto manual = doc->path(root, "DeviceChain/Mixer/Volume/Manual");
  ASSERT_TRUE(manual);
  EXPECT_EQ(doc->attribute(*manual, "Value"), std::optional<std::string_view>("0.5"));
  EXPECT_EQ(doc->path(root, "DeviceChain/Missing/Volume"), std::nullopt);
  // An empty path names the starting element itself.
  EXPECT_EQ(doc->path(root, ""), std::optional<ElementId>(root));

  // The first match wins; children iterate in document order.
  const auto mixer = doc->path(root, "DeviceChain/Mixer");
  std::vector<ElementId> volumes;
  for (ElementId c : doc->children(*mixer)) volumes.push_back(c);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(doc->child(*mixer, "Volume"), std::optional<ElementId>(volumes[0]));
  EXPECT_EQ(doc->next_sibling(volumes[0]), std::optional<ElementId>(volumes[1]));
  EXPECT_EQ(doc->next_sibling(volumes[1]), std::nullopt);
  EXPECT_EQ(doc->parent(volumes[1]), mixer);
  EXPECT_EQ(doc->parent(root), std::nullopt);
  EXPECT_EQ(doc->first_child(*manual), std::nullopt);

  // Elements match on their local name; attributes only without a prefix.
  const auto prefixed = doc->child(root, "Prefixed");
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(doc->name(*prefixed), "a:Prefixed");
  // x:Value has a prefix, so the lookup of Value passes over it and finds the unprefixed one,
  // which holds '2'.
  EXPECT_EQ(doc->attribute(*prefixed, "Value"), std::optional<std::string_view>("2"));
  EXPECT_EQ(doc->next_sibling(*prefixed), doc->child(root, "Last"));

  // A subtree is a contiguous index range.
  EXPECT_EQ(doc->subtree_end(root), doc->element_count());
  // subtree_end is one past the last id in the subtree. Mixer's subtree is ids 2 to 6, so it ends
  // at 7, which is a:Prefixed; the root's subtree ends at the element count.
  EXPECT_EQ(doc->subtree_end(*mixer), *prefixed);
}

// A tree built in the memory of an earlier one holds nothing of it: not its
// names, attributes or unescaped values, and nothing after a failed parse.
// ---- trees of edited texts ----------------------------------------------

// The edited text and its edits, from replacements of located stretches.
struct Edited {
  // The old text with every replacement applied.
  std::string text;
  // One TextEdit per replacement, in old-text offsets: begin, end, and the byte size of the bytes
  // put in their place.
  std::vector<TextEdit> edits;
};
// A stretch [begin, end) of the old text and the bytes to put there; begin equal to end is an
// insertion.
struct Replace {
  std::size_t begin;
  std::size_t end;
  std::string with;
};
// Sorts the replacements by begin and copies the old text between them, so replacements must not
// overlap and must lie within the old text; offsets are narrowed to 32 bits. For example, old
// 'abcdef' with {1,3,'Z'} gives 'aZdef' and the edit {1,3,1}.
Edited edited(std::string_view old, std::vector<Replace> replaces) {
  std::sort(replaces.begin(), replaces.end(),
            [](const Replace& a, const Replace& b) { return a.begin < b.begin; });
  Edited out;
  std::size_t at = 0;
  for (const Replace& r : replaces) {
    out.text.append(old.substr(at, r.begin - at));
    out.text += r.with;
    out.edits.push_back({static_cast<std::uint32_t>(r.begin), static_cast<std::uint32_t>(r.end),
                         static_cast<std::uint32_t>(r.with.size())});
    at = r.end;
  }
  out.text.append(old.substr(at));
  return out;
}

// Every record a reader can see, against a parse of the same text, and the
// interned names walks compare.
void expect_same_tree(const Document& got, const Document& want) {
  // tree_difference compares what a reader sees, and the loop adds local names and start-tag
  // ranges element by element.
  ASSERT_EQ(testing::tree_difference(got, want), std::nullopt);
  for (ElementId e = 0; e < want.element_count(); ++e) {
    ASSERT_EQ(got.local_name(e), want.local_name(e)) << e;
    ASSERT_EQ(got.start_tag_range(e), want.start_tag_range(e)) << e;
  }
  // name_marks marks the interned names whose local name is in the given set. Indexing it by each
  // element's name_id checks that ids in the compared tree still point at the right names: for
  // Leaf, every Leaf's id is marked and no other is.
  for (const std::string_view local : {"A", "Events", "New", "Leaf"}) {
    const auto marks = got.name_marks({local});
    for (ElementId e = 0; e < got.element_count(); ++e) {
      ASSERT_EQ(marks[got.name_id(e)] == 1, got.local_name(e) == local) << e;
    }
  }
}

// Two A elements with Leaf children, a self-closing Events, a text run holding an escape, and an
// empty pair give the edit cases something of every kind to cut.
const std::string kEditable =
    "<?xml version=\"1.0\"?>\n<Root>\n\t<A Id=\"1\" Value=\"0.5\" Tag=\"x&amp;y\">\n"
    "\t\t<Leaf Value=\"1\"/>\n\t\t<Leaf Value=\"2\"/>\n\t\t<Events />\n\t\t<Name>text &lt; here</Name>\n"
    "\t</A>\n\t<A Id=\"2\" Value=\"0.25\"><Leaf Value=\"3\"/></A>\n\t<Empty></Empty>\n</Root>\n";

// Returns the offset of the nth occurrence, counting from 0, of what in kEditable; at("</A>", 1),
// for example, is the second A's end tag.
std::size_t at(std::string_view what, std::size_t nth = 0) {
  std::size_t pos = kEditable.find(what);
  while (nth-- > 0) pos = kEditable.find(what, pos + 1);
  return pos;
}
// The bytes of the value of `attr` in the nth start tag holding it.
Replace value(std::string_view attr, std::size_t nth, std::string with) {
  // Finds the nth 'attr="' and steps past it to the first value byte; the value ends at the next
  // double quote. For Value, nth 0 is the first A's 0.5, 1 and 2 are its Leafs, 3 is the second
  // A's 0.25 and 4 is that A's Leaf.
  const std::size_t begin = at(std::string(attr) + "=\"", nth) + attr.size() + 2;
  return {begin, kEditable.find('"', begin), std::move(with)};
}
Replace element(std::string_view start, std::string_view end, std::string with) {
  // Covers from the first 'start' through the first 'end' after it, such as a whole self-closing
  // Leaf or an A with its end tag.
  const std::size_t begin = at(start);
  return {begin, kEditable.find(end, begin) + end.size(), std::move(with)};
}

TEST(XmlEdited, EditsOfValuesAndElementsReadAsAWholeParse) {
  struct Case {
    const char* what;
    std::vector<Replace> replaces;
    bool rebuilt;  // from the old tree, not by a whole parse
  };
  // A 70,000-byte value makes the inserted element longer than 64 KiB.
  const std::string big(70'000, 'b');
  // Value counts start tags in text order, so value("Value", 4, "") empties the Leaf of the second
  // A, and the first case's two edits both fall in the first A's start tag.
  const std::vector<Case> cases = {
      {"a value", {value("Value", 0, "0.75")}, true},
      {"a value gains and loses escapes",
       {value("Tag", 0, "plain"), value("Value", 1, "&lt;1&gt;\t")},
       true},
      {"values in many tags, two in one tag",
       {value("Id", 0, "10"), value("Value", 0, "9"), value("Value", 2, "22"), value("Value", 4, "")},
       true},
      {"an element replaced by two", {element("<Leaf Value=\"1\"", "/>", "<Leaf Value=\"7\"/><New/>")}, true},
      {"an element removed with its line", {{at("\t\t<Leaf Value=\"2\""), at("\t\t<Events"), ""}}, true},
      {"an element added before a sibling", {{at("<Leaf Value=\"2\""), at("<Leaf Value=\"2\""), "<New k='v'/>\n\t\t"}}, true},
      {"elements added at the end of a content", {{at("</Empty>"), at("</Empty>"), "<New><Leaf Value=\"4\"/></New>"}}, true},
      {"a self-closing list expanded", {element("<Events", "/>", "<Events>\n<New/>\n<New/></Events>")}, true},
      {"a whole subtree replaced, beside a value of its sibling",
       {element("<A Id=\"2\"", "</A>", "<A Id=\"3\"><New/><New/><New/></A>"), value("Value", 0, "1")},
       true},
      {"an edit in a text run and one on the element after it",
       {{at("text"), at("text") + 4, "words"}, element("<Leaf Value=\"1\"", "/>", "<New/>")},
       true},
      {"text between siblings and the sibling after",
       {{at("\n\t<Empty>"), at("\n\t<Empty>") + 1, "\n  "}, element("<Empty>", "</Empty>", "<Empty/>")},
       true},
      {"a new element longer than 64 KiB", {{at("<Empty>") + 7, at("<Empty>") + 7, "<New v='" + big + "'/>"}}, true},
      // Edits that cut through elements read those elements again whole.
      {"a renamed element", {{at("<Empty>") + 1, at("<Empty>") + 6, "Full"}, {at("</Empty>") + 2, at("</Empty>") + 7, "Full"}}, true},
      {"an edit across two elements", {{at("<Leaf Value=\"1\"") + 3, at("<Leaf Value=\"2\"") + 3, "af/><Le"}}, true},
      {"an edit from a start tag into the content",
       {{at("<A Id=\"2\"") + 1, at("<Leaf Value=\"3\"") + 2, "B><L"}, {at("</A>", 1) + 2, at("</A>", 1) + 3, "B"}},
       true},
      {"a cut element beside a value inside it", {{at("<Name>") + 2, at("</Name>") + 4, "ame>x</Na"}, value("Value", 1, "3")}, true},
      {"an edit into the root's own tag", {{at("<Root>") + 2, at("\t<A Id=\"1\""), "oot>\n"}}, false},
      {"an insertion before the root", {{at("<Root>"), at("<Root>"), "<!-- c -->"}}, false},
  };
  // Every case edits the same old tree, and each result is compared with a fresh parse of its
  // edited text.
  auto old = parse(kEditable);
  ASSERT_TRUE(old) << old.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Edited e = edited(kEditable, c.replaces);
    auto want = parse(e.text);
    ASSERT_TRUE(want) << want.error().message();
    // edited_tree may refuse and then returns nothing; parse_edited must end up with the whole
    // parse's tree in every case.
    const auto rebuilt = edited_tree(*old, e.text, e.edits);
    EXPECT_EQ(rebuilt.has_value(), c.rebuilt);
    if (rebuilt) expect_same_tree(*rebuilt, *want);
    auto got = parse_edited(*old, e.text, e.edits);
    ASSERT_TRUE(got) << got.error().message();
    expect_same_tree(*got, *want);
  }
}

// Each stretch is broken on its own. The old tree must not be rebuilt, and parse_edited must
// succeed or fail just as a whole parse does, with the same message.
TEST(XmlEdited, AStretchThatIsNotWellFormedFailsAsAWholeParse) {
  const std::vector<std::vector<Replace>> cases = {
      {value("Value", 0, "a<b")},
      {value("Value", 0, "\"Extra=\"1")},  // no blank between attributes
      {value("Value", 0, "1\" Id=\"2")},  // a second Id
      {value("Value", 0, "&nope;")},
      {element("<Leaf Value=\"1\"", "/>", "<New>")},
      {element("<Leaf Value=\"1\"", "/>", "</A><A>")},
      {{at("text"), at("text"), "<"}},
      {{at("</Empty>"), at("</Empty>"), "</_>"}},
      {value("Value", 0, "1\"><New/><Leaf x=\"")},
  };
  auto old = parse(kEditable);
  ASSERT_TRUE(old);
  for (const auto& replaces : cases) {
    const Edited e = edited(kEditable, replaces);
    SCOPED_TRACE(e.text);
    const auto whole = parse(e.text);
    EXPECT_FALSE(edited_tree(*old, e.text, e.edits).has_value());
    auto got = parse_edited(*old, e.text, e.edits);
    // Replacing the first Leaf with '</A><A>' still gives a well-formed text, so only whether the
    // whole parse succeeds is compared, and messages are compared only where it fails.
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(whole));
    if (!whole) {
      EXPECT_EQ(got.error().message(), whole.error().message());
    }
  }
  // Edits that do not describe the text are no tree of it.
  const Edited e = edited(kEditable, {value("Value", 0, "0.75")});
  // The edit claims one byte more than was put in, so it no longer describes the text: edited_tree
  // refuses, while parse_edited still parses the text.
  std::vector<TextEdit> wrong = e.edits;
  wrong[0].size += 1;
  EXPECT_FALSE(edited_tree(*old, e.text, wrong).has_value());
  EXPECT_TRUE(parse_edited(*old, e.text, wrong));
}

// Many random edits of the kinds a merge makes, on a large text whose
// elements and names spill past the tree's short fields.
TEST(XmlEdited, RandomEditsOfALargeTextReadAsAWholeParse) {
  std::string text = "<Root>\n";
  // About 3 MB of T0..T6 elements are built, with V values of growing length, an escape in every
  // fifth, and Leaf and Events children.
  for (int n = 0; text.size() < 3'000'000; ++n) {
    text += "\t<T" + std::to_string(n % 7) + " Id=\"" + std::to_string(n) + "\" V='" +
            std::string(n % 13, 'x') + (n % 5 == 0 ? "&amp;" : "") + "'>";
    if (n % 4 == 0) text += "<Leaf Value=\"" + std::to_string(n) + "\"/>";
    if (n % 9 == 0) text += "<Events/>";
    text += "</T" + std::to_string(n % 7) + ">\n";
  }
  text += "</Root>\n";
  auto old = parse(text);
  ASSERT_TRUE(old);
  // A fixed seed makes the rounds repeat exactly.
  std::mt19937 rng(7);
  // spare carries the previous round's tree, so the next edited_tree call reuses its memory.
  Document spare;
  for (int round = 0; round < 20; ++round) {
    std::vector<Replace> replaces;
    std::size_t last_end = 0;
    const std::size_t wanted = 1 + rng() % 40;
    // Elements are visited forward with random strides so edits spread over the text; each round
    // takes 1 to 40 of them.
    for (ElementId e = 1 + rng() % 50; e < old->element_count() && replaces.size() < wanted;
         e += 1 + rng() % 4000) {
      const ByteRange r = old->range(e);
      // An element starting before last_end lies inside or right against an earlier replacement,
      // so it is skipped; replacements stay sorted and apart.
      if (r.begin < last_end) continue;
      // Case 0 changes a value and adds an escape, 1 removes the element, 2 inserts an element
      // before it, 3 replaces it with one that can pass 64 KiB, and the default adds an element
      // after it.
      switch (rng() % 5) {
        case 0:
          if (const auto v = old->attribute_range(e, old->name(e) == "Leaf" ? "Value" : "Id")) {
            replaces.push_back({v->begin, v->end, std::to_string(rng() % 100000) + "&lt;"});
          }
          break;
        case 1:
          replaces.push_back({r.begin, r.end, ""});
          break;
        case 2:
          replaces.push_back({r.begin, r.begin, "<Added" + std::to_string(rng() % 3) + " a='1'/>\n"});
          break;
        case 3:
          replaces.push_back({r.begin, r.end, "<Big V='" + std::string(rng() % 80'000, 'y') + "'><Leaf/></Big>"});
          break;
        default:
          replaces.push_back({r.end, r.end, "\n<N" + std::to_string(40'000 + rng() % 3) + "/>"});
          break;
      }
      // The +1 keeps at least one untouched byte between stretches, so no two edits meet.
      if (!replaces.empty()) last_end = std::max(last_end, replaces.back().end + 1);
    }
    const Edited e = edited(text, replaces);
    auto want = parse(e.text);
    ASSERT_TRUE(want) << want.error().message();
    // Each round in the memory of the last one's tree.
    auto rebuilt = edited_tree(*old, e.text, e.edits, std::move(spare));
    ASSERT_TRUE(rebuilt.has_value()) << round;
    expect_same_tree(*rebuilt, *want);
    // The rebuilt tree becomes next round's spare, but every round still edits the original text
    // and tree.
    spare = std::move(*rebuilt);
  }
}

// ---- edits between two texts --------------------------------------------

std::string with_edits(std::string_view old, std::string_view now, const std::vector<TextEdit>& edits) {
  std::string out;
  std::size_t at = 0;
  std::int64_t shift = 0;
  for (const TextEdit& e : edits) {
    out.append(old.substr(at, e.begin - at));
    out.append(now.substr(e.begin + shift, e.size));
    shift += std::int64_t{e.size} - (e.end - e.begin);
    at = e.end;
  }
  out.append(old.substr(at));
  return out;
}

TEST(XmlTextDiff, EditsDescribeTheNewTextAndKeepToWhatChanged) {
  // Limits of 1 MiB of changed bytes and 1000 edits, far above what any case here needs.
  const DiffLimits roomy{.max_changed_bytes = 1 << 20, .max_edits = 1000};
  struct Case {
    const char* what;
    std::string old_text, new_text;
    std::vector<TextEdit> want;  // empty: only checked to describe the text
    bool kept = true;            // the tree is built from the old one
  };
  const std::string block = "\t<A>\n\t\t<V Value=\"0\" />\n\t</A>\n";
  std::string many;
  // 200 identical blocks, so a change can match many places.
  for (int n = 0; n < 200; ++n) many += block;
  // Offsets in want are worked by hand. In 'a value', '<R>\n' is 4 bytes and '\t<V Value="' runs
  // to 14, so 120 sits at 15 to 17 and byte 17 is replaced by one byte. In 'a line added', '\t<A
  // />\n' ends at 10, so 7 bytes go in at 11.
  const std::vector<Case> cases = {
      {"equal", "<R>\n</R>\n", "<R>\n</R>\n", {}},
      {"a value", "<R>\n\t<V Value=\"120\" />\n</R>\n", "<R>\n\t<V Value=\"128\" />\n</R>\n", {{17, 18, 1}}},
      {"a line added", "<R>\n\t<A />\n</R>\n", "<R>\n\t<A />\n\t<B />\n</R>\n", {{11, 11, 7}}},
      {"a line removed", "<R>\n\t<A />\n\t<B />\n</R>\n", "<R>\n\t<B />\n</R>\n", {{4, 11, 0}}},
      {"no last newline", "<R><V Value=\"1\"/></R>", "<R><V Value=\"22\"/></R>", {{13, 14, 2}}},
      {"from nothing", "", "<R/>", {{0, 0, 4}}},
      {"to nothing", "<R/>", "", {{0, 4, 0}}},
      {"a block among its copies", "<R>\n" + many + "</R>\n", "<R>\n" + many.substr(0, 40 * block.size()) + "\t<New />\n" + block + many.substr(40 * block.size()) + "</R>\n", {}},
      {"values apart in repeated lines", "<R>\n" + many + "</R>\n",
       [&] {
         // Every seventh Value, starting from the fourth, changes from 0 to 5, giving changes
         // apart from each other in lines that repeat.
         std::string t = "<R>\n" + many + "</R>\n";
         for (std::size_t at = t.find("\"0\""), n = 0; at != std::string::npos; at = t.find("\"0\"", at + 1), ++n) {
           if (n % 7 == 3) t[at + 1] = '5';
         }
         return t;
       }(),
       {}},
      {"every line ending changed", "<R>\n" + many + "</R>\n",
       [&] {
         std::string t;
         // Each LF becomes CR LF.
         for (const char c : "<R>\n" + many + "</R>\n") t += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return t;
       }(),
       {},
       false},  // a byte added after the root: read whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto edits = edits_between(c.old_text, c.new_text, roomy);
    ASSERT_TRUE(edits.has_value());
    // Whatever their exact offsets, the edits must rebuild the new text from the old one.
    EXPECT_EQ(with_edits(c.old_text, c.new_text, *edits), c.new_text);
    // Exact edits are checked only where listed, or where the texts are equal and no edit is
    // allowed.
    if (!c.want.empty() || c.old_text == c.new_text) {
      EXPECT_EQ(*edits, c.want);
    }
    auto old_tree = parse(c.old_text);
    auto want = parse(c.new_text);
    // 'from nothing' and 'to nothing' have an empty side that does not parse, so only their edits
    // are checked.
    if (old_tree && want) {
      // What changed is read again; the rest of the tree is kept.
      EXPECT_EQ(edited_tree(*old_tree, c.new_text, *edits).has_value(), c.kept);
      auto got = parse_edited(*old_tree, c.new_text, *edits);
      ASSERT_TRUE(got);
      expect_same_tree(*got, *want);
    }
  }
  // Past the limits: nothing.
  const std::string a = "<R>\n" + many + "</R>\n";
  std::string b = a;
  // '0' occurs only in the 200 Value="0" values, so b differs from a in 200 single bytes spread
  // over the text.
  std::replace(b.begin(), b.end(), '0', '1');
  // Either tight limit makes edits_between give nothing, while the roomy limits accept the same
  // pair.
  EXPECT_FALSE(edits_between(a, b, {.max_changed_bytes = 100, .max_edits = 1000}));
  EXPECT_FALSE(edits_between(a, b, {.max_changed_bytes = 1 << 20, .max_edits = 10}));
  EXPECT_TRUE(edits_between(a, b, roomy));
}

// Edits found between random versions of a large text of repeated blocks, as
// a variation's saves make them: values changed, blocks copied, removed and
// moved. The tree built from them is the whole parse's.
TEST(XmlTextDiff, RandomVersionsOfALargeTextBuildTheWholeParsesTree) {
  // 3000 Track blocks are built, each with a Name and six alike Params, so blocks look much like
  // one another.
  std::vector<std::string> blocks;
  for (int n = 0; n < 3000; ++n) {
    std::string b = "\t<Track Id=\"" + std::to_string(n) + "\">\n\t\t<Name Value=\"T" + std::to_string(n % 50) + "\" />\n";
    for (int k = 0; k < 6; ++k) b += "\t\t<Param>\n\t\t\t<Manual Value=\"0\" />\n\t\t\t<Target Id=\"0\" />\n\t\t</Param>\n";
    b += "\t</Track>\n";
    blocks.push_back(std::move(b));
  }
  const auto joined = [](const std::vector<std::string>& bs) {
    std::string t = "<Root>\n";
    for (const auto& b : bs) t += b;
    return t + "</Root>\n";
  };
  const std::string old_text = joined(blocks);
  auto old_tree = parse(old_text);
  ASSERT_TRUE(old_tree);
  std::mt19937 rng(11);
  for (int round = 0; round < 25; ++round) {
    std::vector<std::string> bs = blocks;
    // Each round makes 1 to 12 changes, each on a random block k.
    for (int change = 1 + rng() % 12; change-- > 0;) {
      const std::size_t k = rng() % bs.size();
      switch (rng() % 4) {
        case 0: {
          // Looks for Value="0" from a random point in the first half of the block; at+7 is the
          // digit inside the quotes, which is replaced by a number from 0 to 999.
          const auto at = bs[k].find("Value=\"0\"", rng() % bs[k].size() / 2);
          if (at != std::string::npos) bs[k].replace(at + 7, 1, std::to_string(rng() % 1000));
          break;
        }
        case 1:
          // Copies block k to a random place, so a long run of the new text matches two places in
          // the old one.
          bs.insert(bs.begin() + rng() % bs.size(), bs[k]);
          break;
        case 2:
          bs.erase(bs.begin() + k);
          break;
        default: {
          std::string moved = bs[k];
          bs.erase(bs.begin() + k);
          bs.insert(bs.begin() + rng() % bs.size(), std::move(moved));
          break;
        }
      }
    }
    const std::string new_text = joined(bs);
    // The limits scale with the text: at most an eighth of its bytes may change, in up to 20,000
    // edits.
    const auto edits = edits_between(old_text, new_text, {.max_changed_bytes = new_text.size() / 8, .max_edits = 20'000});
    ASSERT_TRUE(edits.has_value()) << round;
    ASSERT_EQ(with_edits(old_text, new_text, *edits), new_text) << round;
    auto want = parse(new_text);
    ASSERT_TRUE(want);
    // Every round must be rebuilt from the old tree, not parsed whole.
    const auto rebuilt = edited_tree(*old_tree, new_text, *edits);
    ASSERT_TRUE(rebuilt.has_value()) << round;
    expect_same_tree(*rebuilt, *want);
  }
}

TEST(XmlReuse, ParseIntoAnEarlierTreeGivesTheSameTree) {
  // big has nested elements and an escaped value, while small has one element, so anything left
  // over from big would show.
  const std::string big = "<Root><A x='1&amp;2'><B y='3'/></A><C/></Root>";
  const std::string small = "<Other z='&lt;'/>";
  Document doc;
  ASSERT_TRUE(parse_into(big, doc));
  ASSERT_TRUE(parse_into(small, doc));
  auto fresh = parse(small);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(doc.element_count(), fresh->element_count());
  EXPECT_EQ(doc.name(doc.root()), "Other");
  ASSERT_EQ(std::distance(doc.attributes(doc.root()).begin(), doc.attributes(doc.root()).end()),
            1);
  EXPECT_EQ(doc.attribute(doc.root(), "z"), std::optional<std::string_view>("<"));
  // Nothing of big remains: there is no x attribute and no B child.
  EXPECT_EQ(doc.attribute(doc.root(), "x"), std::nullopt);
  EXPECT_EQ(doc.child(doc.root(), "B"), std::nullopt);

  // A failed parse leaves the document empty, and the same document can then parse again.
  EXPECT_FALSE(parse_into("<Root><Open></Root>", doc));
  EXPECT_EQ(doc.element_count(), 0u);
  ASSERT_TRUE(parse_into(big, doc));
  EXPECT_EQ(doc.attribute(*doc.path(doc.root(), "A"), "x"), std::optional<std::string_view>("1&2"));
  // Ranges after reuse match a fresh parse; element 2 of big is B.
  EXPECT_EQ(doc.range(*doc.path(doc.root(), "A/B")), parse(big)->range(2));
}

TEST(XmlErrors, RefusesDocumentTypeDeclarations) {
  // Each form of DOCTYPE is refused: a bare one, one declaring an entity, one whose entities are
  // built from other entities, and one naming an external file.
  const std::string_view kCases[] = {
      "<!DOCTYPE a><a/>",
      "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
      "\"&lol;&lol;&lol;&lol;\">]><lolz a=\"&lol2;\"/>",
      "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
  };
  for (std::string_view text : kCases) {
    SCOPED_TRACE(text);
    auto doc = parse(text);
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().message().find("document type declarations are not accepted"),
              std::string::npos)
        << doc.error().message();
  }
}

TEST(XmlErrors, ReportsSyntaxErrorsWithPosition) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Columns count from 0: the empty text reports column 0, '<a/><b/>' reports the extra element at
  // column 4, and the byte 0xff sits at column 6.
  const Case kCases[] = {
      {"", "no element found at line 1 column 0"},
      {"<a>\n<b></a>", "mismatched tag at line 2 column 5"},
      {"<a x='1' x='2'/>", "duplicate attribute at line 1 column 9"},
      {"<a>&undefined;</a>", "undefined entity at line 1 column 3"},
      {"<a/><b/>", "junk after document element at line 1 column 4"},
      {"<a b=\"\xff\"/>", "not well-formed (invalid token) at line 1 column 6"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto doc = parse(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), c.message);
  }
}

// Writes a text into memory that never moves, a piece at a time whenever
// the parser waits for more, as a decoder on another thread would. Memory
// not yet written holds a byte no text may hold, so a parser that reads
// ahead of the writer fails.
class PieceWriter {
 public:
  // Fills one byte more than the text with 0xff. memory_ never resizes, so data() keeps the same
  // address for the whole parse.
  PieceWriter(std::string_view text, std::size_t piece)
      : text_(text), piece_(piece), memory_(text.size() + 1, '\xff') {}
  const char* data() const { return memory_.data(); }
  // Copies whole pieces until at least want bytes, or all of the text, are written, so it can run
  // past want by up to a piece less one byte. It returns the count written and whether the text is
  // complete; with piece 4093 and want 5000, it writes 8186.
  Growing wait(std::size_t want) {
    while (written_ < want && written_ < text_.size()) {
      const std::size_t n = std::min(piece_, text_.size() - written_);
      std::memcpy(memory_.data() + written_, text_.data() + written_, n);
      written_ += n;
    }
    return {written_, written_ == text_.size()};
  }

 private:
  std::string_view text_;
  std::size_t piece_;
  std::string memory_;
  std::size_t written_ = 0;
};

// Pieces smaller and larger than a parse slice (256 KiB), and all at once.
constexpr std::size_t kPieces[] = {1, 4093, 262'144, 262'145, 1 << 20, SIZE_MAX};

// The length of Huge's value after unescaping: kHugeValue - 1 h's plus one '&'.
constexpr std::size_t kHugeValue = 1'300'000;

// A set-like text of a few parse slices: escaped values, CR LF, an element
// longer than 64 KiB, an attribute longer than several slices and more
// names than the tree keeps inline; the long tag's other values hold its
// closing character and the other quote.
std::string growing_sample() {
  std::string text = "<?xml version=\"1.0\"?>\r\n<Root>\r\n";
  text += "<Long Value=\"" + std::string(70'000, 'v') + "\"><Kid/></Long>";
  // 33,000 distinct names, N0..N32999.
  for (int i = 0; i < 33'000; ++i) text += "<N" + std::to_string(i) + "/>";
  // Before and After hold '>' and the other quote. Value's raw bytes are kHugeValue + 4, about
  // five slices.
  text += "<Huge Before='a>\"b' Value=\"" + std::string(kHugeValue - 1, 'h') + "&amp;\" After='x\">y'/>";
  // E lines fill the text to 2.8 MB, about eleven slices.
  for (std::size_t n = 0; text.size() < 2'800'000; ++n) {
    text += "\t<E" + std::to_string(n % 5) + " Id=\"" + std::to_string(n) + "\" Pad='" +
            std::string(n % 97, 'x') + "&amp;'><Leaf Value=\"\xc3\xa9\"/></E" +
            std::to_string(n % 5) + ">\r\n";
  }
  return text + "</Root>";
}

TEST(XmlGrowing, SameTreeAsTheWholeTextWhateverThePiecesOrExpectedSize) {
  const std::string text = growing_sample();
  auto whole = parse(text);
  ASSERT_TRUE(whole) << whole.error().message();
  const auto huge = whole->attribute(*whole->child(0, "Huge"), "Value");
  ASSERT_TRUE(huge);
  EXPECT_EQ(*huge, std::string(kHugeValue - 1, 'h') + "&");
  EXPECT_EQ(whole->attribute(*whole->child(0, "Huge"), "After"), "x\">y");
  for (const std::size_t piece : kPieces) {
    // The expected size only sizes the tree: honest, unknown, too small, too large.
    for (const std::size_t expected :
         {text.size(), std::size_t{0}, std::size_t{1000}, text.size() * 10}) {
      SCOPED_TRACE(::testing::Message() << "piece " << piece << " expected " << expected);
      PieceWriter writer(text, piece);
      Document doc;
      auto parsed = parse_growing_into(
          writer.data(), expected, [&](std::size_t want) { return writer.wait(want); }, doc);
      ASSERT_TRUE(parsed) << parsed.error().message();
      EXPECT_EQ(doc.source().data(), writer.data());
      EXPECT_EQ(testing::tree_difference(doc, *whole), std::nullopt);
    }
  }
}

TEST(XmlGrowing, SameErrorsAsTheWholeText) {
  const std::string good = growing_sample();
  const std::size_t edge = 262'144;  // where the second parse slice starts
  std::string at_edge = good;
  // Four '<' from edge-2 to edge+1 straddle the start of the second slice.
  at_edge.replace(edge - 2, 4, "<<<<");
  std::string late = good;
  // The stray end tag goes near the end of the text, so the failure comes only after many slices.
  late.insert(late.size() - 20, "</Wrong>");
  struct Case {
    std::string name;
    std::string text;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"mismatched early", "<a>\n<b></a>"},
      {"duplicate attribute", "<a x='1' x='2'/>"},
      {"undefined entity", "<a>&undefined;</a>"},
      {"bad byte", "<a b=\"\xff\"/>"},
      {"document type", "<!DOCTYPE a><a/>"},
      {"at a slice edge", at_edge},
      {"mismatched late", late},
      {"cut before the last end tag", good.substr(0, good.size() - 7)},
      {"junk after the root", good + "<More/>"},
  };
  for (const auto& c : kCases) {
    auto whole = parse(c.text);
    ASSERT_FALSE(whole) << c.name;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, SIZE_MAX}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", piece " << piece);
      PieceWriter writer(c.text, piece);
      Document doc;
      auto parsed = parse_growing_into(
          writer.data(), c.text.size(), [&](std::size_t want) { return writer.wait(want); }, doc);
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message(), whole.error().message());
      // A failed growing parse leaves doc empty, as parse_into does.
      EXPECT_EQ(doc.element_count(), 0u);
    }
  }
}

// Building, walking and dropping a very deep tree must not use the C stack
// per level.
TEST(XmlDepth, TenMillionLevelsDoNotCrash) {
  constexpr std::size_t kDepth = 10'000'000;
  std::string text;
  // Each level is '<a>' plus '</a>', 7 bytes in all; the extra 16 covers the 10-byte leaf.
  text.reserve(kDepth * 7 + 16);
  for (std::size_t i = 0; i < kDepth; ++i) text += "<a>";
  text += "<b v='1'/>";
  for (std::size_t i = 0; i < kDepth; ++i) text += "</a>";
  {
    // The scope ends by dropping the tree, so its teardown is part of the test as well.
    auto doc = parse(text);
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_EQ(doc->element_count(), kDepth + 1);
    // The a's are ids 0 to kDepth-1 in nesting order, so the leaf b is id kDepth.
    const ElementId leaf = kDepth;
    EXPECT_EQ(doc->name(leaf), "b");
    EXPECT_EQ(doc->subtree_end(0), kDepth + 1);
    EXPECT_EQ(doc->range(0).end, text.size());
    EXPECT_EQ(doc->parent(leaf), std::optional<ElementId>(kDepth - 1));
    std::size_t up = 0;
    // Walking up from the leaf visits all kDepth a's plus the leaf itself.
    for (std::optional<ElementId> e = leaf; e; e = doc->parent(*e)) ++up;
    EXPECT_EQ(up, kDepth + 1);
  }
}

}  // namespace
}  // namespace tarno::xml
