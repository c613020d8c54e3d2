// The reviewed merge of one song: the read-only preview and plan, and the
// apply that splices the approved changes of `from` into `into`.
#include "handlers/merge.hpp"

#include <malloc.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "differ.hpp"
#include "git/git.hpp"
#include "handlers/dispatch.hpp"
#include "handlers/merge.hpp"
#include "handlers/projects.hpp"
#include "handlers/tracks.hpp"
#include "models/display_numbers.hpp"
#include "models/readable.hpp"
#include "parsers/ableton.hpp"
#include "parsers/clip_identity.hpp"
#include "scopes.hpp"
#include "songs.hpp"
#include "splice/splice.hpp"

namespace tarno::handlers::merge {
namespace {

namespace cmd = models::commands;
using models::Response;
using models::SemanticDelta;
using tarno::merge::FileSides;

// The two variation arguments of a song command as branch names.
struct Names {
  std::string from, into;
};

Result<Names> name_sides(std::string_view file, std::string_view from, std::string_view into) {
  TARNO_TRY(songs::check_song_file_name(file));
  TARNO_TRY_ASSIGN(from_branch, songs::resolve_variation(file, from));
  TARNO_TRY_ASSIGN(into_branch, songs::resolve_variation(file, into));
  return Names{std::move(from_branch), std::move(into_branch)};
}

// The song's earlier file names, most recent first; none when the scope state
// does not load.
std::vector<std::string> prior_names(const std::string& project, const std::string& file) {
  auto scope = scopes::ScopeState::load(project);
  if (!scope) return {};
  auto found = scope->prior_names.find(file);
  return found == scope->prior_names.end() ? std::vector<std::string>{} : found->second;
}

// The song at three commits. Only a song under none of its names there is
// absent; an entry that cannot be read fails.
Result<FileSides> read_sides(git_repository& repo, const std::string& file,
                             const std::vector<std::string>& priors, const git::Oid& base,
                             const git::Oid& from, const git::Oid& into) {
  FileSides sides;
  const std::pair<const git::Oid*, std::optional<std::string> FileSides::*> reads[] = {
      {&base, &FileSides::base}, {&from, &FileSides::from}, {&into, &FileSides::into}};
  for (const auto& [commit, side] : reads) {
    auto bytes = tracks::find_song_blob_with_priors(repo, commit->hex(), file, priors);
    if (!bytes) return std::move(bytes).error().context("Cannot read '" + file + "' at '" + commit->hex() + "'");
    sides.*side = std::move(*bytes);
  }
  return sides;
}

// None when a version is missing or is no readable set. Takes the bytes,
// which go as each version is read.
std::unique_ptr<splice::PlannedSong> plan_song(FileSides sides) {
  if (!sides.base || !sides.from || !sides.into) return nullptr;
  return splice::plan_song(std::move(*sides.base), std::move(*sides.from), std::move(*sides.into));
}

std::string fingerprint_of(const git::Oid& base, const git::Oid& from, const git::Oid& into) {
  return base.hex() + ":" + from.hex() + ":" + into.hex();
}

// The clip a clip delta names, looked up in the given sets in order.
// The clip a clip delta is about: where it stands in whichever set holds it.
// A session clip's start is 0 in every slot, so its place is its slot.
std::optional<std::string> clip_place(const SemanticDelta& delta,
                                      std::initializer_list<const models::ProjectAst*> sets) {
  std::optional<std::pair<models::TrackId, models::ClipId>> clip = std::visit(
      [](const auto& d) -> std::optional<std::pair<models::TrackId, models::ClipId>> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, SemanticDelta::ClipAdded>) return std::pair{d.track, d.clip.id};
        else if constexpr (requires { d.track; d.clip.text; }) return std::pair{d.track, d.clip};
        else return std::nullopt;
      },
      delta.value);
  if (!clip) return std::nullopt;
  for (const auto* set : sets) {
    for (const auto& track : set->tracks) {
      if (track.id != clip->first) continue;
      for (const auto& c : track.clips) {
        if (c.id != clip->second) continue;
        const auto key = parsers::clip_identity::to_clip_key(c.id);
        if (const auto* slot = std::get_if<parsers::clip_identity::SessionSlot>(&key))
          return fmt::format("slot {}", slot->position);
        return fmt::format("bar {}", models::bar_position_text(c.start, models::meter_of(*set)));
      }
    }
  }
  return std::nullopt;
}

