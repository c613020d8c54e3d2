// The song rows' info lines and the album version rows' creation dates
// (TZ=UTC, C locale).

#include <QtTest>

#include "Texts/strip_texts.hpp"

using namespace tarno::shell;
using tarno::app::FileState;

// Lets FileState serve as a QTest column type in infoLine_data.
Q_DECLARE_METATYPE(FileState)

namespace {

// Fixed clock for the save ages, so 300 s before it reads "5m ago".
constexpr double kNow = 1'700'000'000;

}  // namespace

class StripTextsTest : public QObject {
  Q_OBJECT

 private slots:
  // The line joins the current variation, the version name and the save or tracking age with " ·
  // ". A variation that is not current is left out, so a song with nothing else gives an empty
  // line.
  void infoLine_data() {
    QTest::addColumn<FileState>("song");
    QTest::addColumn<QString>("line");
    FileState all{.filename = "A.als",
                  .lastVersion = tarno::app::SongVersionRef{"v2", "c"},
                  .variations = {{"main", false}, {"chorus-idea", true}, {"other", true}},
                  .lastSaved = qint64(kNow) - 300};
    // Two variations are current here, and only the first of them is shown.
    QTest::newRow("all three, first current") << all << "chorus-idea · v2 · saved 5m ago";
    FileState noVersion = all;
    noVersion.lastVersion.reset();
    QTest::newRow("no version") << noVersion << "chorus-idea · saved 5m ago";
    FileState tracked = noVersion;
    tracked.lastSavedIsRegistration = true;
    QTest::newRow("tracked, never saved") << tracked << "chorus-idea · tracked 5m ago";
    FileState none{.filename = "A.als", .variations = {{"main", false}}};
    QTest::newRow("nothing: title alone") << none << "";
    FileState versionOnly{.filename = "A.als", .lastVersion = tarno::app::SongVersionRef{"<b>v</b>", "c"}};
    // The version name is returned as plain text, with its angle brackets neither escaped nor read
    // as markup.
    QTest::newRow("markup stays text") << versionOnly << "<b>v</b>";
  }
  void infoLine() {
    QFETCH(FileState, song);
    QFETCH(QString, line);
    QCOMPARE(songInfoLine(song, kNow), line);
  }

  // Only an ISO date with "T", a seconds field, a zone (Z or ±hh:mm) and an optional fraction of
  // 3, 6 or 9 digits is shown as "Mon d, yyyy" in UTC. Anything else, impossible days, hour 24 and
  // a +24:00 offset included, comes back exactly as given.
  void formattedCreated_data() {
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zulu") << "2026-03-01T10:00:00Z" << "Mar 1, 2026";
    // 23:30 at -02:00 is 01:30 UTC on the next day.
    QTest::newRow("offset crosses midnight") << "2026-03-01T23:30:00-02:00" << "Mar 2, 2026";
    // 00:30 at +01:00 is 23:30 UTC on the day before, in the year before.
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
