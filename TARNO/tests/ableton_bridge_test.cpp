// Quitting and reopening Live over a fake platform, the newest set of a
// folder, and the notice and relaunch of the app state.

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

#include "ableton_bridge.hpp"
#include "coro_support.hpp"
#include "daemon_state.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/launcher_script.hpp"
#include "platform/shell_script.hpp"
#include "platform/wine_shortcut.hpp"
#include "scripted_server.hpp"
#include "shortcut_file.hpp"

using namespace tarno::app;
using tarno::app::testing::ScriptedServer;
using tarno::app::testing::startTask;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<ableton_bridge::TitledSet>)

namespace {

// A Live that quits after a number of polls, or never; beside it, `others`
// that quit as soon as they are asked.
class FakeLive : public LivePlatform {
 public:
  bool running = false;
  bool unverified = false;  // looks like Live, cannot be verified
  int endsAfterPolls = 0;  // -1: never (a save dialog nobody answers)
  int polls = 0, asked = 0, appStarts = 0;
  QString application = "live-12";  // the installed Live that runs
  QStringList titles;                // its windows'
  QStringList startedWith;           // the sets its command line names
  std::vector<LiveInstance> others;
  QList<int> askedHandles;
  QStringList opened;
  QStringList openedIn;  // the installed Live each open asked for
  std::optional<Failure> openError;

  std::vector<LiveInstance> runningLive() override {
    std::vector<LiveInstance> all;
    if (running)
      all.push_back({.handle = 7, .application = application, .name = "Ableton Live 12 Suite", .titles = titles,
                     .startedWith = startedWith, .openFiles = {}, .folder = {}});
    all.insert(all.end(), others.begin(), others.end());
    return all;
  }
  bool unverifiedLiveRunning() override { return unverified; }
  Result<void> askToQuit(const LiveInstance& live) override {
    ++asked;
    askedHandles.append(live.handle);
    return {};
  }
  bool hasEnded(const LiveInstance& live) override {
    if (live.handle != 7) {
      std::erase_if(others, [&](const LiveInstance& other) { return other.handle == live.handle; });
      return true;
    }
    ++polls;
    if (endsAfterPolls >= 0 && polls > endsAfterPolls) running = false;
    return !running;
  }
  Result<void> openSet(const QString& file, const QString& in) override {
    if (openError) return *openError;
    opened.append(file);
    openedIn.append(in);
    return {};
  }
  Result<void> openLive(const QString& in) override {
    if (openError) return *openError;
    ++appStarts;
    openedIn.append(in);
    return {};
  }
  std::chrono::nanoseconds now() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  std::chrono::milliseconds quitTimeout() override { return 300ms; }
  std::chrono::milliseconds pollInterval() override { return 10ms; }
};

void touch(const QString& file, qint64 secondsAgo) {
  QFile f(file);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.flush();  // else closing writes again and moves the time to now
  QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
}

template <class T>
T await(QCoro::Task<T> task) {
  auto slot = startTask(std::move(task));
  [&] { QTRY_VERIFY_WITH_TIMEOUT(slot->has_value(), 10000); }();
  return **slot;
}

void await(QCoro::Task<void> task) {
  auto done = startTask(std::move(task));
  [&] { QTRY_VERIFY_WITH_TIMEOUT(*done, 10000); }();
}

}  // namespace

class AbletonBridgeTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_{QStringLiteral("/tmp/tst-XXXXXX")};

  // A state connected to a scripted daemon that lists one project at `path`.
  struct Connected {
    ScriptedServer server;
    DaemonState state;
    Connected(const QString& socket, const QString& home, FakeLive& live, const QString& projectPath)
        : server(socket),
          state(DaemonStateOptions{.home = home, .applicationDir = home,
                                   .terminateApplication = [] {}, .live = &live},
                std::make_unique<DaemonClient>(socket)) {
      state.start();
      if (!server.waitLines(1)) return;
      QJsonObject repo{{"name", "Proj"}, {"path", projectPath}, {"current_branch", "main"},
                       {"head_commit", "c"}, {"head_message", "m"}, {"is_dirty", false}};
      QJsonObject reply{{"type", "status"}, {"repos", QJsonArray{repo}}};
      server.write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + "\n");
      (void)QTest::qWaitFor([&] { return !state.repos().empty(); }, 5000);
    }
  };

 private slots:
  void notRunningOpensAtOnce() {
    FakeLive live;
    QVERIFY(await(ableton_bridge::relaunch(live, "/p/Song.als")).ok());
    QCOMPARE(live.opened, QStringList{"/p/Song.als"});
    QCOMPARE(live.asked, 0);
    QCOMPARE(live.polls, 0);
  }

  void quitAtTheFirstTestCostsNoWait() {
    FakeLive live;
    live.running = true;
    QVERIFY(await(ableton_bridge::relaunch(live, "/p/Song.als")).ok());
    QCOMPARE(live.asked, 1);
    QCOMPARE(live.polls, 1);
    QCOMPARE(live.opened, QStringList{"/p/Song.als"});
  }

  // The set reopens in the Live that ran; with none running the platform
  // chooses (an empty application).
  void reopensInTheLiveThatRan_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("app");
    QTest::addColumn<QStringList>("openedIn");
    QTest::newRow("set, Live 11 ran") << true << false << QStringList{"live-11"};
    QTest::newRow("app, Live 11 ran") << true << true << QStringList{"live-11"};
    QTest::newRow("set, none ran") << false << false << QStringList{""};
    QTest::newRow("app, none ran") << false << true << QStringList{""};
  }

  void reopensInTheLiveThatRan() {
    QFETCH(bool, running);
    QFETCH(bool, app);
    QFETCH(QStringList, openedIn);
    FakeLive live;
    live.running = running;
    live.application = "live-11";
    QVERIFY(await(app ? ableton_bridge::relaunchApp(live) : ableton_bridge::relaunch(live, "/p/Song.als")).ok());
    QCOMPARE(live.openedIn, openedIn);
  }

  // What Live's main window title names; other windows name nothing.
  void liveTitles_data() {
    using ableton_bridge::TitledSet;
    QTest::addColumn<QString>("title");
    QTest::addColumn<std::optional<TitledSet>>("set");
    QTest::newRow("a saved set") << "Song [Song Project] - Ableton Live 12 Suite"
                                 << std::optional(TitledSet{"Song", "Song Project"});
    QTest::newRow("unsaved changes") << "Song* [Proj] - Ableton Live 11 Suite" << std::optional(TitledSet{"Song", "Proj"});
    QTest::newRow("never saved") << "Untitled - Ableton Live 12 Suite" << std::optional(TitledSet{"Untitled", ""});
    QTest::newRow("a dash and brackets in the name")
        << "Bass - [take 2] [Proj] - Ableton Live 12 Lite" << std::optional(TitledSet{"Bass - [take 2]", "Proj"});
    QTest::newRow("a plug-in window") << "Serum/1-Bass" << std::optional<TitledSet>();
    QTest::newRow("the splash") << "Ableton Live 12 Suite" << std::optional<TitledSet>();
    QTest::newRow("another program's name") << "Song - Ableton Livestream" << std::optional<TitledSet>();
  }
  void liveTitles() {
    QFETCH(QString, title);
    QFETCH(std::optional<ableton_bridge::TitledSet>, set);
    QCOMPARE(ableton_bridge::titledSet(title), set);
  }

  // Two Lives, Live 11 (handle 1) and Live 12 (handle 2), in both orders:
  // only the one that holds /m/Proj/Song.als is asked to quit; where that
  // cannot be told, the musician chooses; one that holds another set never
  // is asked.
  void whichLiveHoldsTheSong_data() {
    QTest::addColumn<QStringList>("elevenTitles");
    QTest::addColumn<QStringList>("elevenSets");
    QTest::addColumn<QStringList>("twelveTitles");
    QTest::addColumn<QStringList>("twelveSets");
    QTest::addColumn<QList<int>>("quit");
    QTest::addColumn<QList<int>>("choose");
    const QString song = "Song [Proj] - Ableton Live 12 Suite";
    const QString other = "Other [Other] - Ableton Live 11 Suite";
    QTest::newRow("titles: 12 holds it, 11 another")
        << QStringList{other} << QStringList{} << QStringList{song} << QStringList{} << QList<int>{2} << QList<int>{};
    QTest::newRow("unsaved changes in 11, a plug-in window beside")
        << QStringList{"Serum/1-Bass", "Song* [Proj] - Ableton Live 11 Suite"} << QStringList{}
        << QStringList{"Untitled - Ableton Live 12 Suite"} << QStringList{} << QList<int>{1} << QList<int>{};
    QTest::newRow("the same name in another project")
        << QStringList{"Song [Other] - Ableton Live 11 Suite"} << QStringList{} << QStringList{song} << QStringList{}
        << QList<int>{2} << QList<int>{};
    QTest::newRow("no windows yet: the sets they were started with")
        << QStringList{} << QStringList{"/m/Other/Other.als"} << QStringList{} << QStringList{"/m/Proj/Song.als"}
        << QList<int>{2} << QList<int>{};
    QTest::newRow("a title over the set started with")
        << QStringList{song} << QStringList{} << QStringList{"Untitled - Ableton Live 12 Suite"}
        << QStringList{"/m/Proj/Song.als"} << QList<int>{1} << QList<int>{};
    QTest::newRow("one cannot be told, the other holds another set")
        << QStringList{other} << QStringList{} << QStringList{} << QStringList{} << QList<int>{2} << QList<int>{};
    QTest::newRow("neither can be told") << QStringList{} << QStringList{} << QStringList{} << QStringList{}
                                         << QList<int>{} << QList<int>{1, 2};
    QTest::newRow("both hold other sets") << QStringList{other} << QStringList{} << QStringList{"Untitled - Ableton Live 12 Suite"}
                                          << QStringList{} << QList<int>{} << QList<int>{};
  }
  void whichLiveHoldsTheSong() {
    QFETCH(QStringList, elevenTitles);
    QFETCH(QStringList, elevenSets);
    QFETCH(QStringList, twelveTitles);
    QFETCH(QStringList, twelveSets);
    QFETCH(QList<int>, quit);
    QFETCH(QList<int>, choose);
    const LiveInstance eleven{.handle = 1, .application = "live-11", .name = "Ableton Live 11 Suite",
                              .titles = elevenTitles, .startedWith = elevenSets, .openFiles = {}, .folder = {}};
    const LiveInstance twelve{.handle = 2, .application = "live-12", .name = "Ableton Live 12 Suite",
                              .titles = twelveTitles, .startedWith = twelveSets, .openFiles = {}, .folder = {}};
    const auto handles = [](const std::vector<LiveInstance>& lives) {
      QList<int> found;
      for (const LiveInstance& live : lives) found.append(live.handle);
      std::sort(found.begin(), found.end());
      return found;
    };
    for (const auto& running : {std::vector{eleven, twelve}, std::vector{twelve, eleven}}) {
      const ableton_bridge::QuitPlan plan = ableton_bridge::quitPlan(running, {"/m/Proj/Song.als"});
      QCOMPARE(handles(plan.quit), quit);
      QCOMPARE(handles(plan.choose), choose);
    }
  }

  // The project folder copied (/m/Music/P7 and /m/Backup/P7, each with
  // Demo Song.als), titles alike: what each Live was started with, holds
  // open or works in tells which holds the song; where nothing does, or what
  // it says disagrees, the musician chooses. A Live that holds the copy is
  // never asked to quit. Each Live is given as "title:", "started:", "open:"
  // and "folder:" items; both orders are tried.
  void copiesOfOneProject_data() {
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<QList<int>>("quit");
    QTest::addColumn<QList<int>>("choose");
    const QString title = "title:Demo Song [P7] - Ableton Live 12 Suite";
    QTest::newRow("titles alike, nothing else") << QStringList{title} << QStringList{title} << QList<int>{}
                                                << QList<int>{1, 2};
    QTest::newRow("the set each was started with")
        << QStringList{title, "started:/m/Music/P7/Demo Song.als"}
        << QStringList{title, "started:/m/Backup/P7/Demo Song.als"} << QList<int>{1} << QList<int>{};
    QTest::newRow("only the copy's command line tells")
        << QStringList{title} << QStringList{title, "started:/m/Backup/P7/Demo Song.als"} << QList<int>{1} << QList<int>{};
    QTest::newRow("samples held open") << QStringList{title, "open:/m/Music/P7/Samples/Recorded/take.wav"}
                                       << QStringList{title, "open:/m/Backup/P7/Samples/kick.wav"} << QList<int>{1}
                                       << QList<int>{};
    QTest::newRow("the folder each works in") << QStringList{title, "folder:/m/Backup/P7"}
                                              << QStringList{title, "folder:/m/Music/P7"} << QList<int>{2} << QList<int>{};
    QTest::newRow("a copy kept inside the project")
        << QStringList{title, "open:/m/Music/P7/Old/P7/Demo Song.als"} << QStringList{title} << QList<int>{2}
        << QList<int>{};
    QTest::newRow("started with the song, holding the copy's files")
        << QStringList{title, "started:/m/Music/P7/Demo Song.als", "open:/m/Backup/P7/Samples/kick.wav"}
        << QStringList{title} << QList<int>{} << QList<int>{1, 2};
    QTest::newRow("started with another set of the project")
        << QStringList{title, "started:/m/Music/P7/Sketch.als"} << QStringList{title, "started:/m/Backup/P7/Demo Song.als"}
        << QList<int>{1} << QList<int>{};
    QTest::newRow("one Live started with the copy, its title the song's: it may have opened the song since")
        << QStringList{title, "started:/m/Backup/P7/Demo Song.als"}
        << QStringList{"title:Other [Elsewhere] - Ableton Live 12 Suite"} << QList<int>{1} << QList<int>{};
    QTest::newRow("one Live started with the copy, no title yet")
        << QStringList{"started:/m/Backup/P7/Demo Song.als"}
        << QStringList{"title:Other [Elsewhere] - Ableton Live 12 Suite"} << QList<int>{} << QList<int>{};
    QTest::newRow("the song's Live beside one started with the copy")
        << QStringList{title, "started:/m/Backup/P7/Demo Song.als"} << QStringList{title, "folder:/m/Music/P7"}
        << QList<int>{2} << QList<int>{};
    QTest::newRow("no titles yet: the sets held open")
        << QStringList{"open:/m/Backup/P7/Demo Song.als"} << QStringList{"open:/m/Music/P7/Demo Song.als"}
        << QList<int>{2} << QList<int>{};
  }
  void copiesOfOneProject() {
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QList<int>, quit);
    QFETCH(QList<int>, choose);
    const auto live = [](int handle, const QStringList& items) {
      LiveInstance made{.handle = handle, .application = "live-12", .name = "Ableton Live 12 Suite", .titles = {},
                        .startedWith = {}, .openFiles = {}, .folder = {}};
      for (const QString& item : items) {
        const QString value = item.mid(item.indexOf(':') + 1);
        if (item.startsWith("title:")) made.titles.append(value);
        else if (item.startsWith("started:")) made.startedWith.append(value);
        else if (item.startsWith("open:")) made.openFiles.append(value);
        else made.folder = value;
      }
      return made;
    };
    const auto handles = [](const std::vector<LiveInstance>& lives) {
      QList<int> found;
      for (const LiveInstance& instance : lives) found.append(instance.handle);
      std::sort(found.begin(), found.end());
      return found;
    };
    const LiveInstance one = live(1, first), two = live(2, second);
    for (const auto& running : {std::vector{one, two}, std::vector{two, one}}) {
      const ableton_bridge::QuitPlan plan = ableton_bridge::quitPlan(running, {"/m/Music/P7/Demo Song.als"});
      QCOMPARE(handles(plan.quit), quit);
      QCOMPARE(handles(plan.choose), choose);
    }
  }

  // Over the platform: the Live that holds the song quits and reopens it;
  // the other keeps running. Undecided, nothing is quit until the musician
  // names one.
  void relaunchQuitsOnlyTheLiveThatHoldsTheSong() {
    FakeLive live;
    live.running = true;  // Live 12, handle 7
    live.titles = {"Other [Other] - Ableton Live 12 Suite"};
    const LiveInstance eleven{.handle = 8, .application = "live-11", .name = "Ableton Live 11 Suite",
                              .titles = {"Song [Proj] - Ableton Live 11 Suite"}, .startedWith = {}, .openFiles = {}, .folder = {}};
    live.others = {eleven};
    auto done = await(ableton_bridge::relaunch(live, "/m/Proj/Song.als"));
    QVERIFY(done.ok());
    QVERIFY(done.value().choose.empty());
    QCOMPARE(live.askedHandles, QList<int>{8});
    QCOMPARE(live.opened, QStringList{"/m/Proj/Song.als"});
    QCOMPARE(live.openedIn, QStringList{"live-11"});
    QVERIFY(live.running);

    // Neither tells: the musician is asked, then the one named is quit.
    live.titles = {};
    live.others = {LiveInstance{.handle = 8, .application = "live-11", .name = {}, .titles = {}, .startedWith = {}, .openFiles = {}, .folder = {}}};
    live.askedHandles.clear();
    live.opened.clear();
    live.openedIn.clear();
    done = await(ableton_bridge::relaunch(live, "/m/Proj/Song.als"));
    QVERIFY(done.ok());
    QCOMPARE(done.value().choose.size(), size_t(2));
    QVERIFY(live.askedHandles.isEmpty());
    QVERIFY(live.opened.isEmpty());
    done = await(ableton_bridge::relaunch(live, "/m/Proj/Song.als", {}, 8));
    QVERIFY(done.ok() && done.value().choose.empty());
    QCOMPARE(live.askedHandles, QList<int>{8});
    QCOMPARE(live.openedIn, QStringList{"live-11"});

    // The header's relaunch with two running: the musician names one too.
    live.others = {LiveInstance{.handle = 8, .application = "live-11", .name = {}, .titles = {}, .startedWith = {}, .openFiles = {}, .folder = {}}};
    live.askedHandles.clear();
    done = await(ableton_bridge::relaunchApp(live));
    QCOMPARE(done.value().choose.size(), size_t(2));
    QVERIFY(live.askedHandles.isEmpty());
    done = await(ableton_bridge::relaunchApp(live, 7));
    QVERIFY(done.ok() && done.value().choose.empty());
    QCOMPARE(live.askedHandles, QList<int>{7});
    QCOMPARE(live.appStarts, 1);
  }

  void quitAfterSomePolls() {
    FakeLive live;
    live.running = true;
    live.endsAfterPolls = 3;
    QVERIFY(await(ableton_bridge::relaunchApp(live)).ok());
    QCOMPARE(live.polls, 4);
    QCOMPARE(live.appStarts, 1);
  }

  void unansweredDialogTimesOut() {
    FakeLive live;
    live.running = true;
    live.endsAfterPolls = -1;
    auto result = await(ableton_bridge::relaunch(live, "/p/Song.als"));
    QVERIFY(!result.ok());
    QCOMPARE(result.error().description,
             "Ableton didn't quit — it may be showing a save dialog. Answer it, then retry.");
    QVERIFY(live.opened.isEmpty());
  }

  void openErrorPassesThrough() {
    FakeLive live;
    live.openError = Failure{"no handler"};
    QCOMPARE(await(ableton_bridge::relaunchApp(live)).error().description, "no handler");
  }

  void newestSetOfAFolder() {
    QTemporaryDir folder;
    touch(folder.filePath("Old.ALS"), 300);
    touch(folder.filePath("New.als"), 100);
    touch(folder.filePath(".Hidden.als"), 10);
    touch(folder.filePath("notes.txt"), 1);
    QDir(folder.path()).mkpath("Sub.als");
    QDir(folder.path()).mkpath("Backup");
    touch(folder.filePath("Backup/Newest.als"), 5);
    QCOMPARE(ableton_bridge::mostRecentALS(folder.path()), std::optional<QString>(folder.filePath("New.als")));
    touch(folder.filePath("New.als"), 400);
    QCOMPARE(ableton_bridge::mostRecentALS(folder.path()), std::optional<QString>(folder.filePath("Old.ALS")));
    QTemporaryDir empty;
    QVERIFY(!ableton_bridge::mostRecentALS(empty.path()));
    QVERIFY(!ableton_bridge::mostRecentALS(empty.filePath("missing")));
  }

  void execLines_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("field code") << "live %f" << QStringList{"live", "/s/A B.als"};
    QTest::newRow("no field code appends") << "live --x" << QStringList{"live", "--x", "/s/A B.als"};
    QTest::newRow("quoted wine line")
        << R"(env "WINEPREFIX=/h/.wine" wine "C:\\Live\\Ableton Live 11.exe" %U)"
        << QStringList{"env", "WINEPREFIX=/h/.wine", "wine", R"(C:\Live\Ableton Live 11.exe)", "/s/A B.als"};
    QTest::newRow("percent and other codes") << "live 100%% %i" << QStringList{"live", "100%", "/s/A B.als"};
    QTest::newRow("shell characters stay words") << "live ;rm" << QStringList{"live", ";rm", "/s/A B.als"};
  }

  void execLines() {
    QFETCH(QString, exec);
    QFETCH(QStringList, args);
    QCOMPARE(platform::execArguments(exec, QStringLiteral("/s/A B.als")), args);
  }

  void execPrograms_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("wine");
    QTest::newRow("plain") << "live --x %f" << "live" << QStringList{"--x", "%f"} << false;
    QTest::newRow("env options and assignments")
        << R"(env -u DISPLAY A=1 "B=2 3" /opt/live %f)" << "/opt/live" << QStringList{"%f"} << false;
    QTest::newRow("env and wine, quoted")
        << R"(env WINEPREFIX=/h/.wine wine "C:\Live\Ableton Live 12.exe" %f)" << "wine"
        << QStringList{R"(C:\Live\Ableton Live 12.exe)", "%f"} << true;
    QTest::newRow("backslashes in quotes stay unless they escape")
        << R"(wine64 "C:\Live\x.exe")" << "wine64" << QStringList{R"(C:\Live\x.exe)"} << true;
    QTest::newRow("wine with a field code only") << "wine %f" << "wine" << QStringList{"%f"} << false;
    QTest::newRow("env alone runs nothing") << "env A=1" << "" << QStringList{} << false;
  }

  void execPrograms() {
    QFETCH(QString, exec);
    QFETCH(QString, program);
    QFETCH(QStringList, words);
    QFETCH(bool, wine);
    const platform::ExecProgram parsed = platform::execProgram(exec);
    QCOMPARE(parsed.program, program);
    QCOMPARE(parsed.words, words);
    QCOMPARE(parsed.wine, wine);
  }

  // Only a process that runs the entry's whole program is Live.
  void processesThatAreLive_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("resolved");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QStringList>("commandLine");
    QTest::addColumn<bool>("live");
    const QString py = "/usr/bin/python3.11";
    QTest::newRow("the program with its words and a set")
        << "live --mode x %f" << "/opt/live" << "/opt/live" << QStringList{"live", "--mode", "x", "/s.als"} << true;
    QTest::newRow("the program with no set") << "live --mode x %f" << "/opt/live" << "/opt/live"
                                             << QStringList{"live", "--mode", "x"} << true;
    QTest::newRow("the program with other words") << "live --mode x %f" << "/opt/live" << "/opt/live"
                                                  << QStringList{"live", "--mode", "y"} << false;
    QTest::newRow("another program") << "live %f" << "/opt/live" << "/usr/bin/sleep"
                                     << QStringList{"live", "/s.als"} << false;
    QTest::newRow("the interpreter running another script")
        << "python3 /opt/live.py %f" << py << py << QStringList{"python3", "/opt/other.py"} << false;
    QTest::newRow("the interpreter running the script")
        << "python3 /opt/live.py %f" << py << py << QStringList{"python3", "/opt/live.py", "/s.als"} << true;
    QTest::newRow("a field word in the middle")
        << "live --open %f --flag" << "/opt/live" << "/opt/live" << QStringList{"live", "--open", "a", "--flag"} << true;
    QTest::newRow("a literal word missing after a field")
        << "live --open %f --flag" << "/opt/live" << "/opt/live" << QStringList{"live", "--open", "a"} << false;
    const QString wine = R"(env WINEPREFIX=/h wine "C:\\Live\\Live 12.exe" %f)";
    QTest::newRow("Wine showing the Windows program")
        << wine << "" << "/usr/lib/wine/wine64-preloader" << QStringList{R"(c:\live\LIVE 12.EXE)", "/s.als"} << true;
    QTest::newRow("Wine showing another Windows program")
        << wine << "" << "/usr/lib/wine/wine64" << QStringList{R"(C:\Live\Other.exe)"} << false;
    QTest::newRow("not Wine, with the Windows program as its name")
        << wine << "" << "/usr/bin/sleep" << QStringList{R"(C:\Live\Live 12.exe)"} << false;
    QTest::newRow("Wine's launcher itself") << wine << "" << "/usr/bin/wine"
                                            << QStringList{"wine", R"(C:\Live\Live 12.exe)"} << false;
  }

  void processesThatAreLive() {
    QFETCH(QString, exec);
    QFETCH(QString, resolved);
    QFETCH(QString, executable);
    QFETCH(QStringList, commandLine);
    QFETCH(bool, live);
    QCOMPARE(platform::runsProgram(platform::execProgram(exec), resolved,
                                   platform::ProcessImage{.executable = executable, .commandLine = commandLine}),
             live);
  }

  // Only Live's own program has Live's name: an installer or a tool named
  // after it has not.
  void windowsLiveNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("live");
    QTest::newRow("Live") << R"(C:\ProgramData\Ableton\Live 12 Suite\Program\Ableton Live 12 Suite.exe)" << true;
    QTest::newRow("lower case, a point version") << "c:/x/ableton live 11.3 lite.EXE" << true;
    QTest::newRow("its shortcut") << R"(C:\Start Menu\Ableton Live 12 Suite.lnk)" << true;
    QTest::newRow("no edition") << "Ableton Live 10.exe" << true;
    QTest::newRow("installer") << R"(C:\users\me\Downloads\Ableton Live 12 Suite Installer.exe)" << false;
    QTest::newRow("another tool") << "Ableton Live Helper.exe" << false;
    QTest::newRow("not a program") << "Ableton Live 12 Suite.exe.txt" << false;
  }

  void windowsLiveNames() {
    QFETCH(QString, path);
    QFETCH(bool, live);
    QCOMPARE(platform::hasWindowsLiveName(path), live);
  }

  // Which Live opens a set when none runs: the one mimeapps.list names for
  // the set type or a type the entries declare, else the newest.
  void defaultLive_data() {
    QTest::addColumn<QString>("userList");   // $XDG_CONFIG_HOME/mimeapps.list
    QTest::addColumn<QString>("systemList"); // a data folder's applications/mimeapps.list
    QTest::addColumn<QString>("chosen");
    const QString wine = "application/x-wine-extension-als";
    QTest::newRow("nothing associated: the newest") << "" << "" << "wine-Programs-Ableton Live 12 Suite";
    QTest::newRow("the set type")
        << "[Default Applications]\napplication/x-ableton-live-set=wine-Programs-Ableton Live 11 Suite.desktop\n" << ""
        << "wine-Programs-Ableton Live 11 Suite";
    QTest::newRow("the type the entries declare, after another program")
        << "[Default Applications]\n" + wine + "=gedit.desktop;wine-Programs-Ableton Live 11 Suite.desktop;\n" << ""
        << "wine-Programs-Ableton Live 11 Suite";
    QTest::newRow("another type only") << "[Default Applications]\ntext/plain=wine-Programs-Ableton Live 11 Suite.desktop\n"
                                       << "" << "wine-Programs-Ableton Live 12 Suite";
    QTest::newRow("the user's list over the system's")
        << "[Default Applications]\n" + wine + "=wine-Programs-Ableton Live 11 Suite.desktop\n"
        << "[Default Applications]\n" + wine + "=wine-Programs-Ableton Live 12 Suite.desktop\n"
        << "wine-Programs-Ableton Live 11 Suite";
    QTest::newRow("an added association when no default")
        << "[Added Associations]\n" + wine + "=wine-Programs-Ableton Live 11 Suite.desktop\n" << ""
        << "wine-Programs-Ableton Live 11 Suite";
  }

  void defaultLive() {
    QFETCH(QString, userList);
    QFETCH(QString, systemList);
    QFETCH(QString, chosen);
    QTemporaryDir data;
    QDir(data.path()).mkpath("applications/wine/Programs");
    QDir(data.path()).mkpath("config");
    for (const QString version : {"11", "12"}) {
      QFile entry(data.filePath("applications/wine/Programs/Ableton Live " + version + " Suite.desktop"));
      QVERIFY(entry.open(QIODevice::WriteOnly));
      entry.write(("[Desktop Entry]\nName=Ableton Live " + version +
                   " Suite\nExec=wine live.exe %f\nMimeType=application/x-wine-extension-als;\n").toUtf8());
    }
    const auto write = [](const QString& file, const QString& text) {
      QFile list(file);
      QVERIFY(list.open(QIODevice::WriteOnly));
      list.write(text.toUtf8());
    };
    write(data.filePath("config/mimeapps.list"), userList);
    write(data.filePath("applications/mimeapps.list"), systemList);
    const auto entries = platform::findLiveEntries({data.path()});
    QCOMPARE(entries.size(), size_t(2));
    const auto entry = platform::defaultLiveEntry(
        entries, {data.filePath("config/mimeapps.list"), data.filePath("applications/mimeapps.list")});
    QVERIFY(entry);
    QCOMPARE(entry->id, chosen);
  }

  // The program a launcher script ends by running, as an Exec line's.
  void launcherScripts_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("wine");
    QTest::newRow("exec with the arguments")
        << "#!/bin/sh\n# Live\nexport X=1\nexec /opt/live/live --mode 'a b' \"$@\"\n" << "/opt/live/live"
        << QStringList{"--mode", "a b", "%F"} << false;
    QTest::newRow("wine as a child, env and a home path")
        << "#!/usr/bin/env bash\ncd \"$HOME\"\nWINEPREFIX=\"$HOME/.wine\" wine \"C:\\\\Live\\\\Ableton Live 12 Suite.exe\" \\\n  \"$1\"\n"
        << "wine" << QStringList{R"(C:\Live\Ableton Live 12 Suite.exe)", "%F"} << true;
    QTest::newRow("exec -a, a literal percent") << "#!/bin/dash\nexec -a live /opt/live 100%\n" << "/opt/live"
                                                 << QStringList{"100%%"} << false;
    QTest::newRow("ends with wait") << "#!/bin/sh\n/opt/live \"$@\" &\nwait\n" << "" << QStringList{} << false;
    QTest::newRow("a program in a variable") << "#!/bin/sh\nexec \"$LIVE\" \"$@\"\n" << "" << QStringList{} << false;
    QTest::newRow("a pipe") << "#!/bin/sh\nexec /opt/live | tee log\n" << "" << QStringList{} << false;
    QTest::newRow("not a shell") << "#!/usr/bin/python3\nexec /opt/live\n" << "" << QStringList{} << false;
    // {dir}: the script's own folder.
    QTest::newRow("cd and exec joined by &&") << "#!/bin/sh\ncd \"$HOME/opt/live\" && exec ./live-bin \"$@\"\n"
                                              << "/home/me/opt/live/live-bin" << QStringList{"%F"} << false;
    QTest::newRow("joined by ;") << "#!/bin/sh\ncd /opt/live; exec ./live --x \"$@\"\n" << "/opt/live/live"
                                 << QStringList{"--x", "%F"} << false;
    QTest::newRow("its folder by readlink -f")
        << "#!/bin/sh\nHERE=\"$(dirname \"$(readlink -f \"$0\")\")\"\nexec \"$HERE/../opt/live/live-bin\" \"$@\"\n"
        << "{dir}/../opt/live/live-bin" << QStringList{"%F"} << false;
    QTest::newRow("its folder by cd && pwd")
        << "#!/bin/bash\nDIR=\"$( cd -- \"$( dirname -- \"${BASH_SOURCE[0]}\" )\" &> /dev/null && pwd )\"\nexec \"$DIR/live-bin\" \"$@\"\n"
        << "{dir}/live-bin" << QStringList{"%F"} << false;
    QTest::newRow("backquotes") << "#!/bin/sh\nHERE=`dirname $0`\nexec $HERE/live-bin \"$1\"\n" << "{dir}/live-bin"
                                << QStringList{"%F"} << false;
    QTest::newRow("${0%/*}") << "#!/bin/sh\nexec \"${0%/*}/live-bin\" \"$@\"\n" << "{dir}/live-bin" << QStringList{"%F"}
                             << false;
    QTest::newRow("a guard, the exec, a message after it")
        << "#!/bin/sh\nL=\"$HOME/opt/live/live-bin\"\n[ -x \"$L\" ] || { echo missing >&2; exit 1; }\n"
           "exec \"$L\" -x \"$@\" 2>>\"$HOME/live.log\"\necho \"could not start\" >&2\nexit 1\n"
        << "/home/me/opt/live/live-bin" << QStringList{"-x", "%F"} << false;
    QTest::newRow("a here-document and a case before it")
        << "#!/bin/sh\ncase \"$1\" in\n  -h|--help) echo usage; exit 0;;\n  *) ;;\nesac\ncat >\"$HOME/live.log\" <<'EOF'\n"
           "exec /opt/other \"$@\"\nEOF\nexec /opt/live/live \"$@\"\n"
        << "/opt/live/live" << QStringList{"%F"} << false;
    QTest::newRow("a word only running tells") << "#!/bin/sh\nexec /opt/live --config \"$CONFIG\" \"$@\"\n" << "/opt/live"
                                               << QStringList{"--config", "%F", "%F"} << false;
    QTest::newRow("a variable set inside an if")
        << "#!/bin/sh\nif [ -d /opt/a ]; then L=/opt/a/live; else L=/opt/b/live; fi\nexec \"$L\" \"$@\"\n" << ""
        << QStringList{} << false;
    QTest::newRow("a default the environment may override") << "#!/bin/sh\nexec \"${LIVE:-/opt/live}/live\" \"$@\"\n"
                                                             << "" << QStringList{} << false;
    QTest::newRow("the exec inside an if") << "#!/bin/sh\nif [ -x /opt/live ]; then exec /opt/live \"$@\"; fi\n" << ""
                                           << QStringList{} << false;
    QTest::newRow("a function called last") << "#!/bin/sh\nmain() {\n  exec /opt/live \"$@\"\n}\nmain \"$@\"\n" << ""
                                             << QStringList{} << false;
    QTest::newRow("in the background") << "#!/bin/sh\n/opt/live \"$@\" &\ndisown\n" << "" << QStringList{} << false;
    QTest::newRow("an open quote") << "#!/bin/sh\nexec /opt/live \"$@\n" << "" << QStringList{} << false;
  }

  void launcherScripts() {
    QFETCH(QString, script);
    QFETCH(QString, program);
    QFETCH(QStringList, words);
    QFETCH(bool, wine);
    QTemporaryDir temporary;
    const QString dir = QFileInfo(temporary.path()).canonicalFilePath();
    QFile file(dir + "/live.sh");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script.toUtf8());
    file.close();
    const auto found = platform::scriptProgram(file.fileName(), "/home/me");
    QCOMPARE(found.has_value(), !program.isEmpty());
    if (!found) return;
    QCOMPARE(found->program, program.replace("{dir}", dir));
    QCOMPARE(found->words, words);
    QCOMPARE(found->wine, wine);
  }

  // A script that cannot be read to its end (what it runs lies inside ifs,
  // its folder is read from a file): every program file it may run by a
  // path, scripts and the system's programs left out, and what it runs by a
  // relative path from a folder it does not tell.
  void launcherReachablePrograms() {
    QTemporaryDir temporary;
    const QString home = QFileInfo(temporary.path()).canonicalFilePath();
    for (const QString name : {"live-bin", "helper.sh"}) {
      QFile program(home + "/" + name);
      QVERIFY(program.open(QIODevice::WriteOnly));
      program.write(name.endsWith(".sh") ? "#!/bin/sh\n" : "\x7f" "ELF");
      program.close();
      QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QFile file(home + "/live.sh");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n[ -n \"$DEBUG\" ] && set -x\n"
               "if [ -x \"$HOME/live-bin\" ]; then\n  exec \"$HOME/live-bin\" \"$@\"\n"
               "elif [ -x \"$HOME/helper.sh\" ]; then\n  exec \"$HOME/helper.sh\" \"$@\"\nfi\n"
               "cd \"$(cat \"$HOME/folder\")\" || exit 1\nif [ -x ./other-bin ]; then exec ./other-bin \"$@\"; fi\n"
               "if [ -n \"$SHELL_DEBUG\" ]; then exec /bin/sh -x \"$0\"; fi\n"
               "echo \"Live is not installed\" >&2\nexit 1\n");
    file.close();
    const platform::LauncherReading reading = platform::readLauncher(file.fileName(), file.fileName(), home);
    QVERIFY(!reading.program);
    QCOMPARE(reading.reachable, QStringList{home + "/live-bin"});
    QCOMPARE(reading.relativePrograms, QStringList{"./other-bin"});
  }

  // A word's value where the script tells it; where only running it would,
  // none. The script is /opt/x/bin/launch.sh, working in /work.
  void shellWords_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("kind");  // ShellValue::Kind
    QTest::addColumn<QString>("text");
    constexpr int known = int(platform::ShellValue::Kind::known);
    constexpr int arguments = int(platform::ShellValue::Kind::arguments);
    constexpr int unknown = int(platform::ShellValue::Kind::unknown);
    QTest::newRow("a variable the script set") << R"w("$HERE/live-bin")w" << known << "/opt/live/live-bin";
    QTest::newRow("home") << "$HOME/opt" << known << "/home/me/opt";
    QTest::newRow("tilde") << "~/opt" << known << "/home/me/opt";
    QTest::newRow("a quoted tilde") << "'~/opt'" << known << "~/opt";
    QTest::newRow("an escaped dollar") << R"w("\$HOME")w" << known << "$HOME";
    QTest::newRow("dirname of $0") << R"w("$(dirname "$0")")w" << known << "/opt/x/bin";
    QTest::newRow("backquotes") << "`dirname $0`" << known << "/opt/x/bin";
    QTest::newRow("basename with a suffix") << R"w("$(basename -- "$0" .sh)")w" << known << "launch";
    QTest::newRow("a suffix taken off") << "${0%/*}" << known << "/opt/x/bin";
    QTest::newRow("the longest prefix taken off") << "${0##*/}" << known << "launch.sh";
    QTest::newRow("cd && pwd") << R"w("$(cd /opt/live && pwd)")w" << known << "/opt/live";
    QTest::newRow("cd relative; pwd") << "$(cd live; pwd)" << known << "/work/live";
    QTest::newRow("a default for an empty variable") << R"w("${EMPTY:-/opt/default}")w" << known << "/opt/default";
    QTest::newRow("a default the environment may override") << "${NOTSET:-/opt/default}" << unknown << "";
    QTest::newRow("all arguments") << R"w("$@")w" << arguments << "";
    QTest::newRow("the first, braced") << R"w("${1}")w" << arguments << "";
    QTest::newRow("an argument inside a word") << "--file=$1" << unknown << "";
    QTest::newRow("split unquoted") << "$SPACED" << unknown << "";
    QTest::newRow("kept quoted") << R"w("$SPACED")w" << known << "a b";
    QTest::newRow("set to what is not known") << "$UNKNOWN/x" << unknown << "";
    QTest::newRow("a pattern") << "*.als" << unknown << "";
    QTest::newRow("a quoted pattern") << "'*.als'" << known << "*.als";
    QTest::newRow("another command") << R"w("$(date)")w" << unknown << "";
    QTest::newRow("arithmetic") << "$((1+2))" << unknown << "";
    QTest::newRow("nested past any launcher")
        << QString("\"$(").repeated(2000) + "pwd" + QString(")\"").repeated(2000) << unknown << "";
  }
  void shellWords() {
    QFETCH(QString, word);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const platform::ShellScope scope{.script = "/opt/x/bin/launch.sh",
                                     .home = "/home/me",
                                     .folder = "/work",
                                     .variables = {{"HERE", "/opt/live"},
                                                   {"EMPTY", ""},
                                                   {"SPACED", "a b"},
                                                   {"UNKNOWN", std::nullopt}},
                                     .unsetOutside = false};
    const platform::ShellValue value = platform::expandWord(word, scope);
    QCOMPARE(int(value.kind), kind);
    if (value.kind == platform::ShellValue::Kind::known) QCOMPARE(value.text, text);
  }

  // A shortcut names its target; its path in the prefix is found as Windows
  // finds it, ignoring case.
  void shortcutsInAPrefix() {
    QTemporaryDir prefix;
    QDir(prefix.path()).mkpath("drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs");
    QDir(prefix.path()).mkpath("dosdevices");
    QVERIFY(QFile::link("../drive_c", prefix.filePath("dosdevices/c:")));
    const QString target = R"(C:\ProgramData\Ableton\Live 12 Suite\Program\Ableton Live 12 Suite.exe)";
    const QString file = prefix.filePath("drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Ableton Live 12 Suite.lnk");
    QVERIFY(testing::writeShortcut(file, target, true));
    const QString found =
        platform::unixPathInPrefix(prefix.path(), R"(c:\programdata\MICROSOFT\Windows\Start Menu\Programs\Ableton Live 12 Suite.lnk)");
    QCOMPARE(QFileInfo(found).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
    const auto shortcut = platform::readShortcut(found);
    QVERIFY(shortcut);
    QCOMPARE(shortcut->path, target);
    QVERIFY(shortcut->hasArguments);
    QVERIFY(platform::unixPathInPrefix(prefix.path(), R"(C:\ProgramData\..\..\etc)").isEmpty());
    QVERIFY(platform::unixPathInPrefix(prefix.path(), R"(D:\x)").isEmpty());
    QVERIFY(!platform::readShortcut(prefix.filePath("drive_c")));
    QFile truncated(prefix.filePath("cut.lnk"));
    QVERIFY(truncated.open(QIODevice::WriteOnly));
    truncated.write(testing::shortcutBytes(target).left(0x60));
    truncated.close();
    QVERIFY(!platform::readShortcut(truncated.fileName()));
  }

  // A shortcut cut short anywhere, the 20 bytes of its size and class
  // included, names nothing; each length is checked before it is read.
  void shortcutsCutShortNameNothing() {
    const QString target =
        R"(C:\ProgramData\Ableton\Live 12 Suite\Program\Ableton Live 12 Suite.exe)";
    const QByteArray whole = testing::shortcutBytes(target);
    const auto read = platform::parseShortcut(whole);
    QVERIFY(read);
    QCOMPARE(read->path, target);
    for (qsizetype size = 0; size < whole.size(); ++size) {
      // A copy of its own size, so a read past it is a read past the buffer.
      const std::vector<char> cut(whole.begin(), whole.begin() + size);
      const auto shortcut =
          platform::parseShortcut(QByteArray::fromRawData(cut.data(), qsizetype(cut.size())));
      QVERIFY2(!shortcut, qPrintable(QStringLiteral("cut to %1 bytes").arg(size)));
    }
  }

  void liveEntryByIdOrName() {
    QTemporaryDir data;
    QDir(data.path()).mkpath("applications/wine/Programs");
    QFile wine(data.filePath("applications/wine/Programs/Ableton Live 11 Suite.desktop"));
    QVERIFY(wine.open(QIODevice::WriteOnly));
    wine.write("[Desktop Entry]\nName=Ableton Live 11 Suite\nExec=wine live.exe %f\n[Desktop Action x]\nName=Other\n");
    wine.close();
    auto entries = platform::findLiveEntries({data.path()});
    QCOMPARE(entries.size(), size_t(1));
    QCOMPARE(entries.front().name, "Ableton Live 11 Suite");
    QCOMPARE(entries.front().exec, "wine live.exe %f");
    QCOMPARE(entries.front().id, "wine-Programs-Ableton Live 11 Suite");
    QFile exact(data.filePath("applications/com.ableton.live.desktop"));
    QVERIFY(exact.open(QIODevice::WriteOnly));
    exact.write("[Desktop Entry]\nName=Live\nExec=live %f\n");
    exact.close();
    entries = platform::findLiveEntries({data.path()});
    QCOMPARE(entries.size(), size_t(2));
    QCOMPARE(entries.front().id, "com.ableton.live");
  }

  void noticeFollowsTheAction() {
    FakeLive live;
    Connected c(dir_.filePath("a.sock"), dir_.path(), live, "/music/Proj");
    QCOMPARE(c.state.repos().size(), size_t(1));
    c.state.noteAbletonIfRunning("Proj", QString("Song.als"), true);
    QVERIFY(!c.state.abletonNotice());  // Live is not running
    live.running = true;
    c.state.noteAbletonIfRunning("Proj", QString("Song.als"), false);
    QVERIFY(!c.state.abletonNotice());  // the action failed
    c.state.noteAbletonIfRunning("Other", QString("Song.als"), true);
    QVERIFY(!c.state.abletonNotice());  // no such project
    c.state.noteAbletonIfRunning("Proj", QString("Song.als"), true);
    QCOMPARE(c.state.abletonNotice(),
             std::optional<AbletonNotice>(AbletonNotice{"Proj", "/music/Proj", QString("Song.als")}));
  }

  // Words said only when true: a Live whose window names another set has
  // nothing to reload; one that names the song, or cannot be told, may.
  // Without a file the notice is for any set of the project's folder.
  // A Live started with a backup copy of the project whose title names the
  // song may have opened the song since: the notice comes.
  void noticeOnlyWhenALiveMayHoldTheSong_data() {
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<bool>("startedWithACopy");
    QTest::addColumn<bool>("songNotice");
    QTest::addColumn<bool>("projectNotice");
    QTest::newRow("the song") << QStringList{"Song [{project}] - Ableton Live 12 Suite"} << false << true << true;
    QTest::newRow("another song of the project")
        << QStringList{"Other [{project}] - Ableton Live 12 Suite"} << false << false << true;
    QTest::newRow("another project's set")
        << QStringList{"Song [Elsewhere] - Ableton Live 12 Suite"} << false << false << false;
    QTest::newRow("a set never saved") << QStringList{"Untitled - Ableton Live 12 Suite"} << false << false << false;
    QTest::newRow("no title to tell by") << QStringList{} << false << true << true;
    QTest::newRow("the song's title, started with a copy")
        << QStringList{"Song [{project}] - Ableton Live 12 Suite"} << true << true << true;
    QTest::newRow("started with a copy, no title yet") << QStringList{} << true << false << false;
  }
  void noticeOnlyWhenALiveMayHoldTheSong() {
    QFETCH(QStringList, titles);
    QFETCH(bool, startedWithACopy);
    QFETCH(bool, songNotice);
    QFETCH(bool, projectNotice);
    QTemporaryDir project;
    for (const char* name : {"Song.als", "Other.als"}) touch(project.filePath(name), 10);
    FakeLive live;
    live.running = true;
    const QString name = QFileInfo(project.path()).fileName();
    live.titles = titles.replaceInStrings("{project}", name);
    if (startedWithACopy) live.startedWith = {"/m/Backup/" + name + "/Song.als"};
    Connected c(dir_.filePath("n.sock"), dir_.path(), live, project.path());
    c.state.noteAbletonIfRunning("Proj", QString("Song.als"), true);
    QCOMPARE(c.state.abletonNotice().has_value(), songNotice);
    c.state.setAbletonNotice(std::nullopt);
    c.state.noteAbletonIfRunning("Proj", std::nullopt, true, AbletonAction::Restore);
    QCOMPARE(c.state.abletonNotice().has_value(), projectNotice);
  }

  // Two Lives that cannot be told apart: the relaunch quits neither and asks
  // the musician, whose choice is quit and reopens the song; the header's
  // relaunch asks too; Cancel and a dismissed notice end the question.
  void severalLivesLeaveTheChoiceToTheMusician() {
    QTemporaryDir project;
    touch(project.filePath("Song.als"), 10);
    FakeLive live;
    live.running = true;
    live.others = {LiveInstance{.handle = 8, .application = "live-11", .name = "Ableton Live 11 Suite", .titles = {},
                                .startedWith = {}, .openFiles = {}, .folder = {}}};
    Connected c(dir_.filePath("s.sock"), dir_.path(), live, project.path());
    c.state.noteAbletonIfRunning("Proj", QString("Song.als"), true);
    QVERIFY(c.state.abletonNotice());
    await(c.state.relaunchAbleton());
    QVERIFY(c.state.liveChoice());
    QVERIFY(c.state.liveChoice()->forNotice);
    QCOMPARE(c.state.liveChoice()->lives.size(), size_t(2));
    QVERIFY(c.state.abletonNotice());
    QVERIFY(!c.state.lastActionError());
    QVERIFY(live.askedHandles.isEmpty());

    c.state.chooseLive(8);
    QVERIFY(!c.state.liveChoice());
    QTRY_VERIFY_WITH_TIMEOUT(!c.state.abletonNotice(), 5000);
    QCOMPARE(live.askedHandles, QList<int>{8});
    QCOMPARE(live.opened, QStringList{project.filePath("Song.als")});
    QCOMPARE(live.openedIn, QStringList{"live-11"});
    QTRY_VERIFY_WITH_TIMEOUT(!c.state.abletonRelaunchInFlight(), 5000);

    live.others = {LiveInstance{.handle = 9, .application = "live-11", .name = {}, .titles = {}, .startedWith = {}, .openFiles = {}, .folder = {}}};
    await(c.state.relaunchAbletonApp());
    QVERIFY(c.state.liveChoice());
    QVERIFY(!c.state.liveChoice()->forNotice);
    c.state.cancelLiveChoice();
    QVERIFY(!c.state.liveChoice());
    QCOMPARE(live.askedHandles, QList<int>{8});
    QCOMPARE(live.appStarts, 0);

    c.state.noteAbletonIfRunning("Proj", QString("Song.als"), true);
    await(c.state.relaunchAbleton());
    QVERIFY(c.state.liveChoice());
    c.state.setAbletonNotice(std::nullopt);
    QVERIFY(!c.state.liveChoice());
  }

  // A Live that cannot be verified may hold the set, alone or beside a
  // verified Live that holds another set (running before the switch, or
  // started after the notice): the notice comes, and its relaunch says why
  // it cannot go on, neither asking a process to quit nor starting a second
  // Live.
  void unverifiedLiveRaisesTheNoticeAndIsNotDoubled_data() {
    QTest::addColumn<QString>("verified");
    QTest::newRow("alone") << "";
    QTest::newRow("beside a Live holding another set, running first") << "before";
    QTest::newRow("beside a Live holding another set, started after the notice") << "after";
  }
  void unverifiedLiveRaisesTheNoticeAndIsNotDoubled() {
    QFETCH(QString, verified);
    QTemporaryDir project;
    QFile set(project.filePath("Song.als"));
    QVERIFY(set.open(QIODevice::WriteOnly));
    set.close();
    FakeLive live;
    live.unverified = true;
    live.titles = {"Other [Elsewhere] - Ableton Live 12 Suite"};
    live.running = verified == "before";
    Connected c(dir_.filePath("u.sock"), dir_.path(), live, project.path());
    c.state.noteAbletonIfRunning("Proj", QString("Song.als"), true);
    QVERIFY(c.state.abletonNotice());
    live.running = !verified.isEmpty();
    await(c.state.relaunchAbleton());
    QCOMPARE(c.state.lastActionError(), std::optional<QString>("Relaunch failed: " + ableton_bridge::kUnverified));
    QVERIFY(c.state.abletonNotice());
    QVERIFY(!c.state.liveChoice());
    if (verified.isEmpty()) {
      await(c.state.relaunchAbletonApp());
      QCOMPARE(c.state.lastActionError(),
               std::optional<QString>("Relaunch Ableton failed: " + ableton_bridge::kUnverified));
      QCOMPARE(live.appStarts, 0);
    }
    QCOMPARE(live.asked, 0);
    QVERIFY(live.opened.isEmpty());
  }

  void relaunchChoosesTheSet() {
    QTemporaryDir home(QStringLiteral("/tmp/tst-XXXXXX"));
    QDir(home.path()).mkpath("Proj");
    touch(home.filePath("Proj/Older.als"), 100);
    touch(home.filePath("Proj/Newer.als"), 10);
    FakeLive live;
    live.running = true;
    // A configured "~/Proj" is the home folder's Proj.
    Connected c(dir_.filePath("b.sock"), home.path(), live, "~/Proj");
    c.state.noteAbletonIfRunning("Proj", std::nullopt, true);
    QVERIFY(c.state.abletonNotice());
    await(c.state.relaunchAbleton());
    QCOMPARE(live.opened, QStringList{home.filePath("Proj/Newer.als")});
    QVERIFY(!c.state.abletonNotice());
    QVERIFY(!c.state.abletonRelaunchInFlight());
  }

  void relaunchWithoutASetKeepsTheNotice_data() {
    QTest::addColumn<std::optional<QString>>("file");
    QTest::newRow("no file, empty folder") << std::optional<QString>();
    QTest::newRow("a file with a folder") << std::optional<QString>("../Other/Song.als");
    QTest::newRow("dot-dot") << std::optional<QString>("..");
    QTest::newRow("NUL") << std::optional<QString>(QString("a") + QChar(0) + "b.als");
  }

  void relaunchWithoutASetKeepsTheNotice() {
    QFETCH(std::optional<QString>, file);
    QTemporaryDir project;
    FakeLive live;
    live.running = true;
    Connected c(dir_.filePath("c.sock"), dir_.path(), live, project.path());
    c.state.noteAbletonIfRunning("Proj", file, true);
    await(c.state.relaunchAbleton());
    QCOMPARE(c.state.lastActionError(),
             std::optional<QString>("Relaunch failed: no .als file found in " + project.path() + "."));
    QVERIFY(c.state.abletonNotice());
    QVERIFY(!c.state.abletonRelaunchInFlight());
    QCOMPARE(live.asked, 0);
  }

  void failedRelaunchKeepsTheNoticeAndOneRunsAtATime() {
    QTemporaryDir project;
    FakeLive live;
    live.running = true;
    live.endsAfterPolls = -1;
    Connected c(dir_.filePath("d.sock"), dir_.path(), live, project.path());
    c.state.noteAbletonIfRunning("Proj", QString("Song.als"), true);
    auto first = startTask(c.state.relaunchAbleton());
    QVERIFY(c.state.abletonRelaunchInFlight());
    await(c.state.relaunchAbleton());  // dropped while one runs
    await(c.state.relaunchAbletonApp());
    QCOMPARE(live.asked, 1);
    QTRY_VERIFY_WITH_TIMEOUT(*first, 5000);
    QCOMPARE(*c.state.lastActionError(),
             "Relaunch failed: Ableton didn't quit — it may be showing a save dialog. Answer it, then retry.");
    QVERIFY(c.state.abletonNotice());
    QVERIFY(!c.state.abletonRelaunchInFlight());

    live.openError = Failure{"no handler"};
    live.endsAfterPolls = 0;
    live.polls = 0;
    await(c.state.relaunchAbletonApp());
    QCOMPARE(*c.state.lastActionError(), "Relaunch Ableton failed: no handler");
    QVERIFY(c.state.abletonNotice());  // untouched by the app relaunch
  }

  // With no Live on the machine, starting it fails and says so.
  void relaunchingLiveThatIsNotInstalledFails() {
    DaemonState state(DaemonStateOptions{.home = dir_.path(), .applicationDir = dir_.path(),
                                         .terminateApplication = [] {}});
    await(state.relaunchAbletonApp());
    QCOMPARE(state.lastActionError(),
             std::optional<QString>("Relaunch Ableton failed: Ableton Live isn't installed"));
    QVERIFY(!state.abletonRelaunchInFlight());
  }

  void relaunchWithoutNoticeDoesNothing() {
    FakeLive live;
    DaemonState state(DaemonStateOptions{.home = dir_.path(), .applicationDir = dir_.path(),
                                         .terminateApplication = [] {}, .live = &live});
    await(state.relaunchAbleton());
    QVERIFY(!state.abletonRelaunchInFlight());
    QVERIFY(!state.lastActionError());
  }
};


QTEST_GUILESS_MAIN(AbletonBridgeTest)
#include "ableton_bridge_test.moc"
