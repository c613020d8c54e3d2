// The merge plan review of a large plan: 2,000 changes and 200 picks, from
// the plan entering the review to the first frame, software renderer; once
// with every group closed (as a review opens) and once with all open.
// Prints only.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>

#include "Controllers/merge_review.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;

namespace {

const char* const kCategories[] = {"Tracks added", "Clips added",     "Clips arranged", "Clips edited",
                                   "Track settings", "Device settings", "Automation",   "Devices added"};

tarno::app::MergePlanResult plan(int changes, int picks) {
  tarno::app::MergePlanResult p;
  for (int i = 0; i < changes; ++i) {
    tarno::app::MergePlanChangeDTO c;
    c.id = QStringLiteral("c%1").arg(i);
    c.side = i % 10 == 9 ? QStringLiteral("into") : QStringLiteral("from");
    c.deltaClass = i % 3 == 0 ? QStringLiteral("addition") : QStringLiteral("content_overwrite");
    c.category = QString::fromUtf8(kCategories[i % 8]);
    c.summary = QStringLiteral("+ Clip 'Verse %1' on 'Track %2'").arg(i).arg(i % 24);
    if (i % 2) c.detail = QStringLiteral("bar %1.1.1").arg(i % 64);
    c.autoApproved = i % 2 == 0;
    p.changes.push_back(c);
  }
  for (int i = 0; i < picks; ++i)
    p.picks.push_back({.keyId = QStringLiteral("k%1").arg(i), .keySummary = QString::fromUtf8(kCategories[i % 5]),
                       .fromSummary = QStringLiteral("~ Volume of 'Track %1' 0.8").arg(i),
                       .intoSummary = QStringLiteral("~ Volume of 'Track %1' 0.6").arg(i)});
  p.fallbacks.push_back({.keyId = "wholefile", .regionSummary = "~ Automation of 'Cutoff' on 'Lead'"});
  return p;
}

// The plan enters the review, the review is made and shown; milliseconds to
// the first frame.
double firstFrame(QQmlEngine& engine, const tarno::app::MergePlanResult& p, bool allOpen) {
  QElapsedTimer shown;
  shown.start();
  MergeReviewState state;
  state.setIntoName("main");
  state.setFromName("chorus idea");
  state.beginReview(p);
  if (allOpen) {
    for (const auto& g : state.autoGroups()) state.toggleOpen(MergeReviewState::Auto, g.toMap()["id"].toString());
    for (const auto& g : state.tickGroups()) state.toggleOpen(MergeReviewState::Review, g.toMap()["id"].toString());
    for (const auto& g : state.pickGroups()) state.toggleOpen(MergeReviewState::Picks, g.toMap()["id"].toString());
  }
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport TARNO\nMergePlanReview { width: 360 }",
                    QUrl(QStringLiteral("qrc:/bench/Review.qml")));
  auto* root = qobject_cast<QQuickItem*>(component.beginCreate(engine.rootContext()));
  if (!root) {
    qWarning().noquote() << component.errorString();
    return -1;
  }
  root->setProperty("review", QVariant::fromValue(&state));
  component.completeCreate();
  const double ms = firstFrameMs(root, QSize(360, 700), shown);
  delete root;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  auto engine = makeEngine();

  // The first run pays for compiling the types; the figures are the later ones.
  firstFrame(*engine, plan(40, 6), true);

  const auto large = plan(2000, 200);
  std::printf("merge_review_bench (offscreen, software renderer)\n");
  std::printf("  review, 2,000 changes and 200 picks, groups closed, first frame: %8.1f ms\n",
              firstFrame(*engine, large, false));
  std::printf("  review, 2,000 changes and 200 picks, all groups open, first frame: %8.1f ms\n",
              firstFrame(*engine, large, true));
  return 0;
}
