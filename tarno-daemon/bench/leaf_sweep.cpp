// Every leaf value of a set changed one at a time, and whether the commit
// message tells it: each attribute (Value and the others) and each text of
// the song (the LiveSet beside its tracks, with the main and cue tracks), of
// one track of each kind, of one clip of each kind (MIDI and audio, in the
// arrangement and in a slot) and of one device of each type, on every set of
// the corpus. A leaf is changed as Live would write another value there: a
// switch flipped, a number moved, a text or a byte of a state changed. Ids
// and Uuids are not values but identities (another Id is another thing) and
// are not changed.
//
// Each leaf is printed with the word of the rule of Live's own writing
// (parsers::live_writing) for the nearest element that has one, and what the
// message says. Leaves where the two disagree are the sweep's faults: a line
// told for what the rule calls Live's own writing or unheard ("false line"),
// or no line for a value the rule calls the musician's ("untold"). An untold
// leaf is either an edit lost or a value the rule should name: read it and
// decide by what it is. The summary counts leaves by the rule's word, and
// lists each name with its faults.
//
// Usage: leaf_sweep [--only TEXT] [--scope TEXT] [--max-mb MB] [--daemon]
//                   [--all] [--faults] [CORPUS_DIR]
//   --scope: only scopes whose label holds TEXT ("song", "track", "clip",
//            "device Eq8"); --all: every occurrence of a leaf's path in a
//            scope, not only the first; --faults: print only the faults.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "fixtures/message_paths.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "parsers/live_writing.hpp"
#include "xml/xml.hpp"

namespace {

using namespace tarno;
namespace reader = parsers::ableton;
namespace live_writing = parsers::live_writing;
using xml::ElementId;
using Maybe = std::optional<ElementId>;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string only;
  std::string scope;
  double max_mb = 5;
  bool daemon = false;
  bool all = false;
  bool faults_only = false;
  std::filesystem::path corpus;
};

// What is swept together: its label and its top element.
struct Scope {
  std::string label;
  ElementId top;
};

struct Leaf {
  ElementId element;
  std::string attribute;  // empty: the element's text
  std::string shape;      // local names from the scope's top, "@attribute" or "#text"
};

bool is_device(const xml::Document& doc, ElementId e) {
  const Maybe up = doc.parent(e);
  return up && doc.local_name(*up) == "Devices" && doc.attribute(e, "Id");
}

std::vector<Scope> scopes_of(const xml::Document& doc, ElementId live_set) {
  std::vector<Scope> out{{"song", live_set}};
  std::set<std::string> seen;
  const auto first = [&](const std::string& label, ElementId e) {
    if (seen.insert(label).second) out.push_back({label, e});
  };
  const Maybe tracks = doc.child(live_set, "Tracks");
  if (tracks) {
    for (ElementId track : doc.children(*tracks)) first("track " + std::string(doc.local_name(track)), track);
  }
  const ElementId end = doc.subtree_end(live_set);
  for (ElementId e = live_set; e < end; ++e) {
    // A track's own clips: a groove's is no clip that plays.
    if (parsers::clip_identity::is_clip_element(doc, e) && tracks && e < doc.subtree_end(*tracks) && e > *tracks) {
      bool in_slot = false;
      for (Maybe up = doc.parent(e); up && !in_slot; up = doc.parent(*up)) in_slot = doc.local_name(*up) == "ClipSlot";
      first(fmt::format("clip {} ({})", doc.local_name(e), in_slot ? "slot" : "arrangement"), e);
    } else if (is_device(doc, e)) {
      first("device " + std::string(doc.local_name(e)), e);
    }
  }
  return out;
}

std::string shape_of(const xml::Document& doc, ElementId top, ElementId e) {
  std::vector<std::string_view> names;
  for (Maybe at = e; at && *at != top; at = doc.parent(*at)) names.push_back(doc.local_name(*at));
  std::string out(doc.local_name(top));
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out += '/';
    out += *it;
  }
  return out;
}

std::vector<Leaf> leaves_of(const xml::Document& doc, const Scope& scope, bool all) {
  const Maybe tracks = doc.local_name(scope.top) == "LiveSet" ? doc.child(scope.top, "Tracks") : std::nullopt;
  const bool clip_scope = parsers::clip_identity::is_clip_element(doc, scope.top);
  std::vector<Leaf> out;
  std::set<std::string> shapes;
  const ElementId end = doc.subtree_end(scope.top);
  for (ElementId e = scope.top; e < end;) {
    // What has a scope of its own: tracks, devices, clips.
    if (e != scope.top && (e == tracks || is_device(doc, e) ||
                           (!clip_scope && parsers::clip_identity::is_clip_element(doc, e)))) {
      e = doc.subtree_end(e);
      continue;
    }
    const std::string shape = shape_of(doc, scope.top, e);
    for (const xml::Attribute& a : doc.attributes(e)) {
      if (a.name == "Id" || a.name == "Uuid") continue;
      std::string key = shape + "@" + std::string(a.name);
      if (all || shapes.insert(key).second) out.push_back({e, std::string(a.name), std::move(key)});
    }
    if (doc.subtree_end(e) == e + 1) {
      bool text = false;
      xml::for_each_line(doc.text(e), [&](std::string_view) { text = true; });
      std::string key = shape + "#text";
      if (text && (all || shapes.insert(key).second)) out.push_back({e, {}, std::move(key)});
    }
    ++e;
  }
  return out;
}

