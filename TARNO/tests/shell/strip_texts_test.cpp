// The texts and derived values of the song list and the album versions
// strip: titles, info lines, short variations, the current configuration and
// creation dates (TZ=UTC, C locale).

#include <QtTest>

#include "Views/strip_texts.hpp"

using namespace tarno::shell;
using tarno::app::AlbumVersion;
using tarno::app::AlbumVersionSong;
using tarno::app::FileState;
using tarno::app::RepoViewModel;

Q_DECLARE_METATYPE(FileState)
Q_DECLARE_METATYPE(std::vector<AlbumVersion>)
Q_DECLARE_METATYPE(CurrentConfiguration)

namespace {

constexpr double kNow = 1'700'000'000;

FileState song(const char* file, const char* variation) {
  return FileState{.filename = QString::fromUtf8(file),
                   .branch = QStringLiteral("song/%1/%2").arg(QString::fromUtf8(file), QString::fromUtf8(variation))};
}

AlbumVersion album(const char* name, std::vector<AlbumVersionSong> songs) {
  return AlbumVersion{.name = QString::fromUtf8(name), .created = "2026-01-02T03:04:05Z", .songs = std::move(songs)};
}

// A project with Intro.als on main and Outro.als on alt.
RepoViewModel project() {
  return RepoViewModel{.name = "P", .fileStates = {song("Intro.als", "main"), song("Outro.als", "alt")}};
}

const std::vector<AlbumVersionSong> kPinned{{"Intro.als", "main", "c1"}, {"Outro.als", "alt", "c2"}};

}  // namespace

class StripTextsTest : public QObject {
  Q_OBJECT

