#include "parsers/live_writing.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <type_traits>

#include "models/one_value.hpp"
#include "parsers/ableton.hpp"

namespace tarno::parsers::live_writing {

namespace {

using xml::Document;
using xml::ElementId;
using Maybe = std::optional<ElementId>;

// Live's own writing, each seen changing in real saves the musician made
// no such change in (consecutive saves of one set, a set re-saved after its
// project moved, the issue reports' held-out histories):
// - Ids' counters and what Live schedules: NextPointeeId,
//   OverwriteProtectionNumber (every device's, on every save).
// - Where the window stands, what is shown, selected or highlighted:
//   SequencerNavigator, TimeSelection, ChooserBar, HighlightedTrackIndex,
//   SelectedDevice, SelectedEnvelope, LastSelectedTimeableIndex, the
//   automation lanes shown (AutomationLanes), a clip's note editor scroll
//   and zoom (NoteEditorFold*), its scroll position (ScrollerTimePreserver),
//   ViewState* and the like (see also own_by_shape).
// - What plays, is armed or recorded: Transport (its position), the
//   Recorder (armed, take counter), the playing slots.
// - Where Live found things: SourceContext (where a device or sample came
//   from), a sample's LastModDate (the file's date on that computer), the
//   routing chooser's texts (UpperDisplayString, LowerDisplayString), which
//   Live writes anew from the routing's target and the names around it.
// - A track folded in the arrangement (TrackUnfolded), the next colour
//   Live hands out (NextColorIndex), the cue track (PreHearTrack).
// Beside these, the elements every walk of the reader skips
// (ableton::is_excluded): a clip's key lanes shown, OverwriteProtectionNumber
// and a scroller's view.
constexpr std::array<std::string_view, 66> kOwn = {
    // view and selection
    "IsExpanded", "IsFolded", "BreakoutIsExpanded", "LomId", "LomIdView", "ViewData",
    "ShouldShowPresetName", "IsContentSelectedInDocument", "PreferredContentViewMode",
    "AutomationLanes", "ClipEnvelopeChooserViewState", "SessionScrollPos", "TimeSelection",
    "SequencerNavigator", "IsContentSplitterOpen", "IsExpressionSplitterOpen", "ExpressionLanes",
    "ContentLanes", "ShouldSceneTempoAndTimeSignatureBeVisible", "IsWaveformVerticalZoomActive",
    "HighlightedTrackIndex", "MultiClipFocusMode", "MultiClipLoopBarHeight", "MidiFoldIn",
    "MidiFoldMode", "MidiPrelisten", "VideoWindowRect", "ShowVideoWindow", "ChooserBar",
    "TrackHeaderWidth", "ScrollerTimePreserver", "IsHighlightedInSessionView",
    "SessionViewBranchWidth", "LaneHeight", "MinTrackHeight", "CurrentTab", "AreTakeLanesFolded",
    "AreAdditionalAutomationLanesFolded", "ArrangerShowOverView", "SessionShowOverView",
    "ViewsToRestoreWhenUnfolding", "AutomationTransformViewState", "TempoAutomationViewTop",
    "TempoAutomationViewBottom", "ShowBranchesInSessionMixer", "LastPresetFolder",
    // what plays, is armed or recorded
    "SavedPlayingSlot", "SavedPlayingOffset", "Recorder", "Transport", "SoloOrPflSavedValue",
    "NeedArrangerRefreeze", "PreHearTrack",
    // counters and what Live hands out next
    "NextPointeeId", "NextColorIndex", "ColorSequenceIndex",
    // where Live found things, and what it writes from other fields
    "SourceContext", "LastModDate", "UpperDisplayString", "LowerDisplayString",
    // a track folded in the arrangement
    "TrackUnfolded",
    // Live's object model ids
    "IsOnLomId", "DeviceLomId", "DeviceViewLomId", "ParametersListWrapperLomId",
};

// The musician's, but nothing heard depends on it: the name given to a
// device (UserName) and the info text (Annotation), solos, the locators,
// the preset a device was loaded from (which names it in Live's title bar)
// and how Live colours new chains. Colours themselves depend on the place
// (Names::is_colour).
constexpr std::array<std::string_view, 9> kUnheard = {
    "UserName",   "Annotation",      "SoloSink",    "IsSoloed", "SoloActivatedInSessionMixer",
    "Locators",   "LastPresetRef",   "AutoColored", "AutoColorScheme",
};

// The rest of Live's own writing, by the shape of Live's names for it: what
// a window shows (…Visible), where it is scrolled (…Scroll…) or zoomed
// (…Zoom…), what is selected (Selected…, LastSelected…, IsSelected) and the
// view states (ViewState…), the lists Live wraps its objects in (…ListWrapper),
// and what a clip's name was before it was named.
bool own_by_shape(std::string_view name) {
  return name.starts_with("ViewState") || name.starts_with("SelectedDocumentView") ||
         name.starts_with("Selected") || name.starts_with("LastSelected") || name == "IsSelected" ||
         name.ends_with("Visible") || name.find("Scroll") != std::string_view::npos ||
         name.find("Zoom") != std::string_view::npos || name.ends_with("ListWrapper") ||
         name == "ArrangementOverdub" || name == "AutomationMode" || name == "MemorizedFirstClipName";
}

std::optional<std::string_view> value_of(const Document& doc, const Maybe& element) {
  if (!element) return std::nullopt;
  return doc.attribute(*element, "Value");
}

std::string_view last_component(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Live 9 and 10 write the folders as RelativePathElement entries, Live 11
// and later one RelativePath text.
std::string relative_path(const Document& doc, ElementId file_ref) {
  const Maybe relative = doc.child(file_ref, "RelativePath");
  if (!relative) return {};
  if (const auto text = doc.attribute(*relative, "Value")) return std::string(*text);
  std::string joined;
  for (ElementId element : doc.children(*relative)) {
    if (doc.local_name(element) != "RelativePathElement") continue;
    joined += doc.attribute(element, "Dir").value_or("");
    joined += '/';
  }
  return joined;
}

// Live's own fingerprint of the file: size and CRC, from the original-file
// fields (Live 11 on) or the search hint (Live 8 to 10).
std::optional<std::pair<std::string_view, std::string_view>> size_and_crc(const Document& doc,
                                                                           ElementId file_ref) {
  const auto pick = [&](const Maybe& holder, std::string_view size_name, std::string_view crc_name)
      -> std::optional<std::pair<std::string_view, std::string_view>> {
    if (!holder) return std::nullopt;
    const auto size = value_of(doc, doc.child(*holder, size_name));
    const auto crc = value_of(doc, doc.child(*holder, crc_name));
    if (!size || !crc || (*size == "0" && *crc == "0")) return std::nullopt;
    return std::pair(*size, *crc);
  };
  if (auto found = pick(file_ref, "OriginalFileSize", "OriginalCrc")) return found;
  return pick(doc.child(file_ref, "SearchHint"), "FileSize", "Crc");
}

constexpr char kField = '\x1f';

// A point of a lane: an event of the Events of an envelope's Automation,
// or of a parameter's ArrangerAutomation (Live 8 and 9) from the song's
// start on (before it, the event is the parameter's value).
enum class Point { None, Envelope, Parameter };

Point lane_point(const Document& doc, ElementId e) {
  const Maybe events = doc.parent(e);
  if (!events || doc.local_name(*events) != "Events") return Point::None;
  const Maybe holder = doc.parent(*events);
  if (!holder) return Point::None;
  const std::string_view name = doc.local_name(*holder);
  if (name == "Automation") return Point::Envelope;
  if (name != "ArrangerAutomation") return Point::None;
  const auto time = doc.attribute(e, "Time");
  const auto at = time ? ableton::read_number(*time) : std::nullopt;
  return at && *at >= 0.0 ? Point::Parameter : Point::None;
}

}  // namespace

Kind kind_of(std::string_view local_name) {
  if (ableton::is_excluded(local_name) || own_by_shape(local_name) ||
      std::find(kOwn.begin(), kOwn.end(), local_name) != kOwn.end())
    return Kind::Own;
  if (std::find(kUnheard.begin(), kUnheard.end(), local_name) != kUnheard.end()) return Kind::Unheard;
  return Kind::Edit;
}

bool is_own_attribute(std::string_view name) { return name == "Id" || name == "Uuid"; }

bool is_own_clip_setting(std::string_view path, bool looping) {
  if (path == "Loop/OutMarker" || path == "Loop/HiddenLoopStart" || path == "Loop/HiddenLoopEnd")
    return true;
  return path == "Loop/LoopEnd" && !looping;
}

void append_file_identity(const Document& doc, ElementId file_ref, std::string& out) {
  const auto absolute = value_of(doc, doc.child(file_ref, "Path"));
  const std::string relative = relative_path(doc, file_ref);
  std::string_view name = value_of(doc, doc.child(file_ref, "Name"))
                              .value_or(doc.attribute(file_ref, "Name").value_or(""));
  if (name.empty()) name = last_component(!relative.empty() ? std::string_view(relative) : absolute.value_or(""));
  out += name;
  out += kField;
  if (const auto fingerprint = size_and_crc(doc, file_ref)) {
    out += fingerprint->first;
    out += kField;
    out += fingerprint->second;
  } else if (!relative.empty()) {
    out += relative;
  } else {
    out += absolute.value_or(doc.attribute(file_ref, "Path").value_or(""));
  }
}

std::uint64_t Digest::hash(std::string_view piece) {
  // MurmurHash64A: fixed here, so stored digests keep their meaning.
  constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
  constexpr int kShift = 47;
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (piece.size() * kMul);
  const char* data = piece.data();
  std::size_t left = piece.size();
  while (left >= 8) {
    std::uint64_t k;
    std::memcpy(&k, data, 8);
    k *= kMul;
    k ^= k >> kShift;
    k *= kMul;
    h ^= k;
    h *= kMul;
    data += 8;
    left -= 8;
  }
  if (left > 0) {
    std::uint64_t k = 0;
    for (std::size_t i = left; i-- > 0;) k = (k << 8) | static_cast<unsigned char>(data[i]);
    h ^= k;
    h *= kMul;
  }
  h ^= h >> kShift;
  h *= kMul;
  h ^= h >> kShift;
  return h;
}

void Digest::add_hashed(std::uint64_t piece_hash, std::size_t size) {
  constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  state_ ^= piece_hash + kGolden + (state_ << 6) + (state_ >> 2);
  state_ = state_ * kPrime + size;
}

Names::Names(const Document& doc)
    : doc_(doc),
      kinds_(doc.per_name([](std::string_view, std::string_view local) { return kind_of(local); })),
      hashes_(doc.per_name([](std::string_view full, std::string_view) { return Digest::hash(full); })),
      marks_(doc.per_name([](std::string_view, std::string_view local) -> std::uint8_t {
        if (local == "FileRef") return kFileRef;
        if (local == "SampleRef") return kSampleRef;
        if (local == "Color" || local == "ColorIndex") return kColour;
        return 0;
      })) {}

void Sha256Feed::add(std::string_view piece) {
  if (buffer_.size() + piece.size() > kFlushAt) flush();
  if (piece.size() > kFlushAt) {
    hasher_.update(piece);
  } else {
    buffer_.append(piece);
  }
}

void Sha256Feed::digest(std::uint64_t value) {
  std::array<char, sizeof value> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  add(std::string_view(bytes.data(), bytes.size()));
}

void Sha256Feed::flush() {
  if (!buffer_.empty()) hasher_.update(std::string_view(buffer_));
  buffer_.clear();
}

models::ContentHash Sha256Feed::finish() {
  flush();
  return models::ContentHash{.bytes = hasher_.finish()};
}

namespace {

// Where a shape walk stands: the elements open around the one walked, each
// with the name of its last child walked, and whether it lies in a list
// entry past the first.
class ShapeStack {
 public:
  explicit ShapeStack(const Document& doc) : doc_(doc) {}