// Where a side's added arrangement clip was copied from (one loop copied
// again and again): " — copy of the clip at bar 5.1.1", the first other clip
// of its track on that side that plays the same, the same length first, in
// bars of `meter`; empty when none does.
std::string copy_source_text(const splice::SpliceChange& change, const models::ProjectAst& side,
                             const models::Meter& meter) {
  const auto* added = std::get_if<SemanticDelta::ClipAdded>(&change.delta.value);
  if (added == nullptr || added->clip.launch) return {};
  for (const models::Track& track : side.tracks) {
    if (track.id != added->track) continue;
    const models::Clip* source = nullptr;
    for (const models::Clip& c : track.clips) {
      if (c.launch || c.id == added->clip.id || c.content_hash != added->clip.content_hash) continue;
      const bool same_length = std::abs(c.length - added->clip.length) < 1e-6;
      if (source == nullptr || (same_length && std::abs(source->length - added->clip.length) >= 1e-6))
        source = &c;
    }
    if (source != nullptr)
      return fmt::format(" — copy of the clip at bar {}", models::bar_position_text(source->start, meter));
  }
  return {};
}

// A fallback's text as the review shows it, named as its side has things,
// automation by its parameter.
std::string fallback_row_summary(const splice::PlannedSong& song, const splice::Fallback& fallback) {
  const models::NameMap& names = song.names_of(fallback.side);
  if (!fallback.delta) return splice::fallback_summary(fallback, names);
  const bool from_side = fallback.side == splice::Side::From;
  const splice::DocIndex* from_index = &song.from->index;
  const splice::DocIndex* into_index = &song.into->index;
  return label_automation_summary(fallback.delta->display_summary(names), *fallback.delta,
                                  from_side ? from_index : into_index,
                                  from_side ? into_index : from_index);
}

Response conservative_plan(const std::string& reason) {
  return models::replies::MergePlanResult{
      .changes = {},
      .picks = {},
      .fallbacks = {models::MergePlanFallback{.key_id = "wholefile", .region_summary = reason}},
      .clean = false,
      .fingerprint = {}};
}

