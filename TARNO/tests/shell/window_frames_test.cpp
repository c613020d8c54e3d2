// The panel as the X server shows it, frame by frame, while it changes
// size: the strip a window grows by is never black before the panel draws
// it. Runs the panel on an Xvfb of its own (the other shell tests draw
// off screen, where no such strip exists).

#include <QApplication>
#include <QGuiApplication>
#include <QtTest>

#include <xcb/xcb.h>

#include <atomic>
#include <thread>

#include "Controllers/shell_controllers.hpp"
#include "Design/design_kit.hpp"
#include "fake_daemon.hpp"
#include "shell_test_support.hpp"
#include "x_server.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;

namespace {

// Timeout in milliseconds for every QTRY_*_WITH_TIMEOUT wait below: five seconds.
constexpr int kDeadline = 5000;

// One entry of a project's file_states. The file name goes into the JSON without escaping, so it
// must hold no quote or backslash. last_saved is set 300 seconds before now, so the song reads as
// saved five minutes ago.
QByteArray songStatus(const QString& file) {
  return QStringLiteral(R"({"filename":"%1","branch":"song/x/main","is_modified":false,"changed_since_version":true,)"
                        R"("last_saved":%2,"variations":[{"name":"main","is_current":true}]})")
      .arg(file)
      .arg(QDateTime::currentSecsSinceEpoch() - 300)
      .toUtf8();
}

// Samples what the X server shows of `window` on a connection of its own
// until stopped: the most rows of pure black any one sample held.
class BlackRows {
 public:
  // The sampling thread starts in the constructor. thread_ is declared after stop_, most_ and
  // samples_, so members are initialised in declaration order and those fields are set before the
  // thread first reads them.
  explicit BlackRows(xcb_window_t window) : thread_([this, window] { sample(window); }) {}
  // Must be called before the object is destroyed: a std::thread that is still joinable at
  // destruction calls std::terminate. The join also makes the sampler's writes to most_ visible
  // here, which is why most_ can be a plain int.
  int stop() {
    stop_ = true;
    thread_.join();
    return most_;
  }

 private:
  // xcb_connect(nullptr) opens the display named by DISPLAY, which main points at the test's own
  // Xvfb. Each pass asks for the window's current geometry, takes its whole image and counts the
  // rows that are entirely black. The loop ends when stop() is called, the connection fails, or
  // the window no longer answers.
  void sample(xcb_window_t window) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    while (!stop_ && !xcb_connection_has_error(c)) {
      // Geometry is read again on every pass, so each image covers the window at its size at that
      // moment, including a strip it has just grown by.
      xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
      // A null reply means the window is gone or the request failed; sampling ends, and most_
      // keeps whatever it had reached.
      if (!geometry) break;
      xcb_get_image_reply_t* image = xcb_get_image_reply(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u),
          nullptr);
      // At depth 24 or more each Z-pixmap pixel is one 32-bit word. The 0xffffff mask ignores the
      // top byte, so only the colour bits decide whether a pixel is black.
      if (image && image->depth >= 24) {
        const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
        int black = 0;
        for (int y = 0; y < geometry->height; ++y) {
          const uint32_t* row = pixels + y * geometry->width;
          // The bool adds 1 for each row whose every pixel is black. A 360-pixel-wide sample whose
          // bottom 12 rows are unpainted counts 12.
          black += std::all_of(row, row + geometry->width, [](uint32_t p) { return (p & 0xffffff) == 0; });
        }
        // The worst single sample decides: one frame with a black strip is enough to fail the
        // test, even if every later frame is fine.
        most_ = std::max(most_, black);
        ++samples_;
      }
      // xcb replies are allocated with malloc and belong to the caller; free(nullptr) is a no-op
      // when the image request failed.
      free(image);
      free(geometry);
    }
    xcb_disconnect(c);
  }

  // Atomic because the test thread writes it while the sampler thread reads it.
  std::atomic<bool> stop_{false};
  int most_ = 0;
  int samples_ = 0;
  std::thread thread_;
};

}  // namespace

class WindowFramesTest : public QObject {
  Q_OBJECT

