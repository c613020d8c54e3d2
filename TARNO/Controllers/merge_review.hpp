#pragma once
// The review of a merge plan: which changes are listed where, how they group,
// and the choices the user makes (ticks, pick sides, fallback sides, open
// groups). Pure functions for the rules; MergeReviewState holds the choices
// for one merge panel and is what the review's QML binds to. Nothing here
// talks to the daemon.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "Models/records.hpp"

namespace tarno::shell {

// The two sides of a merge, as the wire names them.
inline const QString kIntoSide = QStringLiteral("into");
inline const QString kFromSide = QStringLiteral("from");

// Changes of the merged-in side, in plan order: approved by the daemon, or
// waiting for a tick. Changes of the other side and one side of a pick are
// in neither list.
struct ReviewPartition {
  std::vector<app::MergePlanChangeDTO> automatic;
  std::vector<app::MergePlanChangeDTO> toTick;
};
ReviewPartition partitionChanges(const std::vector<app::MergePlanChangeDTO>& changes);
// The ids of the automatic changes, in plan order.
QStringList autoApprovedIds(const app::MergePlanResult& plan);

// Groups named by category (changes) or key summary (picks), in the order the
// name first occurs; items keep plan order.
struct ChangeGroup {
  QString id;
  std::vector<app::MergePlanChangeDTO> items;
};
struct PicksGroup {
  QString id;
  std::vector<app::MergePlanPickDTO> picks;
};
std::vector<ChangeGroup> changeGroups(const std::vector<app::MergePlanChangeDTO>& changes);
std::vector<PicksGroup> pickGroups(const std::vector<app::MergePlanPickDTO>& picks);

// Pick or fallback key id to the chosen side.
using SideChoices = QHash<QString, QString>;

enum class TickMark { None, Some, All };
TickMark tickMark(const ChangeGroup& group, const QSet<QString>& ticked);
QString tickMarkGlyph(TickMark mark);
// The tick-all button: ticks every item unless all are ticked, then unticks all.
QSet<QString> tickAll(const ChangeGroup& group, QSet<QString> ticked);

// Apply waits until every pick of the plan has a side.
bool applyEnabled(const std::vector<app::MergePlanPickDTO>& picks, const SideChoices& choices);
// The side every pick of the group has; none when one is unchosen or they differ.
std::optional<QString> groupSide(const PicksGroup& group, const SideChoices& choices);
// "+" for an addition; every other class, unknown ones included, is "~".
QString classMark(const QString& deltaClass);
// A change's summary without the daemon's own leading mark ("+ ", "- ",
// "~ "), for a row that draws its class mark beside it.
QString unmarkedSummary(const QString& summary);

// The choice state of one merge panel's review, and the plan it reviews.
class MergeReviewState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString intoName READ intoName WRITE setIntoName NOTIFY namesChanged)
  Q_PROPERTY(QString fromName READ fromName WRITE setFromName NOTIFY namesChanged)
  // [{id, count}] per section; the rows of a group come from groupItems.
  Q_PROPERTY(QVariantList autoGroups READ autoGroups NOTIFY planChanged)
  Q_PROPERTY(QVariantList tickGroups READ tickGroups NOTIFY planChanged)
  Q_PROPERTY(QVariantList pickGroups READ pickGroups NOTIFY planChanged)
  Q_PROPERTY(QVariantList fallbacks READ fallbacks NOTIFY planChanged)
  Q_PROPERTY(int autoCount READ autoCount NOTIFY planChanged)
  Q_PROPERTY(int tickCount READ tickCount NOTIFY planChanged)
  Q_PROPERTY(int pickCount READ pickCount NOTIFY planChanged)
  Q_PROPERTY(int fallbackCount READ fallbackCount NOTIFY planChanged)
  Q_PROPERTY(QStringList tickedIds READ tickedIds NOTIFY ticksChanged)
  Q_PROPERTY(QVariantMap pickChoices READ pickChoices NOTIFY picksChanged)
  Q_PROPERTY(QVariantMap fallbackChoices READ fallbackChoices NOTIFY fallbacksChanged)
  Q_PROPERTY(QStringList expandedAutoGroups READ expandedAutoGroups NOTIFY openGroupsChanged)
  Q_PROPERTY(QStringList expandedTickGroups READ expandedTickGroups NOTIFY openGroupsChanged)
  Q_PROPERTY(QStringList expandedPickGroups READ expandedPickGroups NOTIFY openGroupsChanged)
  Q_PROPERTY(bool applyEnabled READ isApplyEnabled NOTIFY picksChanged)
  // The daemon's word on the last apply it refused (it names the rows that
  // cannot go in as answered); empty otherwise.
  Q_PROPERTY(QString refusal READ refusal NOTIFY refusalChanged)
  // Bumped on every change of their part of the state: a binding that calls
  // one of the lookups below reads the matching stamp to be re-evaluated.
  Q_PROPERTY(int tickStamp READ tickStamp NOTIFY ticksChanged)
  Q_PROPERTY(int pickStamp READ pickStamp NOTIFY picksChanged)
  Q_PROPERTY(int fallbackStamp READ fallbackStamp NOTIFY fallbacksChanged)
  Q_PROPERTY(int openStamp READ openStamp NOTIFY openGroupsChanged)

 public:
  enum Section { Auto, Review, Picks };
  Q_ENUM(Section)

  using QObject::QObject;

  // A plan enters the review: ticks and pick sides empty, every fallback on
  // "into", auto and pick groups closed; open tick groups stay open; no refusal.
  void beginReview(app::MergePlanResult plan);
  // Everything empty, the open tick groups too.
  void clear();

  const app::MergePlanResult& plan() const { return plan_; }
  const QSet<QString>& ticked() const { return ticked_; }
  std::optional<QString> pickSide(const QString& keyId) const;
  // "into" for a fallback without an entry.
  QString fallbackSide(const QString& keyId) const;

  QString intoName() const { return intoName_; }
  void setIntoName(const QString& name);
  QString fromName() const { return fromName_; }
  void setFromName(const QString& name);
  QString refusal() const { return refusal_; }
  void setRefusal(const QString& text);

  QVariantList autoGroups() const { return groupHeads(autoGroups_); }
  QVariantList tickGroups() const { return groupHeads(tickGroups_); }
  QVariantList pickGroups() const;
  QVariantList fallbacks() const;
  int autoCount() const { return autoCount_; }
  int tickCount() const { return tickCount_; }
  int pickCount() const { return static_cast<int>(plan_.picks.size()); }
  int fallbackCount() const { return static_cast<int>(plan_.fallbacks.size()); }
  QStringList tickedIds() const { return sorted(ticked_); }
  QVariantMap pickChoices() const { return mapOf(picks_); }
  QVariantMap fallbackChoices() const { return mapOf(fallbacks_); }
  QStringList expandedAutoGroups() const { return sorted(open_[0]); }
  QStringList expandedTickGroups() const { return sorted(open_[1]); }
  QStringList expandedPickGroups() const { return sorted(open_[2]); }
  bool isApplyEnabled() const { return applyEnabled(plan_.picks, picks_); }
  int tickStamp() const { return tickStamp_; }
  int pickStamp() const { return pickStamp_; }
  int fallbackStamp() const { return fallbackStamp_; }
  int openStamp() const { return openStamp_; }

  // Changes as maps ({id, side, deltaClass, summary, detail, category, ...})
  // for an Auto or Review group, picks ({keyId, keySummary, ...}) for a Picks group.
  Q_INVOKABLE QVariantList groupItems(tarno::shell::MergeReviewState::Section section,
                                      const QString& groupId) const;
  Q_INVOKABLE bool isOpen(tarno::shell::MergeReviewState::Section section, const QString& groupId) const;
  Q_INVOKABLE void toggleOpen(tarno::shell::MergeReviewState::Section section, const QString& groupId);

  Q_INVOKABLE bool isTicked(const QString& changeId) const { return ticked_.contains(changeId); }
  Q_INVOKABLE void toggleTick(const QString& changeId);
  // The tick-all button's glyph, and whether any item of the group is ticked.
  Q_INVOKABLE QString tickAllGlyph(const QString& groupId) const;
  Q_INVOKABLE bool anyTicked(const QString& groupId) const;
  Q_INVOKABLE void tickAll(const QString& groupId);

  // "" while unchosen.
  Q_INVOKABLE QString pickChoice(const QString& keyId) const { return pickSide(keyId).value_or(QString()); }
  Q_INVOKABLE void choosePick(const QString& keyId, const QString& side);
  // The side all picks of the group share, or "".
  Q_INVOKABLE QString groupChoice(const QString& groupId) const;
  Q_INVOKABLE void chooseGroup(const QString& groupId, const QString& side);

  Q_INVOKABLE QString fallbackChoice(const QString& keyId) const { return fallbackSide(keyId); }
  Q_INVOKABLE void chooseFallback(const QString& keyId, const QString& side);

 signals:
  void namesChanged();
  void planChanged();
  void ticksChanged();
  void picksChanged();
  void fallbacksChanged();
  void openGroupsChanged();
  void refusalChanged();

 private:
  static QVariantList groupHeads(const std::vector<ChangeGroup>& groups);
  static QStringList sorted(const QSet<QString>& set);
  static QVariantMap mapOf(const SideChoices& choices);
  const ChangeGroup* changeGroup(Section section, const QString& groupId) const;
  const PicksGroup* picksGroup(const QString& groupId) const;
  // Moves a stamp on and tells its readers.
  void bump(int& stamp, void (MergeReviewState::*changed)());

  app::MergePlanResult plan_;
  std::vector<ChangeGroup> autoGroups_;
  std::vector<ChangeGroup> tickGroups_;
  std::vector<PicksGroup> pickGroups_;
  int autoCount_ = 0;
  int tickCount_ = 0;
  QString intoName_;
  QString fromName_;
  QString refusal_;
  QSet<QString> ticked_;
  SideChoices picks_;
  SideChoices fallbacks_;
  QSet<QString> open_[3];  // by Section
  int tickStamp_ = 0;
  int pickStamp_ = 0;
  int fallbackStamp_ = 0;
  int openStamp_ = 0;
};

// The rows' rules for QML.
class MergeReviewTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString classMark(const QString& deltaClass) const { return shell::classMark(deltaClass); }
  Q_INVOKABLE QString unmarkedSummary(const QString& summary) const { return shell::unmarkedSummary(summary); }
};

}  // namespace tarno::shell
