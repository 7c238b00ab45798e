#pragma once

// Shows a QString as its text in GoogleTest's failure messages.
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