 private slots:
  // Each change of screen resizes the window; animations run as in the app.
  void noBlackStripWhileThePanelResizes_data() {
    // Three changes, each expected to change the window's height: opening the song page from the
    // list, going back from it, and opening settings.
    QTest::addColumn<QString>("change");
    QTest::newRow("a song row opens its page") << "open";
    QTest::newRow("back to the list") << "back";
    QTest::newRow("settings") << "settings";
  }
  // Scripts a daemon with one project holding one song, then brings the panel to its starting
  // screen with animations on. Starts sampling, makes one change, lets it run 600 ms, and then
  // requires that the height changed and that no sample held a black row.
  void noBlackStripWhileThePanelResizes() {
    QFETCH(QString, change);
    FakeDaemon daemon;
    daemon.setStatus(R"([{"name":"Night Drive","path":"/music/Night Drive","current_branch":"main","head_commit":"c",)"
                     R"("head_message":"m","is_dirty":false,"size_bytes":1000,"file_states":[)" +
                     songStatus("Night Drive.als") + "]}]");
    daemon.reply("diff_track", R"({"type":"diff_result","deltas":[],"summaries":[{"kind":"change","text":"Tempo"}]})");
    daemon.reply("song_version_list", R"({"type":"tags","tags":[]})");
    daemon.reply("variation_list", R"({"type":"branches","branches":[{"name":"main","is_current":true,"head_commit":"a"}]})");
    daemon.reply("merge_pending", R"({"type":"merge_pending_state","conflicts":[]})");
    auto state = daemon.connectedState();
    // Waits until the connected state has loaded the single scripted project, so the list has
    // something to expand.
    QTRY_COMPARE_WITH_TIMEOUT(state->repos().size(), size_t(1), kDeadline);
    auto w = showPanelWindow(state.get());
    // With animations on, the height change spreads over several frames as in the app, which gives
    // the sampler frames to catch.
    designKit(*qmlEngine(w.root))->setProperty("animationsEnabled", true);
    auto* nav = w.root->property("navigation").value<Navigation*>();
    nav->toggleExpanded("/music/Night Drive");
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "songRow:Night Drive.als"), kDeadline);
    // Going back needs the song page open first, so that the change under test returns to the
    // list.
    if (change == u"back") {
      nav->openSongPage("Night Drive", "Night Drive.als");
      QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "songPage"), kDeadline);
    }
    QTest::qWait(500);  // settled
    // Kept for the check after the change: a height that stayed the same would make a zero black
    // count prove nothing.
    const int before = w.window->height();

    // winId() is the native X window id, which the sampler's separate xcb connection uses to read
    // the same window.
    BlackRows sampler(xcb_window_t(w.window->winId()));
    // Gives the sampler thread time to connect and take samples of the settled window before the
    // change starts.
    QTest::qWait(50);
    if (change == u"open") {
      QQuickItem* open = findByName(findByName(w.root, "songRow:Night Drive.als"), "songOpen");
      // Clicks the centre of the row's open control, the same path a person takes, rather than
      // calling Navigation directly.
      QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(open));
    } else if (change == u"back") {
      nav->back();
    } else {
      nav->toggleSettings();
    }
    QTest::qWait(600);
    const int black = sampler.stop();
    QVERIFY2(w.window->height() != before, "the panel kept its size: nothing was shown growing or shrinking");
    QCOMPARE(black, 0);
  }

  // Opening a song and going back, frame by frame: the window only moves
  // from its old height to its new one (the page's last load comes late),
  // the footer stays whole at the bottom edge, and the list and the page are
  // never drawn at once.
  void oneScreenAtATimeInAWholeWindow_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("a song row opens its page") << "open";
    QTest::newRow("back to the list") << "back";
  }
  void oneScreenAtATimeInAWholeWindow() {
    QFETCH(QString, change);
    FakeDaemon daemon;
    daemon.setStatus(R"([{"name":"Night Drive","path":"/music/Night Drive","current_branch":"main","head_commit":"c",)"
                     R"("head_message":"m","is_dirty":false,"size_bytes":1000,"file_states":[)" +
                     songStatus("Night Drive.als") + "," + songStatus("Dawn.als") + "," + songStatus("Tides.als") +
                     "]}]");
    daemon.reply("diff_track", R"({"type":"diff_result","deltas":[],"summaries":[{"kind":"change","text":"Tempo"}]})");
    daemon.reply("song_version_list", R"({"type":"tags","tags":[]})");
    daemon.reply("merge_pending", R"({"type":"merge_pending_state","conflicts":[]})");
    QByteArray nodes;
    for (int i = 1; i <= 6; ++i)
      nodes += QStringLiteral(R"(%1{"id":"c%2","short":"c%2","message":"m","timestamp":%2,"parents":[%3],"lane":0,)"
                              R"("variation":"main","is_merge":false,"is_tip":%4})")
                   .arg(i > 1 ? "," : "").arg(i).arg(i > 1 ? QStringLiteral("\"c%1\"").arg(i - 1) : QString())
                   .arg(i == 6 ? "true" : "false")
                   .toUtf8();
    daemon.reply("song_graph", R"({"type":"song_graph","nodes":[)" + nodes + R"(],"lanes":["main"],"current":"main"})");
    auto state = daemon.connectedState();
    QTRY_COMPARE_WITH_TIMEOUT(state->repos().size(), size_t(1), kDeadline);
    auto w = showPanelWindow(state.get());
    auto* nav = w.root->property("navigation").value<Navigation*>();
    nav->toggleExpanded("/music/Night Drive");
    QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "songRow:Night Drive.als"), kDeadline);
    if (change == u"back") {
      nav->openSongPage("Night Drive", "Night Drive.als");
      QTRY_VERIFY_WITH_TIMEOUT(findByName(w.root, "songPage"), kDeadline);
    }
    QVERIFY(panelFitsWindow(w));
    designKit(*qmlEngine(w.root))->setProperty("animationsEnabled", true);
    QTest::qWait(300);  // settled
    const int before = w.window->height();

    QQuickItem* footer = findByName(w.root, "statusFooter");
    QQuickItem* list = findByName(w.root, "projects");
    QQuickItem* slot = findByName(w.root, "songPageSlot");
    struct Frame {
      int height;
      qreal footerBottom, list, page;
    };
    std::vector<Frame> frames;
    connect(w.window.get(), &QQuickWindow::afterAnimating, this, [&] {
      frames.push_back({w.window->height(), footer->mapToScene({0, footer->height()}).y(),
                        list->isVisible() ? list->opacity() : 0, slot->isVisible() ? slot->opacity() : 0});
    });
    if (change == u"open") {
      daemon.hold("song_graph");  // the page's last load, after the list has faded out
      QQuickItem* open = findByName(findByName(w.root, "songRow:Night Drive.als"), "songOpen");
      QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(open));
      QTest::qWait(400);
      daemon.release();
    } else {
      nav->back();
    }
    QTest::qWait(700);
    disconnect(w.window.get(), &QQuickWindow::afterAnimating, this, nullptr);
    const int after = w.window->height();
    QVERIFY(frames.size() > 10);
    QString heights;
    for (const Frame& f : frames) heights += QString::number(f.height) + " ";
    for (const Frame& f : frames) {
      QVERIFY2(f.height >= std::min(before, after) && f.height <= std::max(before, after), qPrintable(heights));
      QVERIFY2(qAbs(f.footerBottom - f.height) < 1, qPrintable(QString("footer ends at %1 of %2").arg(f.footerBottom).arg(f.height)));
      QVERIFY2(f.list == 0 || f.page == 0, qPrintable(QString("list %1 over page %2").arg(f.list).arg(f.page)));
    }
    QVERIFY(frames.back().list == 0 || frames.back().page == 0);
    QCOMPARE(change == u"open" ? frames.back().page : frames.back().list, 1.0);
  }
};

// The panel on an X display the test starts, ends and alone uses.
int main(int argc, char** argv) {
  // A display of 800x600 at depth 24; the depth matches the sampler's 24-bit pixel reading.
  const tarno::app::testing::XServer server("800x600x24");
  // An empty display name means no server was started; the environment is then left alone, and the
  // platform check below decides whether the test runs.
  if (!server.display().isEmpty()) {
    // Set before QApplication is constructed, because Qt picks its platform and display when the
    // application is created.
    qputenv("DISPLAY", server.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  QApplication app(argc, argv);
  WindowFramesTest test;
  // Without the xcb platform the sampler has no X window to read; the run prints a skip line and
  // returns 0 rather than failing.
  if (QGuiApplication::platformName() != u"xcb") {
    std::printf("SKIP: no X display for the panel (Xvfb is not installed)\n");
    return 0;
  }
  return QTest::qExec(&test, argc, argv);
}

#include "window_frames_test.moc"
