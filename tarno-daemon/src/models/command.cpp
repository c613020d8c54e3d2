/*
 * Turns one control-socket request line into a Command and renders commands as one-line debug
 * text. Command::deserialize reads the outer object with a streaming json::Reader, finds the "cmd"
 * tag anywhere among its members and keeps every other member unread in a json::Object. The tag's
 * index in kNames then picks the reader in kReaders that fills that kind's struct through its
 * KeysOf table. The same key tables drive both reading and kind_debug_text, so a kind's key order
 * decides its debug text and which missing key is reported first. The name and reader tables are
 * built at compile time from CommandKind's alternative order, and the static_asserts pin the kind
 * counts.
 */
#include "models/command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <concepts>
#include <tuple>
#include <type_traits>
#include <utility>

#include "diagnostic.hpp"
#include "json/json.hpp"

namespace tarno::models {

namespace {

namespace fs = std::filesystem;
using commands::OptPath;

// The word that names an unsigned 64-bit count in type faults.
constexpr std::string_view kCountWord = "usize";

// ---- The name table, derived from the variant's alternative order ----------

template <std::size_t... I>
constexpr std::array<CommandName, sizeof...(I)> make_names(std::index_sequence<I...>) {
  return {CommandName{std::variant_alternative_t<I, CommandKind>::kCmd,
                      std::variant_alternative_t<I, CommandKind>::kKind}...};
}
// Adding or reordering a variant alternative changes these tables automatically, but the asserts
// below must then be updated by hand.
constexpr auto kNames = make_names(std::make_index_sequence<kCommandKindCount>{});
static_assert(kCommandKindCount == 46);
static_assert(kNames.front().cmd == "status" && kNames.back().cmd == "shutdown");

// Lists every wire name in variant order, e.g. "unknown variant `foo`, expected one of `status`,
// `init`, ..., `shutdown`".
std::string unknown_command_text(std::string_view value) {
  std::string text = fmt::format("unknown variant `{}`, expected one of ", value);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", kNames[i].cmd);
  }
  return text;
}

// ---- Key tables: each kind's keys in their fixed order ----------------------

template <class T, class M>
struct Key {
  // The key's wire name and a pointer to the struct field it fills.
  std::string_view name;
  M T::*member;
};
template <class T, class M>
constexpr Key<T, M> key(std::string_view name, M T::*member) {
  return {name, member};
}

// The primary template gives kinds without a TARNO_KEYS line an empty table, so read_keys returns
// a default struct for them and ignores every member.
template <class T>
struct KeysOf {
  static constexpr auto keys = std::tuple<>{};
};

// Specialises KeysOf for one kind; the tuple order is the order used for debug text and for
// choosing which missing key is reported.
#define TARNO_KEYS(Type, ...)                             \
  template <>                                             \
  struct KeysOf<commands::Type> {                         \
    using T = commands::Type;                             \
    static constexpr auto keys = std::tuple{__VA_ARGS__}; \
  }

TARNO_KEYS(Init, key("path", &T::path));
TARNO_KEYS(BranchList, key("repo", &T::repo), key("path", &T::path));
TARNO_KEYS(BranchCreate, key("repo", &T::repo), key("name", &T::name), key("path", &T::path));
TARNO_KEYS(Checkout, key("repo", &T::repo), key("branch", &T::branch), key("path", &T::path));
TARNO_KEYS(CheckoutTrack, key("repo", &T::repo), key("file", &T::file), key("branch", &T::branch),
           key("path", &T::path));
TARNO_KEYS(Commit, key("repo", &T::repo), key("message", &T::message), key("path", &T::path));
TARNO_KEYS(Diff, key("repo", &T::repo), key("base", &T::base), key("head", &T::head),
           key("path", &T::path));
TARNO_KEYS(DiffTrack, key("repo", &T::repo), key("file", &T::file), key("base", &T::base),
           key("head", &T::head), key("path", &T::path));
TARNO_KEYS(BranchTrack, key("repo", &T::repo), key("file", &T::file), key("name", &T::name),
           key("path", &T::path));
TARNO_KEYS(VariationList, key("repo", &T::repo), key("file", &T::file), key("path", &T::path));
TARNO_KEYS(SongVersionCreate, key("repo", &T::repo), key("file", &T::file), key("name", &T::name),
           key("message", &T::message), key("path", &T::path));
TARNO_KEYS(SongVersionList, key("repo", &T::repo), key("file", &T::file), key("path", &T::path));
TARNO_KEYS(SongGraph, key("repo", &T::repo), key("file", &T::file), key("n", &T::n),
           key("path", &T::path));
TARNO_KEYS(SongVersionRestore, key("repo", &T::repo), key("file", &T::file), key("name", &T::name),
           key("path", &T::path));
TARNO_KEYS(SongVersionDelete, key("repo", &T::repo), key("file", &T::file), key("name", &T::name),
           key("path", &T::path));
TARNO_KEYS(VariationDelete, key("repo", &T::repo), key("file", &T::file), key("name", &T::name),
           key("path", &T::path));
TARNO_KEYS(VariationRename, key("repo", &T::repo), key("file", &T::file), key("from", &T::from),
           key("to", &T::to), key("path", &T::path));
// SongRename and ProjectRename have no `path` key, so is_addressed counts neither of them.
TARNO_KEYS(SongRename, key("repo", &T::repo), key("file", &T::file), key("to", &T::to));
TARNO_KEYS(ProjectRename, key("repo", &T::repo), key("to", &T::to));
TARNO_KEYS(SongDelete, key("repo", &T::repo), key("file", &T::file), key("path", &T::path));
TARNO_KEYS(VersionCreate, key("repo", &T::repo), key("name", &T::name), key("note", &T::note),
           key("path", &T::path));
TARNO_KEYS(VersionList, key("repo", &T::repo), key("path", &T::path));
TARNO_KEYS(VersionRestore, key("repo", &T::repo), key("name", &T::name), key("path", &T::path));
TARNO_KEYS(Merge, key("repo", &T::repo), key("from", &T::from), key("into", &T::into),
           key("file", &T::file), key("path", &T::path));
TARNO_KEYS(MergePreview, key("repo", &T::repo), key("file", &T::file), key("from", &T::from),
           key("into", &T::into), key("path", &T::path));
TARNO_KEYS(MergePlan, key("repo", &T::repo), key("file", &T::file), key("from", &T::from),
           key("into", &T::into), key("path", &T::path));
TARNO_KEYS(MergeApply, key("repo", &T::repo), key("file", &T::file), key("from", &T::from),
           key("into", &T::into), key("fingerprint", &T::fingerprint),
           key("approved_ids", &T::approved_ids), key("picks", &T::picks),
           key("fallback_sides", &T::fallback_sides), key("path", &T::path));
TARNO_KEYS(Resolve, key("repo", &T::repo), key("conflict_id", &T::conflict_id),
           key("choice", &T::choice), key("path", &T::path));
TARNO_KEYS(MergePending, key("repo", &T::repo), key("path", &T::path));
TARNO_KEYS(MergeAbort, key("repo", &T::repo), key("path", &T::path));
TARNO_KEYS(Revert, key("repo", &T::repo), key("commit_id", &T::commit_id), key("path", &T::path));
TARNO_KEYS(TagCreate, key("repo", &T::repo), key("name", &T::name), key("message", &T::message),
           key("path", &T::path));
TARNO_KEYS(TagList, key("repo", &T::repo), key("path", &T::path));
TARNO_KEYS(Log, key("repo", &T::repo), key("n", &T::n), key("path", &T::path));
TARNO_KEYS(WatchPathAdd, key("path", &T::path));
TARNO_KEYS(WatchPathRemove, key("path", &T::path));
TARNO_KEYS(Push, key("repo", &T::repo), key("remote", &T::remote), key("path", &T::path));
TARNO_KEYS(Pull, key("repo", &T::repo), key("remote", &T::remote), key("path", &T::path));

#undef TARNO_KEYS

template <class T>
constexpr std::size_t key_count = std::tuple_size_v<std::remove_cv_t<decltype(KeysOf<T>::keys)>>;

// Calls f(key) for each key of T in order.
template <class T, class F>
constexpr void for_each_key(F&& f) {
  // The comma fold calls f once per key in tuple order; callers keep their own running index to
  // line each key up with its slot in a parallel array.
  std::apply([&](const auto&... k) { (f(k), ...); }, KeysOf<T>::keys);
}

// A kind is addressed when it has a text `repo` and an optional `path`.
template <class T>
constexpr bool is_addressed() {
  // Both member types must match exactly. Init and the watch-path kinds carry a plain Path rather
  // than OptPath and have no repo, so they are not addressed.
  return requires(T t) {
    { t.repo } -> std::same_as<std::string&>;
    { t.path } -> std::same_as<OptPath&>;
  };
}
template <std::size_t... I>
constexpr std::size_t count_addressed(std::index_sequence<I...>) {
  return (std::size_t{0} + ... +
          (is_addressed<std::variant_alternative_t<I, CommandKind>>() ? 1 : 0));
}
// Must equal the count stated for repo_addressing_mut in the header.
static_assert(count_addressed(std::make_index_sequence<kCommandKindCount>{}) == 33);

// ---- Value kinds: how a key's value is read and shown ----------------------

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};
template <class M>
struct IsList : std::false_type {};
template <class M>
struct IsList<std::vector<M>> : std::true_type {};

