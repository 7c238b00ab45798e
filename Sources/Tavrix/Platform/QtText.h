#pragma once

#include <QString>

#include <string_view>

namespace tavrix {

/// UTF-8 text from the library as a QString.
inline QString qText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tavrix
