// The song page's and album strip's pure texts, and the two-line middle
// elider, as tables.

#include <QtTest>

#include "Design/design_kit.hpp"
#include "Texts/middle_elider.hpp"
#include "Texts/song_texts.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using tarno::app::AlbumVersion;
using tarno::app::AlbumVersionSong;
using tarno::app::FileState;
using tarno::app::RepoViewModel;
using tarno::app::SongVersionRef;
using tarno::app::VariationInfo;

namespace {

// Fixed clock that every age in this file is measured from, so texts such as "saved 2h ago" come
// out the same on each run.
constexpr double kNow = 1'800'000'000;
// Marks the savedAgo column's "never saved" rows, in which lastSaved stays unset; no real age in
// these tables comes near this value.
constexpr qint64 kNever = std::numeric_limits<qint64>::min();

// Builds a song on branch song/song/main. A given savedAgo sets lastSaved that many seconds before
// kNow, so 90 gives kNow - 90, which reads as "saved 1m ago".
FileState song(std::optional<SongVersionRef> version, std::optional<qint64> savedAgo) {
  FileState s{.filename = "Song.als", .branch = "song/song/main"};
  s.lastVersion = std::move(version);
  if (savedAgo) s.lastSaved = qint64(kNow) - *savedAgo;
  return s;
}

// Builds a repo whose file states carry only a filename and a branch, which is all that
// currentLabel compares album pins against.
RepoViewModel project(std::vector<std::pair<QString, QString>> songs) {
  RepoViewModel repo{.name = "Proj"};
  for (auto& [file, branch] : songs) repo.fileStates.push_back(FileState{.filename = file, .branch = branch});
  return repo;
}

// Every pin made here gets commit "c0ffee", the same string the restore case later sets as a
// song's head commit.
AlbumVersion album(QString name, std::vector<std::pair<QString, QString>> pins) {
  AlbumVersion v{.name = std::move(name), .created = "2026-01-01T00:00:00Z"};
  for (auto& [file, variation] : pins) v.songs.push_back({file, variation, "c0ffee"});
  return v;
}

}  // namespace

class SongTextsTest : public QObject {
  Q_OBJECT