// Optional keys read null as absent; lists default to empty when absent.
template <class M>
constexpr bool kRequired = !IsOptional<M>::value && !IsList<M>::value;

// Wraps json::invalid_type's text, which names the found value and the expected word.
Error type_fault(const json::Value& found, std::string_view word) {
  return Error(json::invalid_type(found, word));
}

Result<void> read_value(const json::Value& v, std::string& out) {
  if (!v.is_string()) return type_fault(v, "a string");
  out = v.as_string();
  return success();
}

Result<void> read_value(const json::Value& v, fs::path& out) {
  if (!v.is_string()) return type_fault(v, "path string");
  out = fs::path(v.as_string());
  return success();
}

// Only the Unsigned form is accepted. A negative number gives an "invalid value" fault, e.g. -3
// gives "invalid value: ..., expected usize", while any other number form and every non-number
// give an invalid-type fault.
Result<void> read_value(const json::Value& v, std::uint64_t& out) {
  if (v.is_number()) {
    const json::Number& n = v.as_number();
    if (n.form == json::Number::Form::Unsigned) {
      out = n.u;
      return success();
    }
    if (n.form == json::Number::Form::Negative)
      return Error(fmt::format("invalid value: {}, expected {}", json::describe(v), kCountWord));
  }
  return type_fault(v, kCountWord);
}