// Another value where Live writes one: a switch flipped, a number moved by
// more than any rounding, a text or a state's first byte changed.
std::string changed(std::string_view value) {
  if (value == "true") return "false";
  if (value == "false") return "true";
  if (const auto number = reader::read_number(value); number && std::isfinite(*number)) {
    const bool whole = value.find_first_of(".eE") == std::string_view::npos;
    if (whole) return std::to_string(static_cast<long long>(*number) + 1);
    const double v = *number;
    const double moved = std::fabs(v) < 1 ? (v + 0.25 <= 1 ? v + 0.25 : v - 0.25) : v * 1.25 + 1;
    return fmt::format("{}", moved);
  }
  return std::string(value) + "x";
}

// The first character of a state's text, another of its kind.
std::optional<std::pair<std::size_t, char>> changed_text(std::string_view source, std::string_view text) {
  const std::size_t at = text.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  const char c = text[at];
  const char other = c == '0' ? '1' : (std::isxdigit(static_cast<unsigned char>(c)) ? '0' : 'x');
  return std::pair(static_cast<std::size_t>(text.data() + at - source.data()), other);
}

// The rule's word for a leaf: that of the outermost element on its way
// down from the scope's top that is not heard, or of its attribute. A
// FileRef's parts go by what the file is (live_writing::append_file_identity).
std::string rule_word(const xml::Document& doc, const live_writing::Names& rule, ElementId top, const Leaf& leaf) {
  std::vector<ElementId> chain;
  for (Maybe at = leaf.element; at; at = doc.parent(*at)) {
    chain.push_back(*at);
    if (*at == top) break;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (*it == top) continue;
    if (const live_writing::What what = rule.what(*it); what != live_writing::What::Heard)
      return std::string(live_writing::describe(what)) + " (" + std::string(doc.local_name(*it)) + ")";
    if (doc.local_name(*it) == "FileRef") return "file";
  }
  if (const live_writing::What what = live_writing::attribute_what(leaf.attribute);
      !leaf.attribute.empty() && what != live_writing::What::Heard)
    return std::string(live_writing::describe(what)) + " (@" + leaf.attribute + ")";
  return "heard";
}

// A track's name and colour have lines of their own: the musician reads
// those, though nothing heard changes.
bool named_line(const std::vector<std::string>& items) {
  return std::all_of(items.begin(), items.end(), [](const std::string& item) {
    return item.starts_with("~ Track renamed: ") || item.starts_with("~ Track color changed: ");
  });
}

struct Row {
  std::string set;
  std::string scope;
  std::string shape;
  std::string word;
  bool told = false;
  bool named = false;  // told by a line of its own (named_line)
};

struct Sweep {
  std::vector<Row> rows;
  int unreadable = 0;
};

