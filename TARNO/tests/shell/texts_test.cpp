// The texts the shell's views compute: footer and version, card meta line,
// notice message, displayed watch path, picker label, discovered meta line.

#include <QtTest>

#include "Texts/middle_elider.hpp"
#include "Texts/shell_texts.hpp"
#include "Shell/view_clock.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using tarno::app::AbletonAction;
using tarno::app::AbletonNotice;
using tarno::app::FileState;
using State = tarno::app::DaemonState::ConnectionState;

// Both types become QTest columns below, so they are registered as metatypes.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(std::vector<FileState>)

namespace {

constexpr double kNow = 1'700'000'000;

// An absent savedAgo leaves lastSaved unset. changed sets changedSinceVersion, which changedCount
// reads.
FileState song(const char* name, std::optional<qint64> savedAgo = std::nullopt, bool changed = false) {
  FileState s;
  s.filename = QString::fromUtf8(name);
  if (savedAgo) s.lastSaved = qint64(kNow) - *savedAgo;
  s.changedSinceVersion = changed;
  return s;
}

// A song Live never saved since its folder was registered `ago` seconds before.
FileState tracked(const char* name, qint64 ago) {
  // lastSaved is kNow - ago, as for a save, and only the flag changes the wording.
  FileState s = song(name, ago);
  s.lastSavedIsRegistration = true;
  return s;
}

}  // namespace

class TextsTest : public QObject {
  Q_OBJECT