// Accepts either the bare string "TakeBase" or the single-key map {"TakeBase":null}; the match is
// case-sensitive.
Result<void> read_value(const json::Value& v, ResolutionChoice& out) {
  if (v.is_string()) {
    auto choice = parse_resolution_choice(v.as_string());
    if (!choice)
      return Error(
          fmt::format("unknown variant `{}`, expected one of `TakeLeft`, `TakeRight`, `TakeBase`",
                      v.as_string()));
    out = *choice;
    return success();
  }
  if (v.is_object()) {
    // The single-key form {"TakeLeft":null}.
    const json::Object& members = v.as_object();
    if (members.size() != 1) return Error("invalid value: map, expected map with a single key");
    // The key is wrapped in a string Value so the string branch above reads it, giving an unknown
    // name the same "unknown variant" text in both forms.
    json::Value name(members.front().key);
    TARNO_TRY(read_value(name, out));
    // A map such as {"TakeLeft":1} fails here even though its key was valid.
    if (!members.front().value.is_null()) return type_fault(members.front().value, "unit variant");
    return success();
  }
  return type_fault(v, "string or map");
}

// Keys other than key_id and side are ignored. When both are absent, key_id is the one reported
// missing because it is checked first.
template <class Rec>
Result<void> read_side_record(const json::Value& v, Rec& out, std::string_view word) {
  if (!v.is_object()) return type_fault(v, word);
  bool have_key = false;
  bool have_side = false;
  for (const json::Member& m : v.as_object()) {
    if (m.key == "key_id") {
      if (have_key) return Error("duplicate field `key_id`");
      have_key = true;
      TARNO_TRY(read_value(m.value, out.key_id));
    } else if (m.key == "side") {
      if (have_side) return Error("duplicate field `side`");
      have_side = true;
      TARNO_TRY(read_value(m.value, out.side));
    }
  }
  if (!have_key) return Error("missing field `key_id`");
  if (!have_side) return Error("missing field `side`");
  return success();
}