void sweep_set(const std::filesystem::path& file, const Options& options, Sweep& sweep) {
  const std::string bytes = tarno::testing::read_file(file);
  auto decoded = reader::decompress_als(bytes);
  if (!decoded) return;
  const std::string xml(decoded->view());
  if (options.max_mb > 0 && static_cast<double>(xml.size()) > options.max_mb * 1024 * 1024) return;
  auto doc = xml::parse(xml);
  if (!doc) return;
  const Maybe live_set = doc->child(doc->root(), "LiveSet");
  if (!live_set) return;
  std::unique_ptr<tarno::testing::LibraryPath> library;
  std::unique_ptr<tarno::testing::DaemonPath> daemon;
  if (options.daemon) {
    daemon = std::make_unique<tarno::testing::DaemonPath>(xml);
  } else {
    library = std::make_unique<tarno::testing::LibraryPath>(xml);
    if (!library->ready()) return;
  }
  const std::string name = file.filename().string();
  const live_writing::Names rule(*doc);
  const auto start = Clock::now();
  int swept = 0;
  int faults = 0;
  for (const Scope& scope : scopes_of(*doc, *live_set)) {
    if (!options.scope.empty() && scope.label.find(options.scope) == std::string::npos) continue;
    for (const Leaf& leaf : leaves_of(*doc, scope, options.all)) {
      std::string edited = xml;
      std::string was;
      std::string now;
      if (leaf.attribute.empty()) {
        const auto change = changed_text(xml, doc->text(leaf.element));
        if (!change) continue;
        was = std::string(1, xml[change->first]);
        now = std::string(1, change->second);
        edited[change->first] = change->second;
      } else {
        const auto range = doc->attribute_range(leaf.element, leaf.attribute);
        if (!range) continue;
        was = xml.substr(range->begin, range->size());
        now = changed(doc->attribute(leaf.element, leaf.attribute).value_or(""));
        edited.replace(range->begin, range->size(), now);
      }
      const std::vector<std::string> items = daemon ? daemon->message(edited) : library->message(edited);
      if (!items.empty() && items.front().starts_with("(unreadable")) {
        ++sweep.unreadable;
        continue;
      }
      Row row{name, scope.label, leaf.shape, rule_word(*doc, rule, scope.top, leaf),
              !(items.size() == 1 && items.front() == tarno::testing::kNoMusicalChange)};
      const bool musician = row.word == "heard" || row.word == "file";
      std::string fault;
      if (row.told && !musician && !named_line(items)) fault = "false line";
      if (!row.told && musician) fault = "untold";
      ++swept;
      if (!fault.empty()) ++faults;
      row.named = named_line(items);
      if (!fault.empty() || !options.faults_only) {
        std::string told;
        for (const auto& item : items) told += (told.empty() ? "" : " | ") + item;
        std::printf("%s | %s | %s: %s → %s | %s | %s%s\n", name.substr(0, 40).c_str(), scope.label.c_str(),
                    leaf.shape.c_str(), was.substr(0, 40).c_str(), now.substr(0, 40).c_str(), row.word.c_str(),
                    told.c_str(), fault.empty() ? "" : ("    FAULT " + fault).c_str());
        std::fflush(stdout);
      }
      sweep.rows.push_back(std::move(row));
    }
  }
  std::printf("== %s: %d leaves, %d faults (%.1f MB, %.1f s)\n", name.c_str(), swept, faults,
              static_cast<double>(xml.size()) / (1024.0 * 1024.0),
              std::chrono::duration<double>(Clock::now() - start).count());
  std::fflush(stdout);
}

// The leaf's own name: the last element of its path, with its attribute.
std::string leaf_name(const std::string& shape) {
  const std::size_t slash = shape.rfind('/');
  return slash == std::string::npos ? shape : shape.substr(slash + 1);
}

void summarise(const Sweep& sweep) {
  struct Count {
    int leaves = 0;
    int told = 0;
  };
  std::map<std::string, Count> by_word;
  std::map<std::string, std::map<std::string, Count>> faults_by_name;  // fault → name → count
  for (const Row& row : sweep.rows) {
    const std::string word = row.word.substr(0, row.word.find(" ("));
    Count& c = by_word[word];
    ++c.leaves;
    c.told += row.told ? 1 : 0;
    const bool musician = word == "heard" || word == "file";
    if (row.told != musician && !(row.told && row.named)) {
      Count& f = faults_by_name[row.told ? "false line" : "untold"][leaf_name(row.shape) + " [" + row.scope + "]"];
      ++f.leaves;
    }
  }
  std::printf("\nleaves by the rule's word:\n");
  for (const auto& [word, c] : by_word) std::printf("  %-10s %5d leaves, %5d told\n", word.c_str(), c.leaves, c.told);
  for (const auto& [fault, names] : faults_by_name) {
    int total = 0;
    for (const auto& [n, c] : names) total += c.leaves;
    std::printf("\n%s: %d leaves, %zu names\n", fault.c_str(), total, names.size());
    for (const auto& [n, c] : names) std::printf("  %-60s %d\n", n.c_str(), c.leaves);
  }
  std::printf("\n%zu leaves swept, %d unreadable after the change\n", sweep.rows.size(), sweep.unreadable);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--only" && i + 1 < argc) {
      options.only = argv[++i];
    } else if (arg == "--scope" && i + 1 < argc) {
      options.scope = argv[++i];
    } else if (arg == "--max-mb" && i + 1 < argc) {
      options.max_mb = std::atof(argv[++i]);
    } else if (arg == "--daemon") {
      options.daemon = true;
    } else if (arg == "--all") {
      options.all = true;
    } else if (arg == "--faults") {
      options.faults_only = true;
    } else {
      options.corpus = arg;
    }
  }
  if (options.corpus.empty()) {
    const auto corpus = tarno::testing::corpus_dir();
    if (!corpus) {
      std::fprintf(stderr, "no corpus beside the checkout; give the corpus folder\n");
      return 1;
    }
    options.corpus = *corpus;
  }
  git::Library library;  // the daemon path's repositories
  spdlog::set_level(spdlog::level::warn);
  Sweep sweep;
  for (const auto& file : tarno::testing::corpus_sets(options.corpus, options.only)) sweep_set(file, options, sweep);
  summarise(sweep);
  return 0;
}