 private slots:
  // Only a lowercase ".als" suffix is dropped, and only once. A bare ".als" leaves an empty title.
  void titles_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::newRow("extension") << "Night Drive.als" << "Night Drive";
    QTest::newRow("upper case stays") << "Night Drive.ALS" << "Night Drive.ALS";
    QTest::newRow("no extension") << "Night Drive" << "Night Drive";
    QTest::newRow("only the last") << "a.als.als" << "a.als";
    QTest::newRow("bare extension") << ".als" << "";
  }
  void titles() {
    QFETCH(QString, file);
    QFETCH(QString, title);
    QCOMPARE(songTitle(file), title);
  }

  void metaLines_data() {
    QTest::addColumn<bool>("hasVersion");
    QTest::addColumn<qint64>("savedAgo");  // kNever: never saved
    QTest::addColumn<QString>("meta");     // empty: no meta line
    QTest::addColumn<bool>("registration");  // the time is the folder's registration
    // No version and no save time: songMetaLine gives no line at all, and value_or in metaLines
    // turns that into the empty string.
    QTest::newRow("neither") << false << kNever << "" << false;
    QTest::newRow("version only") << true << kNever << "final mix" << false;
    QTest::newRow("save only") << false << qint64(90) << "saved 1m ago" << false;
    QTest::newRow("both") << true << qint64(7200) << "final mix \u00b7 saved 2h ago" << false;
    // A save time 500 s after kNow does not read as a negative age. It reads "just now".
    QTest::newRow("future save") << false << qint64(-500) << "saved just now" << false;
    // The registration flag swaps "saved" for "tracked": 14 * 60 = 840 s reads "14m".
    QTest::newRow("tracked, never saved") << false << qint64(14 * 60) << "tracked 14m ago" << true;
  }
  void metaLines() {
    QFETCH(bool, hasVersion);
    QFETCH(qint64, savedAgo);
    QFETCH(QString, meta);
    QFETCH(bool, registration);
    // The version is set apart from the save time, which is applied at the next lines rather than
    // through song(), so kNever can leave lastSaved unset.
    auto version = hasVersion ? std::optional<SongVersionRef>(SongVersionRef{"final mix", "abc"}) : std::nullopt;
    FileState s = song(version, std::nullopt);
    if (savedAgo != kNever) s.lastSaved = qint64(kNow) - savedAgo;
    s.lastSavedIsRegistration = registration;
    QCOMPARE(songMetaLine(s, kNow).value_or(QString()), meta);
  }

  // With no version the range runs from the branch's parent to its tip. With a version it starts
  // at the version's commit, here "abc123", and is labelled "since <name>".
  void diffRanges() {
    QCOMPARE(diffRangeOf(song(std::nullopt, 10)),
             (DiffRange{"song/song/main~1", "song/song/main", "latest save"}));
    QCOMPARE(diffRangeOf(song(SongVersionRef{"v2", "abc123"}, 10)),
             (DiffRange{"abc123", "song/song/main", "since v2"}));
    // A rename at the tip is no save: the latest save is the change below it.
    FileState renamed = song(std::nullopt, 10);
    renamed.headCommit = "r2";
    renamed.lastChangeCommit = "s1";
    QCOMPARE(diffRangeOf(renamed), (DiffRange{"s1~1", "s1", "latest save"}));
    // When the last change is the head commit itself, the range falls back to the branch names.
    renamed.lastChangeCommit = "r2";
    QCOMPARE(diffRangeOf(renamed), (DiffRange{"song/song/main~1", "song/song/main", "latest save"}));
    // A save the status does not show yet is the latest.
    renamed.lastChangeCommit = "s1";
    // A commit passed in as the second argument wins over lastChangeCommit.
    QCOMPARE(diffRangeOf(renamed, QString("s3")), (DiffRange{"s3~1", "s3", "latest save"}));
  }

  // A lone variation is never deletable, whether current or not, and the current one is never
  // deletable. With two and none current, both are.
  void deletableVariations_data() {
    QTest::addColumn<QStringList>("variations");  // "*" marks the current one
    QTest::addColumn<QList<bool>>("deletable");
    QTest::newRow("only one, current") << QStringList{"*main"} << QList<bool>{false};
    QTest::newRow("only one, not current") << QStringList{"main"} << QList<bool>{false};
    QTest::newRow("two") << QStringList{"*main", "alt"} << QList<bool>{false, true};
    QTest::newRow("none current") << QStringList{"main", "alt"} << QList<bool>{true, true};
  }
  void deletableVariations() {
    QFETCH(QStringList, variations);
    QFETCH(QList<bool>, deletable);
    FileState s = song(std::nullopt, std::nullopt);
    // A leading "*" is stripped from the name and becomes the current flag.
    for (const QString& v : variations)
      s.variations.push_back(VariationInfo{v.startsWith('*') ? v.mid(1) : v, v.startsWith('*')});
    QList<bool> got;
    for (const VariationInfo& v : s.variations) got << variationDeletable(s, v);
    QCOMPARE(got, deletable);
  }

  void confirmationTexts() {
    QCOMPARE(variationDeleteText("demo"), "Delete demo? Unmerged work is lost.");
    QCOMPARE(versionDeleteText("final mix"), "Delete final mix? Its saves stay in history.");
    QCOMPARE(songDeleteText("Night Drive.als"),
             "Moves Night Drive.als to the Trash and removes its history from TARNO.");
  }

  // Only a branch beginning with lowercase "song/" and having at least three parts is shortened;
  // the variation is everything after the second slash, further slashes included. "song//x" has an
  // empty slug yet still gives "x". Anything else comes back whole.
  void shortVariations_data() {
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("variation");
    QTest::newRow("plain") << "song/demo/alt" << "alt";
    QTest::newRow("deeper") << "song/demo/alt/b" << "alt/b";
    QTest::newRow("empty slug") << "song//x" << "x";
    QTest::newRow("two parts") << "song/demo" << "song/demo";
    QTest::newRow("not a song branch") << "main" << "main";
    QTest::newRow("case matters") << "Song/demo/alt" << "Song/demo/alt";
  }
  void shortVariations() {
    QFETCH(QString, branch);
    QFETCH(QString, variation);
    QCOMPARE(shortVariation(branch), variation);
  }

  // The version list is read front to back, newest first. A label needs every repo song pinned to
  // its current variation, with no song missing and no extra song. Versions named under "auto/"
  // are snapshots and never give a name, even when they match.
  void currentLabels() {
    const RepoViewModel repo = project({{"A.als", "song/a/main"}, {"B.als", "song/b/alt"}});
    struct Case {
      const char* name;
      std::vector<AlbumVersion> versions;
      // Null stands for no open project, which always reads "unsaved".
      const RepoViewModel* repo;
      CurrentLabel label;
    };
    // Pins A to main and B to alt, the last segments of the repo's two branches.
    const AlbumVersion matching = album("mix 2", {{"A.als", "main"}, {"B.als", "alt"}});
    // The label's flag only says whether a version matched, so a version literally named "unsaved"
    // still yields true.
    const Case cases[] = {
        {"no project", {matching}, nullptr, {"unsaved", false}},
        {"no versions", {}, &repo, {"unsaved", false}},
        {"newest matches", {matching}, &repo, {"mix 2", true}},
        {"snapshots skipped", {album("auto/before restore", {}), matching}, &repo, {"mix 2", true}},
        {"an older version the songs match, as after restoring it",
         {album("mix 3", {{"A.als", "main"}, {"B.als", "main"}}), matching}, &repo, {"mix 2", true}},
        {"the newest of two that match",
         {album("mix 4", {{"A.als", "main"}, {"B.als", "alt"}}), album("mix 3", {{"A.als", "alt"}, {"B.als", "alt"}}),
          matching},
         &repo,
         {"mix 4", true}},
        {"a matching snapshot is not a name",
         {album("mix 3", {{"A.als", "main"}, {"B.als", "main"}}),
          album("auto/2026-01-01 120000", {{"A.als", "main"}, {"B.als", "alt"}})},
         &repo,
         {"unsaved", false}},
        {"a song too few", {album("mix 1", {{"A.als", "main"}})}, &repo, {"unsaved", false}},
        {"unknown song", {album("mix 1", {{"A.als", "main"}, {"C.als", "alt"}})}, &repo, {"unsaved", false}},
        // Named "unsaved" and matching: it looks saved.
        {"named unsaved", {album("unsaved", {{"A.als", "main"}, {"B.als", "alt"}})}, &repo, {"unsaved", true}},
    };
    // CurrentLabel is compared with ==, and the case name is the failure message.
    for (const Case& c : cases) QVERIFY2(currentLabel(c.versions, c.repo) == c.label, c.name);

    // A restore whose variation had moved on puts the song on a branch of
    // its own at the pinned commit: the commit matches, a later save does not.
    RepoViewModel restored = project({{"A.als", "song/a/from-mix-1"}, {"B.als", "song/b/alt"}});
    // A's branch name no longer says "main", but its head commit equals the pinned "c0ffee", so
    // mix 1 matches. Mix 2 pins B to main while B is on alt, so it is passed over.
    restored.fileStates[0].headCommit = "c0ffee";
    const std::vector<AlbumVersion> mixes{album("mix 2", {{"A.als", "main"}, {"B.als", "main"}}),
                                          album("mix 1", {{"A.als", "main"}, {"B.als", "alt"}})};
    QCOMPARE(currentLabel(mixes, &restored), (CurrentLabel{"mix 1", true}));
    // A different head commit means A has moved past the pin, and neither version matches.
    restored.fileStates[0].headCommit = "5aved0n";
    QCOMPARE(currentLabel(mixes, &restored), (CurrentLabel{"unsaved", false}));
    // With no head commit there is no commit to compare, and the branch's variation differs from
    // the pin.
    restored.fileStates[0].headCommit.reset();
    QCOMPARE(currentLabel(mixes, &restored), (CurrentLabel{"unsaved", false}));
    const RepoViewModel empty = project({});
    // An album with no pins matches a project with no songs.
    QVERIFY(matchesSaved(album("empty", {}), empty));
  }

  // elideMiddle puts one ellipsis (U+2026) in the middle of a text so that it wraps to at most two
  // lines of width 120. The loop checks four things: the head and tail come from the original's
  // two ends, neither end is empty, no surrogate pair is split, and the head is as long as it can
  // be.
  void middleElision() {
    (void)tarno::shell::test::registerShippedFonts();
    tarno::design::DesignKit kit;
    const QFont font = kit.font("IBM Plex Mono", 10.5, QFont::Normal);
    const qreal width = 120;
    struct Case {
      const char* name;
      QString text;
      bool shortened;
    };
    // The last case repeats one code point outside the basic plane 60 times, giving 120 UTF-16
    // units, to check that cuts fall between surrogate pairs.
    const Case cases[] = {
        {"short", "main", false},
        {"two lines", "chorus idea with a bridge", false},
        {"long words", "a very long variation name that needs more than two lines to show", true},
        {"one unbroken word", QString(80, 'x'), true},
        {"surrogates", QString::fromUtf8("\xF0\x9F\x8E\xB9").repeated(60), true},
    };
    for (const Case& c : cases) {
      const QString out = elideMiddle(c.text, font, width, 2);
      // This holds for every case, shortened or not.
      QVERIFY2(wrappedLineCount(out, font, width) <= 2, c.name);
      if (!c.shortened) {
        QVERIFY2(out == c.text, c.name);
        continue;
      }
      QVERIFY2(out.contains(QChar(0x2026)), c.name);
      // The cut is the first ellipsis: the text before it must be a prefix of the original, and
      // the text after it a suffix.
      const qsizetype cut = out.indexOf(QChar(0x2026));
      QVERIFY2(c.text.startsWith(out.left(cut)) && c.text.endsWith(out.mid(cut + 1)), c.name);
      QVERIFY2(!out.left(cut).isEmpty() && !out.mid(cut + 1).isEmpty(), c.name);
      // A head ending on a high surrogate would have split a pair in two.
      QVERIFY2(!out.left(cut).back().isHighSurrogate(), c.name);
      // One more character of the original would no longer fit.
      const QString longer = c.text.left(cut + (out.left(cut).back().isLowSurrogate() ? 2 : 1)) + QChar(0x2026) +
                             out.mid(cut + 1);
      // The head grown by one code point, two units when it ends on a pair, must overflow two
      // lines, which shows the head was already as long as it could be.
      QVERIFY2(wrappedLineCount(longer, font, width) > 2, c.name);
    }
  }
};

QTEST_MAIN(SongTextsTest)
#include "song_texts_test.moc"