  // Enters `e`; false when it repeats a list entry, whose shape the first
  // entry gave.
  bool enter(ElementId e) {
    while (!open_.empty() && e >= open_.back().end) open_.pop_back();
    bool repeat = false;
    if (!open_.empty()) {
      Open& parent = open_.back();
      repeat = parent.repeat || parent.last_child == doc_.name_id(e);
      parent.last_child = doc_.name_id(e);
    }
    depth_ = open_.size();
    if (doc_.subtree_end(e) > e + 1) open_.push_back({doc_.subtree_end(e), kNone, repeat});
    return !repeat;
  }
  std::size_t depth() const { return depth_; }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  struct Open {
    ElementId end;
    std::uint32_t last_child;
    bool repeat;
  };
  const Document& doc_;
  std::vector<Open> open_;
  std::size_t depth_ = 0;
};

}  // namespace

template <class Sink>
void Walk::feed(ElementId top, Sink& out) const {
  walk(top, out, nullptr);
}

void Walk::feed(ElementId top, Digest& out, Digest& shape) const { walk(top, out, &shape); }

template <class Sink>
void Walk::walk(ElementId top, Sink& out, Digest* shape) const {
  auto next_told = std::lower_bound(told.begin(), told.end(), top);
  std::string identity;
  std::string number;
  std::optional<ShapeStack> stack;
  if (shape) stack.emplace(doc);
  // Enters `e` into the shape: its depth and name where it adds to it (the
  // first of a list's entries), true then.
  const auto enter_shape = [&](ElementId e) {
    if (!stack || !stack->enter(e)) return false;
    shape->digest(stack->depth());
    shape->name(doc.name(e), names.hash(e));
    return true;
  };
  const ElementId end = doc.subtree_end(top);
  for (ElementId e = top; e < end;) {
    while (next_told != told.end() && *next_told < e) ++next_told;
    const bool value_told = next_told != told.end() && *next_told == e;
    const bool leaf = doc.subtree_end(e) == e + 1;
    if (e != top) {
      const Kind kind = names.kind(e);
      // A colour is a Value of its own, unlike a device parameter of that
      // name (Saturator's Color), which holds a Manual.
      const bool colour = names.is_colour(e) && leaf && doc.attribute(e, "Value").has_value();
      const bool unheard = kind == Kind::Unheard || colour;
      if (kind == Kind::Own || (unheard && !with_unheard) || (skip && skip(e))) {
        e = doc.subtree_end(e);
        continue;
      }
      // A value told apart is still written: it keeps its place in the
      // shape, whether or not it reads as the model wants it.
      if (value_told && leaf) {
        if (enter_shape(e)) {
          for (const xml::Attribute& a : doc.attributes(e)) {
            if (!is_own_attribute(a.name)) shape->add(a.name);
          }
        }
        ++e;
        continue;
      }
    }
    const Point point_kind = lanes_told && leaf && e != top ? lane_point(doc, e) : Point::None;
    if (point_kind == Point::Parameter) {
      ++e;
      continue;
    }
    const bool shaped = enter_shape(e);
    if (e != top) {
      const bool sample = names.is_sample_ref(e);
      if (names.is_file_ref(e) || sample) {
        identity.clear();
        const Maybe file = sample ? doc.child(e, "FileRef") : Maybe(e);
        if (file) append_file_identity(doc, *file, identity);
        out.name(doc.name(e), names.hash(e));
        out.add(identity);
        e = doc.subtree_end(e);
        continue;
      }
      if (const auto digests = stand_in ? stand_in(e) : std::nullopt) {
        out.name(doc.name(e), names.hash(e));
        out.digest(digests->value);
        if (shaped) shape->digest(digests->shape);
        e = doc.subtree_end(e);
        continue;
      }
    }
    const bool point = point_kind == Point::Envelope;
    out.name(doc.name(e), names.hash(e));
    for (const xml::Attribute& a : doc.attributes(e)) {
      if (top_told && e == top) break;
      if (is_own_attribute(a.name)) continue;
      const bool fed = !(value_told && a.name == "Value") && !(point && (a.name == "Time" || a.name == "Value"));
      if constexpr (std::is_same_v<Sink, Digest>) {
        const std::uint64_t name_hash = Digest::hash(a.name);
        if (shaped) shape->add_hashed(name_hash, a.name.size());
        if (!fed) continue;
        out.add_hashed(name_hash, a.name.size());
      } else {
        if (!fed) continue;
        out.add(a.name);
      }
      out.add(models::canonical_number(a.value, number));
    }
    xml::for_each_line(doc.text(e), [&](std::string_view line) { out.add(line); });
    ++e;
  }
}

template void Walk::feed<Digest>(ElementId, Digest&) const;
template void Walk::feed<Sha256Feed>(ElementId, Sha256Feed&) const;

}  // namespace tarno::parsers::live_writing