Response plan_reply(const splice::PlannedSong& song, std::string fingerprint, const Names& sides) {
  const splice::DocIndex* from_index = &song.from->index;
  const splice::DocIndex* into_index = &song.into->index;
  models::replies::MergePlanResult reply;
  reply.clean = song.plan.picks.empty() && song.plan.fallbacks.empty();
  for (const auto& change : song.plan.changes) {
    if (change.carried_by) continue;  // its carrier's row says it
    const bool from_side = change.side == splice::Side::From;
    if (from_side && !change.auto_approved) reply.clean = false;
    std::string summary = splice::change_summary(change, song.names_of(change.side));
    if (splice::is_delta_row(change)) {
      summary = label_automation_summary(summary, change.delta, from_side ? from_index : into_index,
                                         from_side ? into_index : from_index);
    }
    reply.changes.push_back(models::MergePlanChange{
        .id = change.id,
        .side = std::string(splice::to_string(change.side)),
        .change_class = change.klass,
        .summary = std::move(summary),
        .detail = !splice::is_delta_row(change)
                      ? std::nullopt
                      : change_detail(change.delta, song.base,
                                      from_side ? song.from->model : song.into->model,
                                      from_side ? song.into->model : song.from->model),
        .category = std::string(splice::change_category(change)),
        .auto_approved = change.auto_approved,
        .forced_pick = change.forced_pick});
  }
  const models::NameMap pick_names = song.plan.picks.empty() ? models::NameMap() : splice::pick_names(song);
  for (const auto& pick : song.plan.picks) {
    const auto* from = splice::find_change(song.plan, pick.from_id);
    const auto* into = splice::find_change(song.plan, pick.into_id);
    std::string from_summary = from ? splice::change_summary(*from, pick_names) : std::string();
    std::string into_summary = into ? splice::change_summary(*into, song.names) : std::string();
    // Both sides changed one thing and their lines read alike (a clip each
    // side edited), or each is an order: each names the variation whose
    // version it is.
    const auto is_order = [](const splice::SpliceChange* change) {
      return change && change->part && change->part->kind == splice::TrackPart::Kind::DeviceOrder;
    };
    if (from_summary == into_summary || (is_order(from) && is_order(into))) {
      // Two copies of one loop put in one place: each says which clip it copies.
      if (from_summary == into_summary && from != nullptr && into != nullptr) {
        const models::Meter meter = models::meter_of(song.into->model);
        from_summary += copy_source_text(*from, song.from->model, meter);
        into_summary += copy_source_text(*into, song.into->model, meter);
      }
      from_summary += fmt::format(" — as '{}' has it", songs::short_variation(sides.from));
      into_summary += fmt::format(" — as '{}' has it", songs::short_variation(sides.into));
    }
    reply.picks.push_back(models::MergePlanPick{
        .key_id = pick.key_id,
        .key_summary = from ? std::string(splice::change_category(*from)) : std::string(),
        .from_summary = std::move(from_summary),
        .into_summary = std::move(into_summary)});
  }
  for (const auto& fallback : song.plan.fallbacks) {
    reply.fallbacks.push_back(models::MergePlanFallback{
        .key_id = fallback.id, .region_summary = fallback_row_summary(song, fallback)});
  }
  reply.fingerprint = std::move(fingerprint);
  return reply;
}

Response plan_merge(const config::RepoConfig& project, git_repository& repo,
                    const std::string& file, const Names& names) {
  auto from_tip = git::find_branch(repo, names.from);
  auto into_tip = git::find_branch(repo, names.into);
  if (!from_tip || !*from_tip || !into_tip || !*into_tip)
    return conservative_plan("Unknown variation for '" + file + "'");
  auto base = git::merge_base(repo, **from_tip, **into_tip);
  if (!base) return conservative_plan("'" + file + "' histories unrelated — whole-file merge");
  // `into` holds every save of `from` already: nothing to offer, whatever
  // `into` did since.
  if (*base == **from_tip) {
    return models::replies::MergePlanResult{
        .changes = {},
        .picks = {},
        .fallbacks = {},
        .clean = true,
        .fingerprint = fingerprint_of(*base, **from_tip, **into_tip)};
  }
  auto sides = read_sides(repo, file, prior_names(project.name, file), *base, **from_tip, **into_tip);
  if (!sides) return models::error_response(sides.error().message());
  if (!sides->base || !sides->from || !sides->into)
    return conservative_plan("'" + file + "' can't be read at both ends — whole-file merge");
  auto song = plan_song(std::move(*sides));
  if (!song) return conservative_plan("'" + file + "' can't be compared — whole-file merge");
  return plan_reply(*song, fingerprint_of(*base, **from_tip, **into_tip), names);
}

// ---- Apply --------------------------------------------------------------------

constexpr std::string_view kChangedMeanwhile =
    "The song changed while the merge review was open — '{}' has newer saves. Reopen the merge to "
    "review the current changes.";

std::string changed_meanwhile(const std::string& file) {
  return fmt::format(fmt::runtime(kChangedMeanwhile), file);
}

splice::ApprovalSet approvals_of(const splice::SplicePlan& plan, const cmd::MergeApply& c) {
  std::vector<std::string> ids = c.approved_ids;
  for (const auto& change : plan.changes)
    if (change.side == splice::Side::From && change.auto_approved) ids.push_back(change.id);
  // A pick's answer decides its from row, whatever else approved that row.
  std::unordered_set<std::string> kept_on_into;
  for (const auto& pick : c.picks) {
    auto group = std::find_if(plan.picks.begin(), plan.picks.end(),
                              [&](const splice::PickGroup& g) { return g.key_id == pick.key_id; });
    if (group == plan.picks.end()) continue;
    if (pick.side == "from") {
      ids.push_back(group->from_id);
    } else {
      kept_on_into.insert(group->from_id);
    }
  }
  std::erase_if(ids, [&](const std::string& id) { return kept_on_into.contains(id); });
  return splice::ApprovalSet::from_ids(ids);
}