Result<void> read_value(const json::Value& v, MergeApplyPick& out) {
  return read_side_record(v, out, "struct MergeApplyPick");
}
Result<void> read_value(const json::Value& v, MergeApplyFallbackSide& out) {
  return read_side_record(v, out, "struct MergeApplyFallbackSide");
}

template <class M>
Result<void> read_value(const json::Value& v, std::optional<M>& out) {
  // A JSON null clears the optional instead of failing, so {"message":null} reads the same as no
  // message key.
  if (v.is_null()) {
    out.reset();
    return success();
  }
  // The value is read into a temporary, so `out` is left unchanged when the inner read fails.
  M value{};
  TARNO_TRY(read_value(v, value));
  out = std::move(value);
  return success();
}

template <class M>
Result<void> read_value(const json::Value& v, std::vector<M>& out) {
  if (!v.is_array()) return type_fault(v, "a sequence");
  // On a failing element, `out` keeps the elements read before it; the whole command is discarded
  // anyway.
  out.clear();
  for (const json::Value& element : v.as_array()) {
    M value{};
    TARNO_TRY(read_value(element, value));
    out.push_back(std::move(value));
  }
  return success();
}

// A NUL ends a text wherever it reaches C (git's names, paths, messages):
// "song/A.als/alt\0x" would name the branch alt. No key holds one.
bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }
bool holds_nul(const fs::path& path) { return holds_nul(path.native()); }
bool holds_nul(const MergeApplyPick& pick) { return holds_nul(pick.key_id) || holds_nul(pick.side); }
bool holds_nul(const MergeApplyFallbackSide& side) {
  return holds_nul(side.key_id) || holds_nul(side.side);
}
// Counts and resolution choices carry no text, so they can never hold a NUL.
bool holds_nul(std::uint64_t) { return false; }
bool holds_nul(ResolutionChoice) { return false; }
template <class M>
bool holds_nul(const std::optional<M>& value) {
  return value && holds_nul(*value);
}
template <class M>
bool holds_nul(const std::vector<M>& values) {
  return std::any_of(values.begin(), values.end(), [](const M& v) { return holds_nul(v); });
}

