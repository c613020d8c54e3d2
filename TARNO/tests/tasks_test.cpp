// The state's operations as QML reaches them: a task continued with .then(),
// records as maps, requests built from maps.

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>
#include <qcoro/qcoroqml.h>

#include "Models/view_maps.hpp"
#include "daemon_state.hpp"

using namespace tarno::app;

class TasksTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the test functions, so the task that perform() returns offers .then() to the
  // QML below.
  void initTestCase() { QCoro::Qml::registerTypes(); }

  void performFromQml() {
    // Every file the state writes lands in this temporary home, which is removed when the test
    // returns.
    QTemporaryDir home(QStringLiteral("/tmp/tst-XXXXXX"));
    // terminateApplication gets an empty lambda, so a call to it here does nothing.
    DaemonState state(DaemonStateOptions{.home = home.path(), .applicationDir = home.path(),
                                         .terminateApplication = [] {}});
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("daemonState", &state);
    QQmlComponent component(&engine);
    // With no daemon running, the rescan cannot be sent; result stays "pending" until the
    // continuation stores what the task resolved to.
    component.setData(R"(import QtQml
QtObject {
  property var result: "pending"
  Component.onCompleted: daemonState.tasks.perform({cmd: "rescan"}, "Rescan", false)
                           .then(function(accepted) { result = accepted })
})", QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    // The task resolves later on the event loop, so the comparison is retried until result becomes
    // false, meaning not accepted, or 5 s pass.
    QTRY_COMPARE_WITH_TIMEOUT(object->property("result"), QVariant(false), 5000);
    // The failure must reach both the C++ accessor and the property QML binds to, prefixed with
    // the label "Rescan" given in the QML.
    QCOMPARE(*state.lastActionError(), "Rescan failed: Not connected to daemon");
    QCOMPARE(state.property("lastActionError").toString(), "Rescan failed: Not connected to daemon");
  }

  void requestsFromMaps() {
    // The null file is dropped from the JSON, the empty approved_ids stays as [], and the padded
    // note is trimmed to "keep".
    QVariantMap map{{"cmd", "merge_apply"},
                    {"repo", "P"},
                    {"file", QVariant()},
                    {"approved_ids", QStringList{}},
                    {"picks", QVariantList{QVariantMap{{"key_id", "k"}, {"side", "from"}}}},
                    {"note", "  keep  "}};
    QCOMPARE(QJsonDocument::fromJson(encodeCommand(commandFromViewMap(map))).object(),
             QJsonDocument::fromJson(
                 R"({"cmd":"merge_apply","repo":"P","approved_ids":[],"picks":[{"key_id":"k","side":"from"}],"note":"keep"})")
                 .object());
  }

  void recordsAsMaps() {
    // An empty graph still maps to an empty nodes list and an empty current string, so QML can
    // read both without checks.
    QVariantMap graph = toViewMap(SongGraph::empty);
    QCOMPARE(graph.value("nodes").toList().size(), 0);
    QCOMPARE(graph.value("current").toString(), "");
    // A missing created time (nullopt) becomes a null QVariant, not an empty string.
    QVariantMap tag = toViewMap(TagInfo{"v1", "c", std::nullopt});
    QVERIFY(tag.value("created").isNull());
  }
};

// The GUI-less main is enough here because a QQmlEngine without a window needs no GUI application.
QTEST_GUILESS_MAIN(TasksTest)
#include "tasks_test.moc"
