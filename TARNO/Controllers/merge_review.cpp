/*
 * Holds the review rules as pure functions (splitting plan changes by side and approval, grouping
 * by name, tick marks, shared pick sides, summary marks) and MergeReviewState, which runs a plan
 * through them once in beginReview and then keeps the user's ticks, pick sides, fallback sides and
 * open groups. Lookups such as groupItems, tickAllGlyph and groupChoice read the cached groups.
 * Every mutator ends in bump, so a stamp and its signal always move together and QML bindings that
 * call those lookups re-evaluate. clear is beginReview with an empty plan plus emptying the open
 * tick groups.
 */
#include "Controllers/merge_review.hpp"

#include <algorithm>

#include "Models/view_maps.hpp"

namespace tarno::shell {

ReviewPartition partitionChanges(const std::vector<app::MergePlanChangeDTO>& changes) {
  ReviewPartition partition;
  for (const auto& change : changes) {
    // Only "from" changes enter either list. autoApproved wins over forcedPick, and a forced pick
    // that is not auto-approved lands in neither list.
    if (change.side != kFromSide) continue;
    if (change.autoApproved)
      partition.automatic.push_back(change);
    else if (!change.forcedPick)
      partition.toTick.push_back(change);
  }
  return partition;
}

QStringList autoApprovedIds(const app::MergePlanResult& plan) {
  QStringList ids;
  // The whole partition is rebuilt only to read its automatic list, so these ids match what
  // beginReview counts in autoCount_.
  for (const auto& change : partitionChanges(plan.changes).automatic) ids.append(change.id);
  return ids;
}

namespace {

// One pass in input order: a group per name, created where the name first occurs.
template <typename Group, typename Item, typename NameOf, typename ItemsOf>
std::vector<Group> grouped(const std::vector<Item>& items, NameOf nameOf, ItemsOf itemsOf) {
  std::vector<Group> groups;
  QHash<QString, std::size_t> indexOf;
  for (const auto& item : items) {
    const QString& name = nameOf(item);
    auto found = indexOf.constFind(name);
    if (found == indexOf.cend()) {
      // The group's position is stored rather than a pointer, so push_back reallocating groups
      // leaves earlier entries valid. Example: categories A, B, A give [A: items 1 and 3, B: item
      // 2].
      found = indexOf.insert(name, groups.size());
      groups.push_back(Group{name, {}});
    }
    itemsOf(groups[*found]).push_back(item);
  }
  return groups;
}

}  // namespace

std::vector<ChangeGroup> changeGroups(const std::vector<app::MergePlanChangeDTO>& changes) {
  return grouped<ChangeGroup>(
      changes, [](const app::MergePlanChangeDTO& c) -> const QString& { return c.category; },
      [](ChangeGroup& g) -> auto& { return g.items; });
}

std::vector<PicksGroup> pickGroups(const std::vector<app::MergePlanPickDTO>& picks) {
  return grouped<PicksGroup>(
      picks, [](const app::MergePlanPickDTO& p) -> const QString& { return p.keySummary; },
      [](PicksGroup& g) -> auto& { return g.picks; });
}

TickMark tickMark(const ChangeGroup& group, const QSet<QString>& ticked) {
  const auto t = std::count_if(group.items.begin(), group.items.end(),
                               [&](const app::MergePlanChangeDTO& c) { return ticked.contains(c.id); });
  // An empty group stops here as None, so it never reads as All. With 3 items, 2 ticked gives Some
  // and 3 ticked gives All.
  if (t == 0) return TickMark::None;
  return t == static_cast<std::ptrdiff_t>(group.items.size()) ? TickMark::All : TickMark::Some;
}

QString tickMarkGlyph(TickMark mark) {
  switch (mark) {
    case TickMark::None: return QStringLiteral("\u2610");
    case TickMark::All: return QStringLiteral("\u2611");
    // Some breaks to the final return, which also serves any value outside the three cases.
    case TickMark::Some: break;
  }
  return QStringLiteral("\u25EA");
}

QSet<QString> tickAll(const ChangeGroup& group, QSet<QString> ticked) {
  // Decided once, before the loop. Example: 2 of 3 ticked gives all 3 ticked, and pressing again
  // unticks all 3.
  const bool untick = tickMark(group, ticked) == TickMark::All;
  for (const auto& change : group.items) {
    if (untick)
      ticked.remove(change.id);
    else
      ticked.insert(change.id);
  }
  return ticked;
}

bool applyEnabled(const std::vector<app::MergePlanPickDTO>& picks, const SideChoices& choices) {
  // all_of is true for an empty list, so a plan without picks can always apply. Only a key's
  // presence counts here; choosePick and chooseGroup already limit the values to the two sides.
  return std::all_of(picks.begin(), picks.end(),
                     [&](const app::MergePlanPickDTO& p) { return choices.contains(p.keyId); });
}

std::optional<QString> groupSide(const PicksGroup& group, const SideChoices& choices) {
  std::optional<QString> side;
  for (const auto& pick : group.picks) {
    auto found = choices.constFind(pick.keyId);
    // Sides into, into, from give none at the third pick. An empty group also gives none, because
    // side is never set.
    if (found == choices.cend() || (side && *side != *found)) return std::nullopt;
    side = *found;
  }
  return side;
}

QString classMark(const QString& deltaClass) {
  // An exact, case-sensitive match; any other text, an empty one included, gets "~".
  return deltaClass == QStringLiteral("addition") ? QStringLiteral("+") : QStringLiteral("~");
}

QString unmarkedSummary(const QString& summary) {
  static const QStringList kMarks{QStringLiteral("+ "), QStringLiteral("- "), QStringLiteral("~ "),
                                  QStringLiteral("\u2212 ")};
  for (const QString& mark : kMarks)
    if (summary.startsWith(mark)) return summary.mid(mark.size());
  return summary;
}

// MergeReviewState

void MergeReviewState::beginReview(app::MergePlanResult plan) {
  plan_ = std::move(plan);
  // Partitions plan_, not the moved-from parameter.
  ReviewPartition partition = partitionChanges(plan_.changes);
  autoCount_ = static_cast<int>(partition.automatic.size());
  tickCount_ = static_cast<int>(partition.toTick.size());
  autoGroups_ = changeGroups(partition.automatic);
  tickGroups_ = changeGroups(partition.toTick);
  pickGroups_ = shell::pickGroups(plan_.picks);
  ticked_.clear();
  picks_.clear();
  fallbacks_.clear();
  // Each fallback is stored explicitly on "into", so fallbackChoices lists it before the user
  // touches it.
  for (const auto& fallback : plan_.fallbacks) fallbacks_.insert(fallback.keyId, kIntoSide);
  // open_[Review] is left alone so open tick groups survive a new plan; clear empties it first.
  open_[Auto].clear();
  open_[Picks].clear();
  setRefusal(QString());
  emit planChanged();
  // Every stamp is bumped even when its set was already empty, so each binding re-reads against
  // the new plan.
  bump(tickStamp_, &MergeReviewState::ticksChanged);
  bump(pickStamp_, &MergeReviewState::picksChanged);
  bump(fallbackStamp_, &MergeReviewState::fallbacksChanged);
  bump(openStamp_, &MergeReviewState::openGroupsChanged);
}

void MergeReviewState::clear() {
  open_[Review].clear();
  beginReview({});
}

std::optional<QString> MergeReviewState::pickSide(const QString& keyId) const {
  auto found = picks_.constFind(keyId);
  if (found == picks_.cend()) return std::nullopt;
  return *found;
}

QString MergeReviewState::fallbackSide(const QString& keyId) const {
  // The default agrees with the "into" that beginReview seeds.
  return fallbacks_.value(keyId, kIntoSide);
}

void MergeReviewState::setIntoName(const QString& name) {
  // The guard keeps namesChanged from firing for an unchanged name; both names share that one
  // signal.
  if (name == intoName_) return;
  intoName_ = name;
  emit namesChanged();
}

void MergeReviewState::setFromName(const QString& name) {
  if (name == fromName_) return;
  fromName_ = name;
  emit namesChanged();
}

void MergeReviewState::setRefusal(const QString& text) {
  if (text == refusal_) return;
  refusal_ = text;
  emit refusalChanged();
}

QVariantList MergeReviewState::groupHeads(const std::vector<ChangeGroup>& groups) {
  QVariantList heads;
  for (const auto& group : groups)
    heads.append(QVariantMap{{"id", group.id}, {"count", static_cast<int>(group.items.size())}});
  return heads;
}

QVariantList MergeReviewState::pickGroups() const {
  QVariantList heads;
  for (const auto& group : pickGroups_) {
    // A group of one is shown as its pick alone.
    QVariant single = group.picks.size() == 1 ? QVariant(app::toViewMap(group.picks.front())) : QVariant();
    heads.append(QVariantMap{{"id", group.id}, {"count", static_cast<int>(group.picks.size())}, {"single", single}});
  }
  return heads;
}

QVariantList MergeReviewState::fallbacks() const {
  QVariantList rows;
  for (const auto& fallback : plan_.fallbacks) rows.append(app::toViewMap(fallback));
  return rows;
}

QStringList MergeReviewState::sorted(const QSet<QString>& set) {
  QStringList list(set.begin(), set.end());
  // A QSet has no order; sorting gives QML a list that stays the same while the set is unchanged.
  list.sort();
  return list;
}

QVariantMap MergeReviewState::mapOf(const SideChoices& choices) {
  QVariantMap map;
  for (auto it = choices.cbegin(); it != choices.cend(); ++it) map.insert(it.key(), it.value());
  return map;
}

const ChangeGroup* MergeReviewState::changeGroup(Section section, const QString& groupId) const {
  // Any section other than Auto, Picks included, reads tickGroups_; groupItems deals with Picks
  // before calling this.
  const auto& groups = section == Auto ? autoGroups_ : tickGroups_;
  auto found = std::find_if(groups.begin(), groups.end(), [&](const ChangeGroup& g) { return g.id == groupId; });
  return found == groups.end() ? nullptr : &*found;
}

const PicksGroup* MergeReviewState::picksGroup(const QString& groupId) const {
  auto found = std::find_if(pickGroups_.begin(), pickGroups_.end(),
                            [&](const PicksGroup& g) { return g.id == groupId; });
  return found == pickGroups_.end() ? nullptr : &*found;
}

QVariantList MergeReviewState::groupItems(Section section, const QString& groupId) const {
  QVariantList items;
  if (section == Picks) {
    if (const PicksGroup* group = picksGroup(groupId))
      for (const auto& pick : group->picks) items.append(app::toViewMap(pick));
  } else if (const ChangeGroup* group = changeGroup(section, groupId)) {
    for (const auto& change : group->items) items.append(app::toViewMap(change));
  }
  return items;
}

bool MergeReviewState::isOpen(Section section, const QString& groupId) const {
  // The bounds check keeps a Section value from QML outside 0..2 from indexing past open_.
  return section >= Auto && section <= Picks && open_[section].contains(groupId);
}

void MergeReviewState::toggleOpen(Section section, const QString& groupId) {
  if (section < Auto || section > Picks) return;
  QSet<QString>& open = open_[section];
  // QSet::remove reports whether the id was present, so one call both closes an open group and
  // tells when to open it.
  if (!open.remove(groupId)) open.insert(groupId);
  bump(openStamp_, &MergeReviewState::openGroupsChanged);
}

void MergeReviewState::toggleTick(const QString& changeId) {
  if (!ticked_.remove(changeId)) ticked_.insert(changeId);
  bump(tickStamp_, &MergeReviewState::ticksChanged);
}

QString MergeReviewState::tickAllGlyph(const QString& groupId) const {
  // Tick-all only works on the Review section. An unknown group shows the None glyph.
  const ChangeGroup* group = changeGroup(Review, groupId);
  return shell::tickMarkGlyph(group ? shell::tickMark(*group, ticked_) : TickMark::None);
}

bool MergeReviewState::anyTicked(const QString& groupId) const {
  const ChangeGroup* group = changeGroup(Review, groupId);
  return group && shell::tickMark(*group, ticked_) != TickMark::None;
}

void MergeReviewState::tickAll(const QString& groupId) {
  const ChangeGroup* group = changeGroup(Review, groupId);
  if (!group) return;
  // The set is moved into the pure function and its result assigned back.
  ticked_ = shell::tickAll(*group, std::move(ticked_));
  bump(tickStamp_, &MergeReviewState::ticksChanged);
}

namespace {
// Only the exact wire names pass; any other side leaves choices and stamps untouched.
bool isSide(const QString& side) { return side == kIntoSide || side == kFromSide; }
}  // namespace

void MergeReviewState::choosePick(const QString& keyId, const QString& side) {
  if (!isSide(side)) return;
  // Replaces any side chosen earlier for the key.
  picks_.insert(keyId, side);
  bump(pickStamp_, &MergeReviewState::picksChanged);
}

QString MergeReviewState::groupChoice(const QString& groupId) const {
  const PicksGroup* group = picksGroup(groupId);
  // "" for an unknown group, an unchosen pick or differing sides.
  return group ? groupSide(*group, picks_).value_or(QString()) : QString();
}

void MergeReviewState::chooseGroup(const QString& groupId, const QString& side) {
  const PicksGroup* group = picksGroup(groupId);
  if (!group || !isSide(side)) return;
  // Overwrites every pick of the group, including ones that already had the other side.
  for (const auto& pick : group->picks) picks_.insert(pick.keyId, side);
  bump(pickStamp_, &MergeReviewState::picksChanged);
}

void MergeReviewState::chooseFallback(const QString& keyId, const QString& side) {
  if (!isSide(side)) return;
  fallbacks_.insert(keyId, side);
  bump(fallbackStamp_, &MergeReviewState::fallbacksChanged);
}

void MergeReviewState::bump(int& stamp, void (MergeReviewState::*changed)()) {
  // Moves even when nothing changed, since callers bump unconditionally.
  ++stamp;
  emit(this->*changed)();
}

}  // namespace tarno::shell