// Stage 2: the kind's keys from the members that stage 1 set aside.
template <class T>
Result<T> read_keys(const json::Object& members) {
  // Starting from a default struct is what leaves absent optional keys as None and absent lists
  // empty.
  T out{};
  if constexpr (key_count<T> != 0) {
    std::array<bool, key_count<T>> seen{};
    // Members are visited in request order. A member whose name matches no key leaves `status` at
    // success and is silently ignored.
    for (const json::Member& m : members) {
      Result<void> status = success();
      std::size_t index = 0;
      bool matched = false;
      for_each_key<T>([&](const auto& k) {
        const std::size_t i = index++;
        // The index is taken before this early return, so it stays aligned with the tuple position
        // even after a match has been found.
        if (matched || m.key != k.name) return;
        matched = true;
        if (seen[i]) {
          status = Error(fmt::format("duplicate field `{}`", k.name));
          return;
        }
        seen[i] = true;
        status = read_value(m.value, out.*(k.member));
        // The NUL check runs only after a successful read, so a value of the wrong type reports
        // its type fault first.
        if (status && holds_nul(out.*(k.member)))
          status = Error(fmt::format("invalid value: `{}` holds a NUL character", k.name));
      });
      // The first failing member ends the read, so later members are never examined.
      TARNO_TRY(status);
    }
    // Only the first required key in table order is reported; e.g. a checkout request with only
    // `repo` fails with "missing field `branch`".
    std::optional<std::string_view> missing;
    std::size_t index = 0;
    for_each_key<T>([&](const auto& k) {
      using M = std::remove_cvref_t<decltype(out.*(k.member))>;
      const std::size_t i = index++;
      if (kRequired<M> && !seen[i] && !missing) missing = k.name;
    });
    if (missing) return Error(fmt::format("missing field `{}`", *missing));
  }
  return out;
}

using KindReader = Result<CommandKind> (*)(const json::Object&);

// Each lambda reads alternative I's struct; the unary + turns the captureless lambda into a plain
// function pointer so all of them fit in one array.
template <std::size_t... I>
constexpr std::array<KindReader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {+[](const json::Object& members) -> Result<CommandKind> {
    using T = std::variant_alternative_t<I, CommandKind>;
    TARNO_TRY_ASSIGN(value, read_keys<T>(members));
    return CommandKind(std::in_place_index<I>, std::move(value));
  }...};
}
constexpr auto kReaders = make_readers(std::make_index_sequence<kCommandKindCount>{});

// The token just read as a value, for the words of a type fault. Containers
// are only named ("sequence", "map"), so their contents are not needed.
json::Value token_value(json::Reader::Token token, const json::Reader& reader) {
  using Token = json::Reader::Token;
  switch (token) {
    case Token::String:
    case Token::Key:
      return json::Value(reader.string());
    case Token::Number:
      return json::Value(reader.number());
    case Token::Bool:
      return json::Value(reader.boolean());
    case Token::BeginArray:
    case Token::EndArray:
      return json::Value(json::Array{});
    case Token::BeginObject:
    case Token::EndObject:
      return json::Value(json::Object{});
    case Token::Null:
      break;
  }
  return json::Value();
}

// ---- Diagnostic text --------------------------------------------------------

std::string show(const std::string& text) { return diagnostic::quoted(text); }
std::string show(const fs::path& path) { return diagnostic::quoted(path.native()); }
std::string show(std::uint64_t count) { return fmt::format("{}", count); }
std::string show(ResolutionChoice choice) { return std::string(to_string(choice)); }
std::string show(const MergeApplyPick& pick) { return debug_text(pick); }
std::string show(const MergeApplyFallbackSide& side) { return debug_text(side); }

// Renders as Some(...) or None, and lists as [a, b].
template <class M>
std::string show(const std::optional<M>& value) {
  return value ? fmt::format("Some({})", show(*value)) : std::string("None");
}
template <class M>
std::string show(const std::vector<M>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += show(values[i]);
  }
  return text + "]";
}

// With no keys only the kind name is shown, e.g. "Status"; otherwise e.g. Log { repo: "x", n:
// Some(5), path: None }.
template <class T>
std::string kind_debug_text(const T& value) {
  std::string text(T::kKind);
  if constexpr (key_count<T> != 0) {
    text += " { ";
    bool first = true;
    for_each_key<T>([&](const auto& k) {
      if (!first) text += ", ";
      first = false;
      text += fmt::format("{}: {}", k.name, show(value.*(k.member)));
    });
    text += " }";
  }
  return text;
}

}  // namespace

std::string_view to_string(ResolutionChoice choice) {
  switch (choice) {
    case ResolutionChoice::TakeLeft:
      return "TakeLeft";
    case ResolutionChoice::TakeRight:
      return "TakeRight";
    case ResolutionChoice::TakeBase:
      return "TakeBase";
  }
  // Reached only by a value outside the three enumerators, which is shown as TakeLeft.
  return "TakeLeft";
}