 private slots:
  void title_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::newRow(".als dropped") << "Night Drive.als" << "Night Drive";
    QTest::newRow(".ALS kept") << "LOUD.ALS" << "LOUD.ALS";
    QTest::newRow("no extension") << "Sketch" << "Sketch";
    QTest::newRow("only the last") << "a.als.als" << "a.als";
  }
  void title() {
    QFETCH(QString, file);
    QFETCH(QString, title);
    QCOMPARE(songTitle(file), title);
  }

  void infoLine_data() {
    QTest::addColumn<FileState>("song");
    QTest::addColumn<QString>("line");
    FileState all{.filename = "A.als",
                  .lastVersion = tarno::app::SongVersionRef{"v2", "c"},
                  .variations = {{"main", false}, {"chorus-idea", true}, {"other", true}},
                  .lastSaved = qint64(kNow) - 300};
    QTest::newRow("all three, first current") << all << "chorus-idea · v2 · saved 5m ago";
    FileState noVersion = all;
    noVersion.lastVersion.reset();
    QTest::newRow("no version") << noVersion << "chorus-idea · saved 5m ago";
    FileState none{.filename = "A.als", .variations = {{"main", false}}};
    QTest::newRow("nothing: title alone") << none << "";
    FileState versionOnly{.filename = "A.als", .lastVersion = tarno::app::SongVersionRef{"<b>v</b>", "c"}};
    QTest::newRow("markup stays text") << versionOnly << "<b>v</b>";
  }
  void infoLine() {
    QFETCH(FileState, song);
    QFETCH(QString, line);
    QCOMPARE(songInfoLine(song, kNow), line);
  }

  void shortVariation_data() {
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("variation");
    QTest::newRow("song branch") << "song/demo/alt" << "alt";
    QTest::newRow("keeps further slashes") << "song/demo/alt/b" << "alt/b";
    QTest::newRow("empty slug") << "song//x" << "x";
    QTest::newRow("two parts whole") << "song/demo" << "song/demo";
    QTest::newRow("other branch whole") << "main" << "main";
    QTest::newRow("prefix is exact") << "Song/demo/alt" << "Song/demo/alt";
  }
  void shortVariation() {
    QFETCH(QString, branch);
    QFETCH(QString, variation);
    QCOMPARE(tarno::shell::shortVariation(branch), variation);
  }

  void current_data() {
    QTest::addColumn<std::vector<AlbumVersion>>("versions");
    QTest::addColumn<CurrentConfiguration>("current");
    const CurrentConfiguration unsaved{"unsaved", false};
    QTest::newRow("none") << std::vector<AlbumVersion>{} << unsaved;
    QTest::newRow("only safety snapshots")
        << std::vector<AlbumVersion>{album("auto/pre-restore-1", kPinned)} << unsaved;
    QTest::newRow("newest named matches")
        << std::vector<AlbumVersion>{album("auto/x", {}), album("mix-2", kPinned), album("mix-1", {})}
        << CurrentConfiguration{"mix-2", true};
    QTest::newRow("older one matching is not tested")
        << std::vector<AlbumVersion>{album("mix-2", {{"Intro.als", "alt", "c"}, {"Outro.als", "alt", "c"}}),
                                     album("mix-1", kPinned)}
        << unsaved;
    QTest::newRow("a song added since")
        << std::vector<AlbumVersion>{album("mix", {{"Intro.als", "main", "c"}})} << unsaved;
    QTest::newRow("a pinned file renamed since")
        << std::vector<AlbumVersion>{album("mix", {{"Intro.als", "main", "c"}, {"Old.als", "alt", "c"}})}
        << unsaved;
    // The name is a label, the flag says it matched.
    QTest::newRow("named unsaved and matching")
        << std::vector<AlbumVersion>{album("unsaved", kPinned)} << CurrentConfiguration{"unsaved", true};
  }
  void current() {
    QFETCH(std::vector<AlbumVersion>, versions);
    QFETCH(CurrentConfiguration, current);
    const RepoViewModel repo = project();
    QCOMPARE(currentConfiguration(versions, &repo), current);
  }

  void currentWithoutProjectOrSongs() {
    QCOMPARE(currentConfiguration({album("mix", kPinned)}, nullptr), (CurrentConfiguration{"unsaved", false}));
    // No songs pinned, none in the project: a match.
    const RepoViewModel empty{.name = "P"};
    QCOMPARE(currentConfiguration({album("empty", {})}, &empty), (CurrentConfiguration{"empty", true}));
    // A branch outside "song/" is compared whole.
    RepoViewModel plain{.name = "P", .fileStates = {FileState{.filename = "A.als", .branch = "main"}}};
    QVERIFY(matchesSaved(album("m", {{"A.als", "main", "c"}}), plain));
  }

  void formattedCreated_data() {
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zulu") << "2026-03-01T10:00:00Z" << "Mar 1, 2026";
    QTest::newRow("offset crosses midnight") << "2026-03-01T23:30:00-02:00" << "Mar 2, 2026";
    QTest::newRow("positive offset") << "2026-01-01T00:30:00+01:00" << "Dec 31, 2025";
    QTest::newRow("3-digit fraction") << "2026-07-04T12:00:00.123Z" << "Jul 4, 2026";
    QTest::newRow("6-digit fraction") << "2026-07-04T12:00:00.123456+00:00" << "Jul 4, 2026";
    QTest::newRow("9-digit fraction") << "2026-07-04T12:00:00.123456789Z" << "Jul 4, 2026";
    QTest::newRow("2-digit fraction raw") << "2026-07-04T12:00:00.12Z" << "2026-07-04T12:00:00.12Z";
    QTest::newRow("no zone raw") << "2026-07-04T12:00:00" << "2026-07-04T12:00:00";
    QTest::newRow("bare date raw") << "2026-07-04" << "2026-07-04";
    QTest::newRow("space for T raw") << "2026-07-04 12:00:00Z" << "2026-07-04 12:00:00Z";
    QTest::newRow("no such day raw") << "2026-02-30T12:00:00Z" << "2026-02-30T12:00:00Z";
    QTest::newRow("hour 24 raw") << "2026-02-03T24:00:00Z" << "2026-02-03T24:00:00Z";
    QTest::newRow("offset out of range raw") << "2026-02-03T10:00:00+24:00" << "2026-02-03T10:00:00+24:00";
    QTest::newRow("not a date") << "yesterday" << "yesterday";
    QTest::newRow("empty") << "" << "";
  }
  void formattedCreated() {
    QFETCH(QString, created);
    QFETCH(QString, shown);
    QCOMPARE(tarno::shell::formattedCreated(created), shown);
  }
};

QTEST_GUILESS_MAIN(StripTextsTest)
#include "strip_texts_test.moc"
