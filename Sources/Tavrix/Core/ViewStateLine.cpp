#include "Tavrix/Core/ViewStateLine.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstring>

namespace tavrix {

namespace {

// QJsonDocument writes only objects and arrays: a value is written as the
// one element of an array, without the brackets.
QByteArray compactText(const QJsonValue& value)
{
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.sliced(1, text.size() - 2);
}

} // namespace

ViewStateLine::ViewStateLine()
{
    for (const auto& field : ViewStateJSON::observableFields())
        m_fields.push_back(Field{&field, {}, {}, {}, {}});
    // The names are plain ASCII, which QJsonObject orders as strcmp does.
    std::sort(m_fields.begin(), m_fields.end(),
        [](const Field& a, const Field& b) { return std::strcmp(a.source->name, b.source->name) < 0; });
    for (Field& field : m_fields)
        field.prefix = QByteArray(&field == &m_fields.front() ? "\"" : ",\"") + field.source->name + "\":";
}

const QByteArray& ViewStateLine::next(const TavrixViewModel& viewModel)
{
    m_line.clear();
    m_line.append('{');
    for (Field& field : m_fields) {
        // A value that can tell it is unchanged is neither made as JSON nor
        // compared as such.
        const bool same = field.source->sameAsLast != nullptr && field.source->sameAsLast(viewModel, field.last);
        if (!same || field.text.isEmpty()) {
            QJsonValue value = field.source->read(viewModel);
            if (field.text.isEmpty() || value != field.value) {
                field.text = compactText(value);
                field.value = std::move(value);
            }
        }
        m_line.append(field.prefix).append(field.text);
    }
    m_line.append('}');
    return m_line;
}

} // namespace tavrix