// Exact, case-sensitive comparison against the three names that to_string produces.
std::optional<ResolutionChoice> parse_resolution_choice(std::string_view text) {
  for (auto choice :
       {ResolutionChoice::TakeLeft, ResolutionChoice::TakeRight, ResolutionChoice::TakeBase}) {
    if (text == to_string(choice)) return choice;
  }
  return std::nullopt;
}

std::span<const CommandName> command_names() { return kNames; }

Result<Command> Command::deserialize(std::string_view line) {
  using Token = json::Reader::Token;
  json::Reader reader(line);

  // Stage 1: the object, its tag, and every other member set aside unread.
  TARNO_TRY_ASSIGN(first, reader.next());
  // A request that does not start with an object, e.g. a bare array, is reported as an invalid
  // type against "internally tagged enum Command".
  if (first != Token::BeginObject)
    return reader.fault(
        json::invalid_type(token_value(first, reader), "internally tagged enum Command"));

  std::optional<std::size_t> kind;
  json::Object rest;
  for (;;) {
    TARNO_TRY_ASSIGN(token, reader.next());
    if (token == Token::EndObject) break;
    std::string name = reader.string();
    if (name != "cmd") {
      // Every non-tag member is read in full and kept in request order. Duplicate names among them
      // are left for read_keys to reject.
      TARNO_TRY_ASSIGN(value, reader.read_value());
      rest.push_back(json::Member{std::move(name), std::move(value)});
      continue;
    }
    // A second "cmd" is rejected even when it repeats the same name.
    if (kind) return reader.fault("duplicate field `cmd`");
    TARNO_TRY_ASSIGN(tag, reader.next());
    if (tag != Token::String)
      return reader.fault(json::invalid_type(token_value(tag, reader), "variant identifier"));
    // Linear search through the 46 names; the loop stops at the first match.
    for (std::size_t i = 0; i < kNames.size() && !kind; ++i) {
      if (kNames[i].cmd == reader.string()) kind = i;
    }
    if (!kind) return reader.fault(unknown_command_text(reader.string()));
  }
  // Checked only once the object closes, so "cmd" may appear after the other keys.
  if (!kind) return reader.fault("missing field `cmd`");
  // Stage two runs only after the whole line has been read and finished, so a syntax fault
  // anywhere in the line is reported before any bad key value.
  TARNO_TRY(reader.finish());

  // Stage 2: the kind's keys.
  TARNO_TRY_ASSIGN(value, kReaders[*kind](rest));
  return Command{std::move(value)};
}

// The returned references point into this Command's active alternative. They stay valid only while
// the command lives and keeps the same kind.
std::optional<RepoAddressing> Command::repo_addressing_mut() {
  return std::visit(
      [](auto& value) -> std::optional<RepoAddressing> {
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (is_addressed<T>()) {
          return RepoAddressing{value.repo, value.path};
        } else {
          return std::nullopt;
        }
      },
      kind);
}

// Indexes kNames by the active alternative, which is valid because kNames was built in variant
// order.
std::string_view Command::name() const { return kNames[kind.index()].cmd; }
std::string_view Command::kind_name() const { return kNames[kind.index()].kind; }

std::string debug_text(const Command& command) {
  return std::visit([](const auto& value) { return kind_debug_text(value); }, command.kind);
}

// Braces are doubled because fmt treats single braces as replacement fields.
std::string debug_text(const MergeApplyPick& pick) {
  return fmt::format("MergeApplyPick {{ key_id: {}, side: {} }}", show(pick.key_id),
                     show(pick.side));
}

std::string debug_text(const MergeApplyFallbackSide& side) {
  return fmt::format("MergeApplyFallbackSide {{ key_id: {}, side: {} }}", show(side.key_id),
                     show(side.side));
}

std::string debug_text(ResolutionChoice choice) { return std::string(to_string(choice)); }

}  // namespace tarno::models
