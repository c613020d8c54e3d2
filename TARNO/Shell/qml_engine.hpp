#pragma once
// Readies a QML engine for the app's views: our module compiled in, Qt's own
// modules from Qt's install, nothing from the environment, and no network.

class QQmlEngine;

namespace tarno::shell {

inline constexpr const char* kModuleUri = "TARNO";

void prepareQmlEngine(QQmlEngine& engine);

}  // namespace tarno::shell