// The rows answered that the splice could not carry: the one its checks
// name, or those it skipped for another reason than being there already.
std::optional<Response> refuse_uncarried(const splice::SplicePlan& plan, const models::NameMap& names,
                                         const std::string& file,
                                         const Result<splice::SplicedSong>& spliced) {
  // A row another carries is named by the row the review showed.
  const auto row_of = [&](const splice::SpliceChange& change) {
    const auto* shown = change.carried_by ? splice::find_change(plan, *change.carried_by) : &change;
    return splice::change_summary(shown ? *shown : change, names);
  };
  std::vector<std::string> rows;
  if (!spliced) {
    const std::string message = spliced.error().message();
    for (const auto& change : plan.changes) {
      if (change.side == splice::Side::From && message.find(change.id) != std::string::npos)
        rows.push_back(row_of(change));
    }
  } else {
    for (const auto& [id, reason] : spliced->outcome.skipped) {
      if (reason == splice::SkipReason::AlreadyApplied) continue;
      const auto* change = splice::find_change(plan, id);
      rows.push_back((change ? row_of(*change) : id) + " (" + std::string(splice::to_text(reason)) + ")");
    }
  }
  if (rows.empty()) return std::nullopt;
  std::string list;
  for (const auto& row : rows) {
    if (list.find(row) != std::string::npos) continue;
    if (!list.empty()) list += "; ";
    list += row;
  }
  return models::error_response(fmt::format(
      "'{}' was not merged: {} can't go in as answered — answer {} the other way and apply again. "
      "Nothing was written; your other answers stand.",
      file, list, rows.size() == 1 ? "it" : "them"));
}

// Whether a plan holds nothing of from's: no change, pick or region of its own.
bool brings_nothing(const splice::SplicePlan& plan) {
  const auto from_side = [](const auto& row) { return row.side == splice::Side::From; };
  return plan.picks.empty() && std::none_of(plan.changes.begin(), plan.changes.end(), from_side) &&
         std::none_of(plan.fallbacks.begin(), plan.fallbacks.end(), from_side);
}

// "you took “<region>” from '<from>' — that region only merges whole-file":
// the regions the review answered "from", as it showed them. A region of
// into's is one that from's side leaves out: "you took '<from>' over
// “<region>”, which '<into>' changed".
std::string took_whole_file_text(const splice::PlannedSong* song,
                                 const std::vector<models::MergeApplyFallbackSide>& choices,
                                 const std::string& file, const Names& names) {
  std::vector<std::string> froms, intos;
  for (const auto& choice : choices) {
    if (choice.side != "from" || song == nullptr) continue;
    for (const auto& fallback : song->plan.fallbacks) {
      if (fallback.id != choice.key_id) continue;
      std::string summary = fallback_row_summary(*song, fallback);
      if (splice::is_commit_line(summary)) summary.erase(0, 2);  // the row's mark
      const std::string quoted = "“" + summary + "”";
      auto& regions = fallback.side == splice::Side::From ? froms : intos;
      if (std::find(regions.begin(), regions.end(), quoted) == regions.end()) regions.push_back(quoted);
    }
  }
  const std::string from = "'" + songs::short_variation(names.from) + "'";
  if (froms.empty() && intos.empty())
    return "you took a part of '" + file + "' from " + from + " that only merges whole-file";
  const auto listed = [](const std::vector<std::string>& regions) {
    std::string text;
    for (std::size_t i = 0; i < regions.size(); ++i) text += (i > 0 ? ", " : "") + regions[i];
    return text;
  };
  std::string text = "you took ";
  if (!froms.empty()) text += listed(froms) + " from " + from;
  if (!intos.empty()) {
    text += (froms.empty() ? from : " and " + from) + " over " + listed(intos) + ", which '" +
            songs::short_variation(names.into) + "' changed";
  }
  return text + " — " +
         (froms.size() + intos.size() == 1 ? "that region only merges whole-file"
                                           : "those regions only merge whole-file");
}

