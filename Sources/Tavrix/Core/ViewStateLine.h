#pragma once

#include "Tavrix/Core/ViewStateJSON.h"

#include <QByteArray>
#include <QJsonValue>

#include <any>
#include <vector>

namespace tavrix {

class TavrixViewModel;

/// The headless state stream's line: `ViewStateJSON::observableProperties`
/// as compact JSON, byte for byte what QJsonDocument writes for it, with
/// each value's text kept while the value stays the same. More than half of
/// a line is the curve table and the switching configuration, which change
/// only when the user edits them; writing them out on every poll was a
/// fifth of the headless application's tick.
class ViewStateLine {
public:
    ViewStateLine();

    /// The line for the view model's values now, without a line break.
    const QByteArray& next(const TavrixViewModel& viewModel);

private:
    struct Field {
        const ViewStateJSON::ObservableField* source = nullptr;
        QJsonValue value;
        QByteArray text;   // empty until first written
        std::any last;     // the value itself, for a field that compares it
        QByteArray prefix; // its name as the line writes it, with the comma before it
    };

    /// By name, the order in which QJsonObject keeps and writes its keys.
    std::vector<Field> m_fields;
    QByteArray m_line;
};

} // namespace tavrix
