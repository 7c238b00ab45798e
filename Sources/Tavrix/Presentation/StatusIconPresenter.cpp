#include "Tavrix/Presentation/StatusIconPresenter.h"

namespace tavrix {

QString StatusIconPresenter::symbolName(std::optional<ComfortLevel> comfortLevel)
{
    if (!comfortLevel)
        return QStringLiteral("fanblades");
    switch (*comfortLevel) {
    case ComfortLevel::cool:
        return QStringLiteral("fanblades");
    case ComfortLevel::warm:
        return QStringLiteral("thermometer.medium");
    case ComfortLevel::hot:
        return QStringLiteral("flame.fill");
    }
    return QStringLiteral("fanblades");
}

} // namespace tavrix
