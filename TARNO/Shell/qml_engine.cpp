/*
 * Prepares a QML engine for the views. It registers the TARNO QML types and font fallbacks once
 * per process. It sets the import path to the resource modules plus Qt's own. It also installs a
 * network factory whose managers pass only qrc and file URLs and answer every other request with a
 * reply that fails.
 */
#include "Shell/qml_engine.hpp"

#include <QFont>
#include <QLibraryInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QTimer>

// Registers the TARNO QML module's types; prepareQmlEngine calls it once.
void qml_register_types_TARNO();

namespace tarno::shell {
namespace {

// A reply that fails at once, for every scheme the views have no business with.
class RefusedReply : public QNetworkReply {
 public:
  RefusedReply(const QNetworkRequest& request, QNetworkAccessManager::Operation op, QObject* parent)
      : QNetworkReply(parent) {
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    setError(ProtocolUnknownError, QStringLiteral("Refused: views load nothing from the network"));
    open(ReadOnly | Unbuffered);
    // Emitted on the next event-loop turn, after createRequest's caller can connect to the reply;
    // emitted in the constructor they would reach no one.
    QTimer::singleShot(0, this, [this] {
      emit errorOccurred(ProtocolUnknownError);
      emit finished();
    });
  }
  // Nothing is ever pending or buffered, so abort has nothing to stop and reads return -1.
  void abort() override {}
  qint64 bytesAvailable() const override { return 0; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
};

class LocalOnlyAccess : public QNetworkAccessManager {
 public:
  using QNetworkAccessManager::QNetworkAccessManager;

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                               QIODevice* outgoing) override {
    const QString scheme = request.url().scheme();
    // Only qrc and file reach the stock manager; http, https and any other scheme get a
    // RefusedReply parented to this manager.
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("file"))
      return QNetworkAccessManager::createRequest(op, request, outgoing);
    return new RefusedReply(request, op, this);
  }
};

class LocalOnlyFactory : public QQmlNetworkAccessManagerFactory {
 public:
  QNetworkAccessManager* create(QObject* parent) override { return new LocalOnlyAccess(parent); }
};

}  // namespace

void prepareQmlEngine(QQmlEngine& engine) {
  // A function-local static runs its initialiser once, so several engines share one registration
  // of types and fonts.
  static const bool registered = [] {
    qml_register_types_TARNO();
    // Plex Mono lacks a few marks the views print (◆ ▾ ▸ ☐ ☑ ◪ ⚠), and neither
    // face has emoji, which musicians put in names: colour emoji come last.
    const QString emoji = QStringLiteral("Noto Color Emoji");
    // Substitutes are tried in order: a glyph missing from the face falls to DejaVu, then to the
    // emoji font.
    QFont::insertSubstitutions(QStringLiteral("IBM Plex Mono"), {QStringLiteral("DejaVu Sans Mono"), emoji});
    QFont::insertSubstitutions(QStringLiteral("Inter"), {QStringLiteral("DejaVu Sans"), emoji});
    return true;
  }();
  Q_UNUSED(registered);
  const QString qtModules = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
  // Replaces the whole import list: resource modules first, then Qt's installed ones.
  engine.setImportPathList({QStringLiteral("qrc:/qt/qml"), qtModules});
  // One static factory serves every engine; the engine does not own it, so it must outlive them.
  static LocalOnlyFactory factory;
  engine.setNetworkAccessManagerFactory(&factory);
}

}  // namespace tarno::shell