// The tracks of the regions taken from `from`, in the plan's order, named
// as their rows name them; a region on the main track has none.
std::vector<tarno::merge::RegionTrack> taken_regions(const splice::PlannedSong& song,
                                                     const std::vector<models::MergeApplyFallbackSide>& choices) {
  std::vector<tarno::merge::RegionTrack> taken;
  for (const auto& fallback : song.plan.fallbacks) {
    const bool chosen = std::any_of(choices.begin(), choices.end(), [&](const auto& choice) {
      return choice.side == "from" && choice.key_id == fallback.id;
    });
    if (!chosen) continue;
    auto track = fallback.whole_track ? std::optional(fallback.whole_track->track)
                 : fallback.delta       ? tarno::merge::track_of(*fallback.delta)
                                        : std::nullopt;
    if (track) taken.push_back({*track, tarno::merge::track_name(song.names_of(fallback.side), *track)});
  }
  return taken;
}

Response apply_merge(DaemonState& state, OpenProject& p, const cmd::MergeApply& c, const Names& names) {
  if (auto refused = refuse_if_merge_open(state, c.repo)) return *refused;
  const std::string& file = c.file;
  // Variations only: a revision expression or a tag named like the branch
  // would leave a merge no resolve can settle, or a review that never matches.
  auto from_branch = tracks::merge_side_tip(p.repo, names.from, file, c.from);
  if (!from_branch) return models::error_response(from_branch.error().message());
  auto into_branch = tracks::merge_side_tip(p.repo, names.into, file, c.into);
  if (!into_branch) return models::error_response(into_branch.error().message());
  const git::Oid from_tip = *from_branch;
  const git::Oid into_tip = *into_branch;
  auto base = git::merge_base(p.repo, from_tip, into_tip);
  if (!base) return models::error_response("Cannot find merge base: ", base.error());
  if (c.fingerprint && !c.fingerprint->empty() &&
      *c.fingerprint != fingerprint_of(*base, from_tip, into_tip))
    return models::error_response(changed_meanwhile(file));
  // `into` already holds all of `from`: a splice would only rewrite the song.
  if (*base == from_tip) return models::replies::MergeResult{.conflicts = {}, .auto_merged = 0};

  auto sides = read_sides(p.repo, file, prior_names(p.config.name, file), *base, from_tip, into_tip);
  if (!sides) return models::error_response(sides.error().message());
  // The plan takes the bytes of the versions: a fallback after it reads
  // them again.
  bool sides_taken = false;
  // `taken`: the tracks of regions the musician took whole-file, which the
  // conflict names instead of whatever else both sides changed.
  auto fall_back = [&](const std::string& reason,
                       const std::vector<tarno::merge::RegionTrack>* taken = nullptr) -> Response {
    if (sides_taken) {
      sides = read_sides(p.repo, file, prior_names(p.config.name, file), *base, from_tip, into_tip);
      if (!sides) return models::error_response(sides.error().message());
    }
    std::optional<std::vector<models::MergeConflict>> conflicts;
    if (taken)
      conflicts = tarno::merge::region_conflicts(file, *taken, sides->base.value_or(""),
                                                 sides->from.value_or(""), sides->into.value_or(""));
    return register_whole_file_conflict(state, p.config.name, names.from, names.into, from_tip, file,
                                        *sides, reason, std::move(conflicts));
  };
  if (!sides->from || !sides->into)
    return fall_back("'" + file + "' can't be read on one side — it may have been deleted there");
  for (const auto& pick : c.picks)
    if (pick.side != "from" && pick.side != "into")
      return models::error_response("Invalid side '" + pick.side + "' — expected 'from' or 'into'");
  for (const auto& choice : c.fallback_sides)
    if (choice.side != "from" && choice.side != "into")
      return models::error_response("Invalid side '" + choice.side + "' — expected 'from' or 'into'");
  const bool took_whole_file_region =
      std::any_of(c.fallback_sides.begin(), c.fallback_sides.end(),
                  [](const models::MergeApplyFallbackSide& f) { return f.side == "from"; });
  // Nothing of from's to bring: into is left as it is, file and history.
  const auto nothing_to_merge = [&] {
    spdlog::info("Nothing to merge: {} already has everything from {} file={}", names.into, names.from, file);
    return Response(models::replies::MergeResult{.conflicts = {}, .auto_merged = 0});
  };
  if (!took_whole_file_region && sides->base && *sides->from == *sides->base) return nothing_to_merge();

  sides_taken = true;
  auto song = plan_song(std::move(*sides));
  // The review's words for what it took, with the plan to name it.
  if (took_whole_file_region) {
    const std::string reason = took_whole_file_text(song.get(), c.fallback_sides, file, names);
    if (!song) return fall_back(reason);
    const auto taken = taken_regions(*song, c.fallback_sides);
    return fall_back(reason, &taken);
  }
  if (!song) return fall_back("'" + file + "' couldn't be compared on one side");
  if (brings_nothing(song->plan)) return nothing_to_merge();
  // A review that saw only a whole-file plan never approved these changes.
  if (c.fingerprint && c.fingerprint->empty()) return models::error_response(changed_meanwhile(file));

  auto spliced = splice::splice_song(*song, approvals_of(song->plan, c));
  // One row that cannot go in as answered costs no other answer: nothing is
  // written, and the reply names it.
  if (auto refused = refuse_uncarried(song->plan, song->from_names, file, spliced)) return *refused;
  if (!spliced) {
    spdlog::warn("merge apply falls back to a whole-file conflict: {} file={}", spliced.error().message(), file);
    return fall_back(spliced.error().chain().back());
  }

  auto write_back = check_write_back(state, p.repo, p.config.name, names.into, file, kMergeAgain);
  if (!write_back) return models::error_response(write_back.error().message());
  const std::string message = "merge " + names.from + "→" + names.into + " (splice): " + file;
  auto written = commit_with_write_back(
      state, p.repo, names.into, file, std::string_view(spliced->als), *write_back, [&] {
        return git::commit_bytes_to_branch(p.repo, names.into, file, spliced->als, message, from_tip);
      });
  if (!written)
    return models::error_response("Failed to commit spliced blob for '" + file + "': ", written.error());
  if (written->kept_on) return models::error_response(merge_gave_way(file, names.from, *written));

  models::replies::MergeResult reply{.conflicts = {}, .auto_merged = 1};
  for (const auto& [id, reason] : spliced->outcome.skipped)
    reply.skipped.push_back(describe_skip(song->plan, song->from_names, id, reason));
  return reply;
}

}  // namespace

