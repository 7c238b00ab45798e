#pragma once

#include <QGuiApplication>

namespace tavrix {

/// The one application object of a benchmark process that makes Qt Quick
/// objects, on the offscreen platform unless QT_QPA_PLATFORM names another.
inline QGuiApplication& offscreenApplication()
{
    static int argc = 1;
    static char name[] = "TavrixBenchmarks";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    return app;
}

} // namespace tavrix
