#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavrix {

class HistoryChart;

/// The History window's "Export CSV…": asks where to save, then writes the
/// chart's shown range there; says so when that fails.
class HistoryExporter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application provides the exporter")

public:
    using QObject::QObject;

    /// False when the user cancelled or the file could not be written.
    Q_INVOKABLE bool exportChart(tavrix::HistoryChart* chart);
};

} // namespace tavrix