 private slots:
  // Only Connected shows the count, with "project" for exactly one. A count not yet known reads
  // "connected", and the other states drop the count.
  void footer_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("count");  // -1: the daemon has not told it yet
    QTest::addColumn<QString>("text");
    QTest::newRow("connected 0") << State::Connected << 0 << "daemon · watching 0 projects";
    QTest::newRow("connected 1") << State::Connected << 1 << "daemon · watching 1 project";
    QTest::newRow("connected 2") << State::Connected << 2 << "daemon · watching 2 projects";
    QTest::newRow("connected, no status yet") << State::Connected << -1 << "daemon · connected";
    QTest::newRow("connecting hides the count") << State::Connecting << 3 << "daemon · connecting…";
    QTest::newRow("offline hides the count") << State::Disconnected << 1 << "daemon · offline";
  }
  void footer() {
    QFETCH(State, state);
    QFETCH(int, count);
    QFETCH(QString, text);
    // -1 in the table becomes nullopt.
    QCOMPARE(footerDetailText(state, count < 0 ? std::nullopt : std::optional<qsizetype>(count)), text);
  }

  // A Live among several, as the choice names it.
  void liveChoiceLabels_data() {
    // The "Ableton " prefix is dropped from the entry's name. A window title ending in " - <name>"
    // adds its set name, without the "*" and the bracketed part, and other titles are ignored. An
    // empty name reads "Ableton Live".
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("label");
    QTest::newRow("its version") << "Ableton Live 12 Suite" << QStringList{} << "Live 12 Suite";
    QTest::newRow("and the set its window names")
        << "Ableton Live 11 Lite" << QStringList{"Serum/1-Bass", "Sketch* [Ideas] - Ableton Live 11 Lite"}
        << "Live 11 Lite \u00b7 Sketch";
    QTest::newRow("an entry of another name") << "Live (Wine)" << QStringList{} << "Live (Wine)";
    QTest::newRow("no name") << "" << QStringList{"Untitled - Ableton Live 12"} << "Ableton Live \u00b7 Untitled";
  }
  void liveChoiceLabels() {
    QFETCH(QString, name);
    QFETCH(QStringList, titles);
    QFETCH(QString, label);
    QCOMPARE(liveChoiceLabel({.handle = 1, .application = {}, .name = name, .titles = titles, .startedWith = {}, .openFiles = {}, .folder = {}}), label);
    // With no argument, the prompt names no Live.
    QCOMPARE(liveChoiceText(std::nullopt), "Several Lives are running \u2014 choose the one to relaunch.");
  }

  // The choices among several Lives never read alike: what tells two apart
  // is added to those two only, the window's title, then the process id.
  // Each Live is "<its entry's name>|<its window title>", its handle its place.
  void liveChoiceLabelsReadApart_data() {
    QTest::addColumn<QStringList>("lives");
    QTest::addColumn<QStringList>("labels");
    const QString twelve = "Ableton Live 12 Suite";
    // Different versions already read apart, so nothing is added.
    QTest::newRow("versions apart") << QStringList{"Ableton Live 11 Suite|", twelve + "|"}
                                    << QStringList{"Live 11 Suite", "Live 12 Suite"};
    // Without titles, only the pid tells them apart. In the loop below that is the handle, 1 and
    // 2.
    QTest::newRow("one version, no titles") << QStringList{twelve + "|", twelve + "|"}
                                            << QStringList{"Live 12 Suite \u00b7 pid 1", "Live 12 Suite \u00b7 pid 2"};
    QTest::newRow("one version, other sets") << QStringList{twelve + "|A [P] - " + twelve, twelve + "|B [P] - " + twelve}
                                             << QStringList{"Live 12 Suite \u00b7 A", "Live 12 Suite \u00b7 B"};
    // Same set name: the bracketed part is kept because it is what differs.
    QTest::newRow("one set, other projects")
        << QStringList{twelve + "|Demo Song [P7] - " + twelve, twelve + "|Demo Song [P8] - " + twelve}
        << QStringList{"Live 12 Suite \u00b7 Demo Song [P7]", "Live 12 Suite \u00b7 Demo Song [P8]"};
    // The asterisk is kept when it is all that differs.
    QTest::newRow("a copied project, one unsaved")
        << QStringList{twelve + "|Demo Song* [P7] - " + twelve, twelve + "|Demo Song [P7] - " + twelve}
        << QStringList{"Live 12 Suite \u00b7 Demo Song* [P7]", "Live 12 Suite \u00b7 Demo Song [P7]"};
    // Whole titles alike: the two 12s fall back to the set name plus pid, while the 11 already
    // reads apart by version and gets the set name alone.
    QTest::newRow("a copied project, titles alike")
        << QStringList{twelve + "|Demo Song [P7] - " + twelve, twelve + "|Demo Song [P7] - " + twelve,
                       "Ableton Live 11 Suite|Demo Song [P7] - Ableton Live 11 Suite"}
        << QStringList{"Live 12 Suite \u00b7 Demo Song \u00b7 pid 1", "Live 12 Suite \u00b7 Demo Song \u00b7 pid 2",
                       "Live 11 Suite \u00b7 Demo Song"};
  }
  void liveChoiceLabelsReadApart() {
    QFETCH(QStringList, lives);
    QFETCH(QStringList, labels);
    std::vector<tarno::app::LiveInstance> running;
    for (const QString& live : lives) {
      // section takes everything after the first "|", and an empty title gives a Live with no
      // titles.
      const QString title = live.section('|', 1);
      // The handle is the Live's place in the list plus one, which is the pid the labels show.
      running.push_back({.handle = int(running.size()) + 1, .application = {}, .name = live.section('|', 0, 0),
                         .titles = title.isEmpty() ? QStringList{} : QStringList{title}, .startedWith = {},
                         .openFiles = {}, .folder = {}});
    }
    QCOMPARE(tarno::shell::liveChoiceLabels(running), labels);
  }

  void version_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // Only a string value is prefixed with "v". An absent or non-string value reads "v?".
    QTest::newRow("string") << QVariant(QStringLiteral("1.4.0")) << "v1.4.0";
    QTest::newRow("absent") << QVariant() << "v?";
    QTest::newRow("not a string") << QVariant(14) << "v?";
  }
  void version() {
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(versionText(value), text);
  }

  // The card line is the song count, then the size in decimal units when it is not negative, then
  // the newest age. A real save wins over any tracking time, even a newer one.
  void metaLine_data() {
    QTest::addColumn<std::vector<FileState>>("songs");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    // 30 s ago still reads "just now".
    QTest::newRow("one song") << std::vector{song("a", 30)} << qint64(0) << "1 song · saved just now";
    QTest::newRow("no songs, no size") << std::vector<FileState>{} << qint64(0) << "0 songs";
    // 4,200,000 bytes reads 4.2 MB, 1500 reads 1.5 kB, and below a thousand the count is shown in
    // bytes.
    QTest::newRow("size in thousands") << std::vector<FileState>{} << qint64(4'200'000) << "0 songs · 4.2 MB";
    QTest::newRow("small size") << std::vector<FileState>{} << qint64(532) << "0 songs · 532 bytes";
    QTest::newRow("negative size left out") << std::vector{song("a")} << qint64(-5) << "1 song";
    QTest::newRow("no save times") << std::vector{song("a"), song("b")} << qint64(1500) << "2 songs · 1.5 kB";
    // b has no save time and is skipped. The newest of the rest is 180 s, "3m".
    QTest::newRow("newest present save wins")
        << std::vector{song("a", 7200), song("b"), song("c", 180)} << qint64(0) << "3 songs · saved 3m ago";
    QTest::newRow("save in the future") << std::vector{song("a", -500)} << qint64(0) << "1 song · saved just now";
    // 3 * 86400 + 5 s reads "3d".
    QTest::newRow("days") << std::vector{song("a", 3 * 86400 + 5)} << qint64(0) << "1 song · saved 3d ago";
    QTest::newRow("tracked, never saved") << std::vector{tracked("a", 14 * 60)} << qint64(0) << "1 song · tracked 14m ago";
    QTest::newRow("a save wins over a newer tracking")
        << std::vector{tracked("a", 60), song("b", 7200)} << qint64(0) << "2 songs · saved 2h ago";
    QTest::newRow("newest tracking without saves")
        << std::vector{tracked("a", 7200), tracked("b", 120)} << qint64(0) << "2 songs · tracked 2m ago";
  }
  void metaLine() {
    QFETCH(std::vector<FileState>, songs);
    QFETCH(qint64, size);
    QFETCH(QString, text);
    QCOMPARE(cardMetaLine(songs, size, kNow), text);
  }

  // Only changedSinceVersion is counted: b's isModified does not count, and c counts even without
  // a save time.
  void changedSongsCountOnlyChangedSinceVersion() {
    std::vector<FileState> songs{song("a", 1, true), song("b", 1, false), song("c", {}, true)};
    songs[1].isModified = true;
    QCOMPARE(changedCount(songs), 2);
    QCOMPARE(changedCount({}), 0);
  }

  void notice_data() {
    QTest::addColumn<QString>("repo");
    QTest::addColumn<QVariant>("file");
    QTest::addColumn<QString>("text");
    const QString tail = " from before the switch — don't save it. Relaunch loads the new one.";
    QTest::newRow("file named exactly") << "Album" << QVariant("Song A.als") << "Live still has Song A.als" + tail;
    // Without a file, the notice names the repo's current set, appending "'s" even after a final
    // s.
    QTest::newRow("no file") << "Album" << QVariant() << "Live still has Album's current set" + tail;
    QTest::newRow("name ending in s") << "Drums" << QVariant() << "Live still has Drums's current set" + tail;
  }
  void notice() {
    QFETCH(QString, repo);
    QFETCH(QVariant, file);
    QFETCH(QString, text);
    // The action is left at its default here, which these rows expect to read as the switch.
    AbletonNotice n{repo, "/p", {}};
    if (file.isValid()) n.file = file.toString();
    QCOMPARE(noticeMessage(n), text);
  }

  // The shown times are whole seconds: the clock's ticks fall just past each
  // whole second, so "10m ago" turns into "11m ago" on its second.
  void clockTicksOnWholeSeconds() {
    // untilNextTick gives the milliseconds to 5 ms past the next whole second: at .000 that is
    // 1005, at .995 it is 10, at .500 it is 505.
    QCOMPARE(ViewClock::untilNextTick(1'700'000'000'000), 1005);
    QCOMPARE(ViewClock::untilNextTick(1'700'000'000'995), 10);
    QCOMPARE(ViewClock::untilNextTick(1'700'000'000'500), 505);
  }

  // The notice says what rewrote the set.
  void noticeWordedForTheAction_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("text");
    const QString set = "Live still has Song.als from before ";
    const QString tail = " — don't save it. Relaunch loads the new one.";
    QTest::newRow("switch") << int(AbletonAction::Switch) << set + "the switch" + tail;
    QTest::newRow("merge") << int(AbletonAction::Merge) << set + "the merge" + tail;
    // Resolve is worded as the user's choice, not as "the resolve".
    QTest::newRow("resolve") << int(AbletonAction::Resolve) << set + "you chose a side" + tail;
    QTest::newRow("restore") << int(AbletonAction::Restore) << set + "the restore" + tail;
  }
  void noticeWordedForTheAction() {
    QFETCH(int, action);
    QFETCH(QString, text);
    QCOMPARE(noticeMessage(AbletonNotice{"Album", "/p", "Song.als", AbletonAction(action)}), text);
  }

  // Fitted to three lines of the banner's width: a long song name is cut in
  // its middle, the rest of the message stays whole; a short one stays as is.
  void noticeFitsThreeLines() {
    tarno::shell::test::registerShippedFonts();
    QFont font("IBM Plex Mono");
    font.setPointSizeF(10.5);
    const qreal width = 300;
    const AbletonNotice shortName{"Album", "/p", "Song.als", AbletonAction::Merge};
    // A message that already fits in three lines comes back unchanged.
    QCOMPARE(fittedNoticeMessage(shortName, font, width, 3), noticeMessage(shortName));
    const AbletonNotice longName{"Album", "/p", "Move (the version we played at the Sunday session, take 4).als",
                                 AbletonAction::Merge};
    // The unfitted message must overflow, or the fitting would go untested.
    QVERIFY(wrappedLineCount(noticeMessage(longName), font, width) > 3);
    const QString fitted = fittedNoticeMessage(longName, font, width, 3);
    QVERIFY2(wrappedLineCount(fitted, font, width) <= 3, qPrintable(fitted));
    // The name keeps its start and its ".als" ending with an ellipsis between, and the rest of the
    // message stays whole.
    QVERIFY2(fitted.startsWith("Live still has Move (") && fitted.contains(QChar(0x2026)) &&
                 fitted.endsWith(".als from before the merge — don't save it. Relaunch loads the new one."),
             qPrintable(fitted));
  }

  void watchPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("shown");
    // Home becomes "~" only at a path boundary, so "/home/alice" stays whole. A trailing slash on
    // home is ignored, and a home of "/" replaces nothing.
    QTest::newRow("home itself") << "/home/al" << "/home/al" << "~";
    QTest::newRow("inside home") << "/home/al/Music" << "/home/al" << "~/Music";
    QTest::newRow("a longer name is not home") << "/home/alice" << "/home/al" << "/home/alice";
    QTest::newRow("outside home") << "/Volumes/Set" << "/home/al" << "/Volumes/Set";
    QTest::newRow("home with a trailing slash") << "/home/al/Music" << "/home/al/" << "~/Music";
    QTest::newRow("root home shows paths in full") << "/srv" << "/" << "/srv";
  }
  void watchPath() {
    QFETCH(QString, path);
    QFETCH(QString, home);
    QFETCH(QString, shown);
    QCOMPARE(displayedWatchPath(path, home), shown);
  }

  void pickerLabel_data() {
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("label");
    // The first option whose value matches wins, so the duplicate "main" gives "Main", not
    // "Second".
    QTest::newRow("first match") << "main" << "Main";
    // A decomposed "e" plus combining accent matches the precomposed value, so values are compared
    // after normalization, yet case still matters.
    QTest::newRow("canonically equal") << QString::fromUtf8("cafe\u0301") << "Café";
    QTest::newRow("case matters") << "MAIN" << "MAIN";
    QTest::newRow("no match shows the selection") << "gone" << "gone";
  }
  void pickerLabel() {
    QFETCH(QString, selection);
    QFETCH(QString, label);
    const std::vector<PickerOption> options{{"main", "Main"}, {QString::fromUtf8("caf\u00e9"), "Café"}, {"main", "Second"}};
    QCOMPARE(selectedLabel(options, selection), label);
    // With no options, the selection itself is shown.
    QCOMPARE(selectedLabel({}, selection), selection);
  }

  void discoveredAndNames() {
    // The set count is pluralized in upper case.
    QCOMPARE(discoveredMetaLine(1), "UNTRACKED · 1 SET");
    QCOMPARE(discoveredMetaLine(0), "UNTRACKED · 0 SETS");
    QCOMPARE(discoveredMetaLine(2), "UNTRACKED · 2 SETS");
    // trimmedName trims whitespace at the ends only, keeping the inner double space.
    QCOMPARE(trimmedName("  New  Name \n\t"), "New  Name");
    QCOMPARE(trimmedName(" \n "), "");
  }
};

QTEST_MAIN(TextsTest)
#include "texts_test.moc"
