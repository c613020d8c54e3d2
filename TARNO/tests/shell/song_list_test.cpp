// A project card's song list and album versions strip against the real
// daemon: sets from its fixture builder are saved into the project, versions
// are named through the views' controllers, restores reach a stand-in Live.

#include <QDir>
#include <QProcess>
#include <QQmlContext>
#include <QtTest>

#include <functional>

#include "Controllers/shell_controllers.hpp"
#include "Controllers/song_list_controller.hpp"
#include "Texts/song_texts.hpp"
#include "Controllers/versions_strip_controller.hpp"
#include "ableton_bridge.hpp"
#include "running_lives.hpp"
#include "fixtures/set_builder.hpp"
#include "real_daemon.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;
using tarno::app::DaemonState;
using tarno::app::testing::Home;

namespace {

constexpr int kDeadline = 20000;
const QRegularExpression kQmlWarning(QStringLiteral("qrc:|\\.qml|QML|Binding loop|TypeError|ReferenceError"));

struct Session {
  Home home;
  RunningLives live;
  std::unique_ptr<DaemonState> state;
  tarno::testing::SetSpec spec = tarno::testing::full_set();

  Session() {
    auto options = tarno::app::testing::scaled(home);
    options.live = &live;
    state = std::make_unique<DaemonState>(options);
    if (!tarno::app::testing::startAndSettle(*state, 1, kDeadline)) qWarning("no project");
  }
  ~Session() { tarno::app::testing::stopDaemon(*state); }

  const tarno::app::RepoViewModel& repo() const { return state->repos().at(0); }
  // Saves the set into the project and waits until the daemon has committed
  // it and the state shows it (save times count in seconds).
  void save(const char* file) {
    auto savedAt = [&]() -> std::optional<qint64> {
      for (const auto& song : state->repos().at(0).fileStates)
        if (song.filename == QString::fromUtf8(file)) return song.lastSaved.value_or(0);
      return std::nullopt;
    };
    const auto before = savedAt();
    if (before) QTest::qWait(1100);
    tarno::testing::write_als((home.project() + "/" + file).toStdString(), spec);
    QVERIFY(QTest::qWaitFor([&] { return savedAt() && (!before || *savedAt() > *before); }, kDeadline));
  }
};


// The window takes the panel's height once the layout has caught up.
void settle(QmlWindow& w) {
  for (int pass = 0; pass < 3; ++pass) {
    w.window->resize(360, qCeil(w.root->implicitHeight()));
    QTest::qWait(50);
  }
}

// The panel on the session's state with the project's card expanded.
QmlWindow expandedCard(Session& s) {
  auto engine = makeEngine();
  engine->rootContext()->setContextProperty("daemonState", s.state.get());
  auto w = showQml("import QtQuick\nimport TARNO\nMenuBarView {}", std::move(engine));
  w.root->property("navigation").value<Navigation*>()->toggleExpanded(s.repo().id);
  settle(w);
  return w;
}

QString textOf(QQuickItem* root, const QString& name) {
  QQuickItem* item = findByName(root, name);
  return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
}

bool shown(QQuickItem* root, const QString& name) {
  QQuickItem* item = findByName(root, name);
  return item && item->isVisible();
}

}  // namespace

class SongListTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QTest::failOnWarning(kQmlWarning); }

  // The panel against the real daemon from its start: never an empty state
  // while projects exist, counts that agree with their number, and a song Live
  // has not saved since its folder was tracked said to be tracked.
  void theCardsSayWhatTheDaemonTracks() {
    Home home;
    const QString tracked = home.home() + "/Tracked";
    QVERIFY(QDir().mkpath(tracked));
    tarno::testing::write_als((tracked + "/Song.als").toStdString(), tarno::testing::full_set());
    QCOMPARE(QProcess::execute(QStringLiteral(TARNO_TEST_DEMO_SETUP), {tracked, "Tracked"}), 0);

    DaemonState state(tarno::app::testing::scaled(home));
    auto w = showPanelWindow(&state);
    QQuickItem* emptyState = findByName(w.root, "emptyState");
    bool saidEmpty = emptyState->isVisible();
    connect(emptyState, &QQuickItem::visibleChanged, this, [&] { saidEmpty = saidEmpty || emptyState->isVisible(); });
    QVERIFY(tarno::app::testing::startAndSettle(state, 2, kDeadline));
    // The card's meta line without its size on disk, which the repository's files decide.
    const auto meta = [&](const QString& project) {
      static const QRegularExpression size(QStringLiteral("^[0-9.]+ (bytes|kB|MB|GB)$"));
      for (const auto& repo : state.repos())
        if (QQuickItem* card = repo.name == project ? findByName(w.root, "repoCard:" + repo.id) : nullptr) {
          QStringList parts =
              findByName(card, "metaText")->property("text").toString().replace(QChar(0xA0), ' ').split(" \u00b7 ");
          parts.removeIf([](const QString& part) { return size.match(part).hasMatch(); });
          return parts.join(" \u00b7 ");
        }
      return QString();
    };
    const auto save = [&](const QString& file) {
      tarno::testing::write_als(file.toStdString(), tarno::testing::full_set());
    };
    struct Step {
      const char* what;
      std::function<void()> act;
      QString proj, tracked;
    };
    const Step steps[] = {
        {"at start", [] {}, "0 songs", "1 song \u00b7 tracked just now"},
        {"a first song saved", [&] { save(home.project() + "/A.als"); }, "1 song \u00b7 saved just now",
         "1 song \u00b7 tracked just now"},
        {"a second song saved", [&] { save(home.project() + "/B.als"); }, "2 songs \u00b7 saved just now",
         "1 song \u00b7 tracked just now"},
    };
    for (const Step& step : steps) {
      step.act();
      QTRY_COMPARE_WITH_TIMEOUT(meta("Proj"), step.proj, kDeadline);
      QTRY_COMPARE_WITH_TIMEOUT(meta("Tracked"), step.tracked, kDeadline);
    }
    QVERIFY(!saidEmpty);
    saveShot(w.grab(), "window-tracked-and-counted");
    tarno::app::testing::stopDaemon(state);
  }

  void songRowNamesAVersionAndKeepsItsField() {
    Session s;
    s.save("Night Drive.als");
    auto w = expandedCard(s);
    auto* nav = w.root->property("navigation").value<Navigation*>();

    QQuickItem* row = findByName(w.root, "songRow:Night Drive.als");
    QVERIFY(row);
    QCOMPARE(textOf(row, "songTitle"), "Night Drive");
    QCOMPARE(textOf(row, "songInfo"), "main · saved just now");
    QVERIFY(shown(row, "songBadge"));
    QVERIFY(shown(row, "songSave"));
    auto* list = findByName(w.root, "songList")->property("controller").value<SongListController*>();
    QVERIFY(list);

    // The field opens on the row; a save event refreshes the status and the
    // row (kept by its file name) keeps the field and the typed text.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(row, "songSave")));
    QVERIFY(shown(row, "versionNameField"));
    QVERIFY(!shown(row, "songSave"));
    list->setVersionNameText(QStringLiteral("  \n "));
    QVERIFY(!findByName(row, "versionNameOk")->isEnabled());
    QCOMPARE(list->submitName("Night Drive.als"), false);  // blank: nothing sent
    QVERIFY(shown(row, "versionNameField"));
    list->setVersionNameText(QStringLiteral("  first take \n"));
    QVERIFY(findByName(row, "versionNameOk")->isEnabled());
    s.spec.tempo = 131;
    s.save("Night Drive.als");
    QCOMPARE(findByName(w.root, "songRow:Night Drive.als"), row);
    QVERIFY(shown(row, "versionNameField"));
    QCOMPARE(textOf(row, "versionNameField"), "  first take \n");
    saveShot(w.grab(), "card-song-naming");

    // A name the daemon refuses says why under the row; the field keeps the
    // text to be corrected, and the banner stays away.
    list->setVersionNameText(QStringLiteral("take.lock"));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(row, "versionNameOk")));
    QTRY_COMPARE_WITH_TIMEOUT(textOf(row, "nameRefusal"),
                              "Invalid version name: take.lock \u2014 a name cannot end in \".lock\"", kDeadline);
    QVERIFY(shown(row, "nameRefusal"));
    QCOMPARE(textOf(row, "versionNameField"), "take.lock");
    QVERIFY(!s.state->lastActionError());
    saveShot(w.grab(), "card-song-name-refused");
    list->setVersionNameText(QStringLiteral("  first take \n"));
    QVERIFY(!shown(row, "nameRefusal"));

    // OK sends the trimmed name and closes the field once the daemon took it.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(row, "versionNameOk")));
    QTRY_VERIFY_WITH_TIMEOUT(!list->namingFile(), kDeadline);
    QCOMPARE(list->versionNameText(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(s.repo().fileStates[0].lastVersion.has_value(), kDeadline);
    QCOMPARE(s.repo().fileStates[0].lastVersion->name, "first-take");  // the daemon's tag form
    QVERIFY(!s.repo().fileStates[0].changedSinceVersion);
    QVERIFY(!s.state->lastActionError());
    QTRY_COMPARE_WITH_TIMEOUT(textOf(row, "songInfo"), "main · first-take · saved just now", kDeadline);
    QVERIFY(!shown(row, "songSave"));
    QVERIFY(!shown(row, "songBadge"));
    QCOMPARE(findByName(row, "songMark")->property("changed").toBool(), false);

    // A second song; then the card as it shows its songs.
    s.spec.tracks.at(0).name = "Pads";
    s.save("Dawn.als");
    settle(w);
    QCOMPARE(findByName(w.root, "songRow:Night Drive.als"), row);
    saveShot(w.grab(), "card-song-list");

    // The empty space right of the title opens the song's page; "Save" does not.
    QQuickItem* dawn = findByName(w.root, "songRow:Dawn.als");
    QQuickItem* open = findByName(dawn, "songOpen");
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(dawn, "songSave")));
    QVERIFY(!nav->hasOpenSong());
    QCOMPARE(list->namingFileText(), "Dawn.als");
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {},
                      open->mapToScene(QPointF(open->width() - 4, open->height() / 2)).toPoint());
    QVERIFY(nav->hasOpenSong());
    QCOMPARE(nav->openSongRepo(), "Proj");
    QCOMPARE(nav->openSongFile(), "Dawn.als");
    QCOMPARE(list->namingFileText(), "Dawn.als");  // opening leaves the field
  }

  void albumStripNamesRestoresAndShowsSafetySnapshots() {
    Session s;
    s.save("Intro.als");
    auto w = expandedCard(s);
    auto* strip = findByName(w.root, "versionsStrip")->property("controller").value<VersionsStripController*>();
    QVERIFY(strip);
    QCOMPARE(textOf(w.root, "albumCurrent"), "current · unsaved");
    QVERIFY(!shown(w.root, "albumPanel"));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "albumToggle")));
    QVERIFY(strip->isOpen());
    settle(w);
    QCOMPARE(textOf(w.root, "currentName"), "unsaved configuration");
    QVERIFY(!shown(w.root, "safetyToggle"));

    // A name of only blanks is never sent.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "albumSave")));
    QVERIFY(shown(w.root, "albumNameField"));
    strip->setNewVersionName(QStringLiteral(" \t\n"));
    QVERIFY(!findByName(w.root, "albumNameOk")->isEnabled());
    QCOMPARE(strip->submitName(), false);
    QVERIFY(strip->isNaming());

    // Without a note, then with one; the form closes before the daemon answers.
    strip->setNewVersionName(QStringLiteral("  first mix "));
    strip->setNewVersionNote(QStringLiteral("   "));
    QVERIFY(strip->submitName());
    QVERIFY(!strip->isNaming());
    QCOMPARE(strip->newVersionName(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(strip->versions().size(), size_t(1), kDeadline);
    QCOMPARE(strip->versions()[0].name, "first mix");
    QCOMPARE(strip->versions()[0].note, std::nullopt);
    QCOMPARE(strip->currentLabel(), "first mix");
    QVERIFY(strip->currentMatched());
    QTRY_COMPARE_WITH_TIMEOUT(textOf(w.root, "albumCurrent"), "current · first mix", kDeadline);
    QCOMPARE(findByName(w.root, "currentSquare")->property("mode").toInt(), 2);  // off

    s.spec.tempo = 90;
    s.save("Intro.als");  // Intro moves past the pinned commit
    strip->startNaming();
    strip->setNewVersionName(QStringLiteral("second mix"));
    strip->setNewVersionNote(QStringLiteral(" warm master\n"));
    QVERIFY(strip->submitName());
    QTRY_COMPARE_WITH_TIMEOUT(strip->versions().size(), size_t(2), kDeadline);
    QCOMPARE(strip->versions()[0].name, "second mix");
    QCOMPARE(strip->versions()[0].note, QStringLiteral("warm master"));

    // Restoring the older one: a safety snapshot first, the Live notice, a
    // refresh (the song now sits on the variation made for the restore) and a
    // refetch that shows the snapshot.
    const QString branchBefore = s.repo().fileStates[0].branch;
    strip->restore("first mix");
    QTRY_VERIFY_WITH_TIMEOUT(s.state->abletonNotice().has_value(), kDeadline);
    QCOMPARE(s.state->abletonNotice()->repoName, "Proj");
    QCOMPARE(s.state->abletonNotice()->file, std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(s.repo().fileStates[0].branch != branchBefore, kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(strip->safetySnapshots().size(), 1, kDeadline);
    const QVariantMap snapshot = strip->safetySnapshots()[0].toMap();
    QVERIFY(snapshot["name"].toString().startsWith("auto/"));
    QCOMPARE(strip->namedVersions().size(), 2);
    QVERIFY(!s.state->lastActionError());
    // The strip names the version the song now matches, older though it is.
    QTRY_COMPARE_WITH_TIMEOUT(strip->currentLabel(), "first mix", kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(w.root, "albumCurrent"), "current · first mix", kDeadline);

    // Restoring the snapshot adds another one.
    settle(w);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(w.root, "safetyToggle")));
    QVERIFY(strip->showSafetySnapshots());
    settle(w);
    QCOMPARE(textOf(w.root, "safetyLabel"), "safety snapshots (1)");
    QQuickItem* snapshotRow = findByName(w.root, "albumVersion:" + snapshot["name"].toString());
    QVERIFY(snapshotRow && snapshotRow->isVisible());
    QCOMPARE(textOf(snapshotRow, "versionName"), snapshot["name"].toString());
    QCOMPARE(textOf(snapshotRow, "versionCreated"), QDate::currentDate().toString("MMM d, yyyy"));
    QTest::qWait(1100);  // snapshots are named to the second
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(findByName(snapshotRow, "versionRestore")));
    QTRY_COMPARE_WITH_TIMEOUT(strip->safetySnapshots().size(), 2, kDeadline);
    // Back on "main" where it was: the newest version again.
    QTRY_COMPARE_WITH_TIMEOUT(strip->currentLabel(), "second mix", kDeadline);
    settle(w);
    QCOMPARE(textOf(w.root, "safetyLabel"), "safety snapshots (2)");
    saveShot(w.grab(), "album-strip-safety-snapshots");

    // A failed restore reports, raises no notice, and still refetches.
    s.state->setAbletonNotice(std::nullopt);
    strip->restore("no such mix");
    QTRY_VERIFY_WITH_TIMEOUT(s.state->lastActionError().has_value(), kDeadline);
    QCOMPARE(*s.state->lastActionError(), "Restore version error: No version named 'no such mix'");
    QTest::qWait(300);
    QVERIFY(!s.state->abletonNotice());
  }

  // Actions outlive the strip: a restore started by a strip that goes away at
  // once still restores, and the replies for the gone strip are dropped.
  void restoreRunsOnAfterTheStripIsGone() {
    Session s;
    s.save("Intro.als");
    auto strip = std::make_unique<VersionsStripController>();
    strip->setDaemonState(s.state.get());
    strip->setRepoName("Proj");
    strip->startNaming();
    strip->setNewVersionName("mix");
    QVERIFY(strip->submitName());
    QTRY_COMPARE_WITH_TIMEOUT(strip->versions().size(), size_t(1), kDeadline);
    strip->restore("mix");
    strip->reload();
    strip.reset();
    QTRY_VERIFY_WITH_TIMEOUT(s.state->abletonNotice().has_value(), kDeadline);
    auto listed = tarno::app::testing::startTask(s.state->fetchAlbumVersions("Proj"));
    QTRY_VERIFY_WITH_TIMEOUT(listed->has_value(), kDeadline);
    QVERIFY(std::any_of((*listed)->begin(), (*listed)->end(),
                        [](const auto& v) { return isSafetySnapshot(v); }));
  }

  // An album version may be named "unsaved": the flag, not the text, decides.
  void albumVersionNamedUnsavedLooksSaved() {
    Session s;
    s.save("Intro.als");
    VersionsStripController strip;
    strip.setDaemonState(s.state.get());
    strip.setRepoName("Proj");
    strip.startNaming();
    strip.setNewVersionName("unsaved");
    QVERIFY(strip.submitName());
    QTRY_COMPARE_WITH_TIMEOUT(strip.versions().size(), size_t(1), kDeadline);
    QCOMPARE(strip.currentLabel(), "unsaved");
    QVERIFY(strip.currentMatched());
    // A song added since: now truly unsaved.
    s.save("Outro.als");
    QVERIFY(!strip.currentMatched());
  }
};

QTEST_MAIN(SongListTest)
#include "song_list_test.moc"