std::string label_automation_summary(const std::string& summary, const SemanticDelta& delta,
                                     const splice::DocIndex* own_index,
                                     const splice::DocIndex* other_index) {
  const std::string* param = std::visit(
      [](const auto& d) -> const std::string* {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, SemanticDelta::AutomationChanged> ||
                      std::is_same_v<D, SemanticDelta::AutomationLaneRemoved>)
          return &d.param;
        else return nullptr;
      },
      delta.value);
  if (param == nullptr) return summary;
  auto target = splice::parse_id_number(*param);
  if (!target) return summary;
  std::optional<std::string> label;
  for (const auto* index : {own_index, other_index}) {
    if (index == nullptr) continue;
    if ((label = index->automation_param_label(*target))) break;
  }
  constexpr std::string_view kSeparator = " — ";
  const auto at = summary.rfind(kSeparator);
  if (!label || at == std::string::npos || summary.substr(at + kSeparator.size()) != *param)
    return summary;
  return summary.substr(0, at + kSeparator.size()) + models::readable_text(*label);
}

std::optional<std::string> change_detail(const SemanticDelta& delta, const models::ProjectAst& base,
                                         const models::ProjectAst& own,
                                         const models::ProjectAst& other) {
  return clip_place(delta, {&own, &other, &base});
}

