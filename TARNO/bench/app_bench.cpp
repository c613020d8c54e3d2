// The app's figures: decoding a large status and rebuilding the projects,
// a save event to the updated model, idle cost with 50 projects, the app
// itself (build/TARNO/tarno) with its panel showing 50 projects and its
// resident memory, and start to connected against the real daemon, then a
// save through it. Prints; asserts nothing. The app runs on the display the
// bench has: offscreen with QT_QPA_PLATFORM=offscreen, or Xvfb.
//   app_bench [idle seconds, default 60]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "Models/response.hpp"
#include "coro_support.hpp"
#include "daemon_state.hpp"
#include "fixtures/set_builder.hpp"
#include "scripted_server.hpp"

using namespace tarno::app;
using namespace std::chrono_literals;

namespace {

QByteArray statusLine(int projects, int songs) {
  QJsonArray repos;
  for (int p = 0; p < projects; ++p) {
    QJsonArray files;
    for (int s = 0; s < songs; ++s)
      files.append(QJsonObject{
          {"filename", QString("Song %1.als").arg(s)},
          {"branch", QString("song/song-%1/main").arg(s)},
          {"is_modified", false},
          {"last_version", QJsonObject{{"name", "v1"}, {"commit", QString(40, 'a')}}},
          {"changed_since_version", true},
          {"last_saved", 1'800'000'000},
          {"variations", QJsonArray{QJsonObject{{"name", "main"}, {"is_current", true}},
                                    QJsonObject{{"name", "idea"}, {"is_current", false}}}}});
    repos.append(QJsonObject{{"name", QString("Project %1").arg(p)},
                             {"path", QString("/music/Project %1").arg(p)},
                             {"current_branch", "main"},
                             {"head_commit", QString(40, 'b')},
                             {"head_message", "save: 2026-12-14 10:42:07"},
                             {"is_dirty", p % 7 == 0},
                             {"file_states", files},
                             {"size_bytes", 123456789},
                             {"created_at", 1'700'000'000}});
  }
  QJsonObject reply{{"type", "status"}, {"repos", repos}, {"discovered", QJsonArray{}}};
  return QJsonDocument(reply).toJson(QJsonDocument::Compact) + "\n";
}

double ms(qint64 ns) { return double(ns) / 1e6; }

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long rssKiB(const QString& process = QStringLiteral("self")) {
  QFile status("/proc/" + process + "/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  return -1;
}

// Runs the event loop until `done`, waking only for events (no polling sleeps).
template <class Condition>
void spin(Condition done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The same, giving up after `limit`; false then.
template <class Condition>
bool spinFor(std::chrono::milliseconds limit, Condition done) {
  bool late = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] { late = true; });
  deadline.start(limit);
  spin([&] { return done() || late; });
  return done();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const QByteArray status = statusLine(50, 20);
  std::printf("status of 50 projects x 20 songs: %lld bytes\n", qlonglong(status.size()));

  {
    std::vector<double> decode;
    for (int i = 0; i < 20; ++i) {
      QElapsedTimer timer;
      timer.start();
      auto reply = readResponse(QByteArrayView(status).chopped(1));
      decode.push_back(ms(timer.nsecsElapsed()));
      if (!reply) std::printf("decode failed: %s\n", qPrintable(reply.error().description));
    }
    std::printf("decode status:                      median %.2f ms\n", median(decode));
  }

  QTemporaryDir dir("/tmp/bench-XXXXXX");
  const QString socket = dir.filePath("d.sock");
  testing::ScriptedServer server(socket);
  DaemonState state(DaemonStateOptions{.home = dir.path(), .applicationDir = dir.path(),
                                       .terminateApplication = [] {}},
                    std::make_unique<DaemonClient>(socket));
  state.start();
  spin([&] { return server.lines().size() >= 1; });
  server.write(status);
  spin([&] { return state.repos().size() == 50; });
  // After its first refresh the state asks for the watch folders.
  spin([&] { return server.lines().size() >= 2; });
  server.write(R"({"type":"watch_paths","paths":[]})" "\n");

  {
    // A refresh pass: the request out, the status back, decoded, the list rebuilt.
    std::vector<double> passes;
    for (int i = 0; i < 20; ++i) {
      qsizetype before = server.lines().size();
      QElapsedTimer timer;
      timer.start();
      auto pass = testing::startTask(state.refreshAll());
      spin([&] { return server.lines().size() >= before + 1; });
      server.write(status);
      spin([&] { return *pass; });
      passes.push_back(ms(timer.nsecsElapsed()));
    }
    std::printf("refresh pass (decode + rebuild):    median %.2f ms (goal <= 5 ms)\n", median(passes));
  }

  {
    // save_detected: the count on the model, then the refresh that follows.
    std::vector<double> counted, refreshed;
    for (int i = 0; i < 20; ++i) {
      qsizetype before = server.lines().size();
      QElapsedTimer timer;
      timer.start();
      server.write(QString(R"({"event":"save_detected","repo":"Project 3","path":"/music/Project 3","commit":"%1","delta_count":%2})")
                       .arg(QString(40, 'c'))
                       .arg(i + 1)
                       .toUtf8() + "\n");
      spin([&] { return state.repos()[3].lastDeltaCount == i + 1; });
      counted.push_back(ms(timer.nsecsElapsed()));
      spin([&] { return server.lines().size() >= before + 1; });
      server.write(status);
      QElapsedTimer settle;
      settle.start();
      bool done = false;
      auto connection = QObject::connect(&state, &DaemonState::refreshed, [&] { done = true; });
      spin([&] { return done; });
      QObject::disconnect(connection);
      refreshed.push_back(ms(timer.nsecsElapsed()));
    }
    std::printf("save_detected to count on the model: median %.2f ms\n", median(counted));
    std::printf("save_detected to refreshed model:    median %.2f ms (goal <= 20 ms beyond status)\n",
                median(refreshed));
  }

  {
    double cpu = cpuSeconds();
    bool idled = false;
    QTimer::singleShot(idleSeconds * 1000, [&] { idled = true; });
    spin([&] { return idled; });
    std::printf("idle %d s with 50 projects, no panel: CPU %.3f s, RSS %ld MiB (goals <= 0.1 s, <= 120 MB)\n",
                idleSeconds, cpuSeconds() - cpu, rssKiB() / 1024);
  }

  {
    // The app as it ships, on a scripted daemon that lists 50 projects and
    // answers every other request with an error: its memory once the panel
    // has shown them and settled.
    QTemporaryDir home("/tmp/bench-XXXXXX");
    QDir(home.path()).mkpath(".tarno");
    testing::ScriptedServer daemon(home.path() + "/.tarno/daemon.sock");
    QProcess tarno;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    tarno.setProcessEnvironment(env);
    tarno.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tarno.start(QStringLiteral(TARNO_BENCH_APP), {});
    qsizetype answered = 0;
    bool shown = false, settled = false;
    QTimer tick;  // the scripted peer has no signal of its own here
    tick.start(10);
    spinFor(20s, [&] {
      const QList<QByteArray> lines = daemon.lines();
      for (; answered < lines.size(); ++answered) {
        if (lines[answered].contains(R"("cmd":"status")")) {
          daemon.write(status);
          if (!shown) QTimer::singleShot(2000, [&] { settled = true; });
          shown = true;
        } else {
          daemon.write(R"({"type":"error","message":"not scripted"})" "\n");
        }
      }
      return settled;
    });
    const long rss = rssKiB(QString::number(tarno.processId()));
    std::printf("the app with its panel on 50 projects: RSS %ld MiB %s(goal <= 120 MiB)\n", rss / 1024,
                settled ? "" : "(no status asked for within 20 s) ");
    tarno.terminate();  // quits as its Quit does
    spinFor(10s, [&] { return tarno.state() == QProcess::NotRunning; });
  }

  {
    // Start to connected with the real daemon, which the state starts itself.
    QTemporaryDir home("/tmp/bench-XXXXXX");
    qputenv("HOME", home.path().toUtf8());
    qputenv("TARNO_DIR", (home.path() + "/.tarno").toUtf8());
    qputenv("TARNO_LOG", "warn");
    QProcess::execute(QStringLiteral(TARNO_BENCH_DEMO_SETUP), {home.path() + "/Proj", "Proj"});
    DaemonState real(DaemonStateOptions{.home = home.path(),
                                        .applicationDir = QFileInfo(QStringLiteral(TARNO_BENCH_DAEMON)).absolutePath(),
                                        .terminateApplication = [] {}});
    QElapsedTimer timer;
    timer.start();
    qint64 socketAt = -1;
    real.start();
    QTimer probe;  // the socket file shows when the daemon is ready
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (socketAt < 0 && QFileInfo::exists(home.path() + "/.tarno/daemon.sock")) socketAt = timer.nsecsElapsed();
    });
    probe.start(5);
    spin([&] { return real.connectionState() == DaemonState::ConnectionState::Connected; });
    qint64 connectedAt = timer.nsecsElapsed();
    std::printf("start to connected: %.0f ms; the daemon's socket after %.0f ms (goal <= 1 s beyond it)\n",
                ms(connectedAt), ms(socketAt));

    // A save in the project: from its save_detected (the count on the model)
    // to the model refreshed from the real daemon, beside a status alone.
    spinFor(10s, [&] { return real.repos().size() == 1; });
    std::vector<double> statusAlone, afterEvent;
    for (int i = 0; i < 5; ++i) {
      QElapsedTimer lap;
      lap.start();
      auto pass = testing::startTask(real.refreshAll());
      spin([&] { return *pass; });
      statusAlone.push_back(ms(lap.nsecsElapsed()));
    }
    for (int i = 0; i < 5; ++i) {
      QElapsedTimer lap;
      qint64 eventAt = -1, refreshedAt = -1;
      auto counted = QObject::connect(&real, &DaemonState::reposChanged, [&] {
        if (eventAt < 0) eventAt = lap.nsecsElapsed();
      });
      auto refreshed = QObject::connect(&real, &DaemonState::refreshed, [&] {
        if (eventAt >= 0 && refreshedAt < 0) refreshedAt = lap.nsecsElapsed();
      });
      tarno::testing::SetSpec spec;
      spec.tempo = 100.0 + i;
      lap.start();
      tarno::testing::write_als((home.path() + "/Proj/Song.als").toStdString(), spec);
      bool seen = spinFor(10s, [&] { return refreshedAt >= 0; });
      QObject::disconnect(counted);
      QObject::disconnect(refreshed);
      if (!seen) {
        std::printf("save through the real daemon: no refreshed model within 10 s\n");
        break;
      }
      afterEvent.push_back(ms(refreshedAt - eventAt));
    }
    if (!afterEvent.empty())
      std::printf("save_detected to refreshed model, real daemon: median %.2f ms; a status alone %.2f ms "
                  "(goal <= 20 ms beyond status)\n",
                  median(afterEvent), median(statusAlone));
    auto quit = testing::startTask(real.client().send(IPCCommand{.cmd = "shutdown"}));
    spin([&] { return quit->has_value(); });
    QPointer<platform::ChildProcess> daemon = real.daemonProcess();
    spin([&] { return !daemon || !daemon->running(); });
  }
  return 0;
}