std::string describe_skip(const splice::SplicePlan& plan, const models::NameMap& names,
                          const std::string& id, splice::SkipReason reason) {
  const auto* change = splice::find_change(plan, id);
  const std::string summary = change ? splice::change_summary(*change, names) : id;
  return summary + " — skipped (" + std::string(splice::to_text(reason)) + ")";
}

Response handle_merge_preview(DaemonState& state, const cmd::MergePreview& command) {
  auto names = name_sides(command.file, command.from, command.into);
  if (!names) return models::error_response(names.error().message());
  const std::string& file = command.file;
  auto zero = [](std::string reason) {
    return models::replies::MergePreviewResult{
        .additions = 0, .benign = 0, .removals = {}, .overwrites = {std::move(reason)}};
  };
  auto project = find_project(state, command.repo);
  if (!project) return models::error_response("Unknown repo: " + command.repo);
  return with_repo(state, project->name, [&](git_repository& repo) -> Response {
    auto from_tip = git::find_branch(repo, names->from);
    auto into_tip = git::find_branch(repo, names->into);
    if (!from_tip || !*from_tip || !into_tip || !*into_tip)
      return models::error_response("Unknown variation for '" + file + "'");
    auto base = git::merge_base(repo, **from_tip, **into_tip);
    if (!base) return zero("'" + file + "' histories unrelated — whole-file merge");
    auto sides = read_sides(repo, file, prior_names(project->name, file), *base, **from_tip, **into_tip);
    if (!sides) return models::error_response(sides.error().message());
    if (!sides->base || !sides->from) return zero("'" + file + "' can't be read at both ends — whole-file merge");
    auto base_set = parsers::ableton::parse_bytes(*sides->base);
    auto from_set = parsers::ableton::parse_bytes(*sides->from);
    if (!base_set || !from_set) return zero("'" + file + "' can't be compared — whole-file merge");
    const auto deltas = differ::diff(*base_set, *from_set);
    const auto set_names = models::NameMap::from_asts({*base_set, *from_set});
    models::replies::MergePreviewResult reply;
    for (const auto& delta : deltas) {
      switch (models::delta_class(delta)) {
        case models::DeltaClass::Addition: ++reply.additions; break;
        case models::DeltaClass::Benign: ++reply.benign; break;
        case models::DeltaClass::Removal: reply.removals.push_back(delta.display_summary(set_names)); break;
        case models::DeltaClass::ContentOverwrite:
          reply.overwrites.push_back(delta.display_summary(set_names));
          break;
      }
    }
    // What only merges with its whole track, or the whole file, is no
    // change the review can carry on its own.
    for (const auto& whole : splice::whole_tracks(*base_set, *from_set))
      reply.overwrites.push_back(splice::whole_track_summary(whole, set_names));
    for (const auto& reason : splice::uncarried_main_changes(*base_set, *from_set))
      reply.overwrites.push_back(splice::is_commit_line(reason) ? reason
                                                                : "~ Main track: " + reason);
    return reply;
  });
}

namespace {

// A merge reads three versions of a song at once, on threads of their own:
// what it freed would stay resident until the next save without this.
Response handing_memory_back(Response reply) {
  malloc_trim(0);
  return reply;
}

}  // namespace

Response handle_merge_plan(DaemonState& state, const cmd::MergePlan& command) {
  auto names = name_sides(command.file, command.from, command.into);
  if (!names) return models::error_response(names.error().message());
  auto project = find_project(state, command.repo);
  if (!project) return models::error_response("Unknown repo: " + command.repo);
  return handing_memory_back(with_repo(state, project->name, [&](git_repository& repo) {
    return plan_merge(*project, repo, command.file, *names);
  }));
}

Response handle_merge_apply(DaemonState& state, const cmd::MergeApply& command) {
  auto names = name_sides(command.file, command.from, command.into);
  if (!names) return models::error_response(names.error().message());
  return handing_memory_back(with_locked_project(
      state, command.repo, [&](OpenProject& p) { return apply_merge(state, p, command, *names); }));
}

}  // namespace tarno::handlers::merge
