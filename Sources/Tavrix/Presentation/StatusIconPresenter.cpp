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

QString StatusIconPresenter::themeIconName(std::optional<ComfortLevel> comfortLevel)
{
    QString symbol = symbolName(comfortLevel);
    symbol.replace(u'.', u'-');
    return QStringLiteral("app.tavrix.Tavrix-") + symbol + QStringLiteral("-symbolic");
}

StatusIconPresenter::SymbolColors StatusIconPresenter::symbolColors(std::optional<RGB> trayForeground)
{
    if (trayForeground)
        return {*trayForeground & 0xffffffU, std::nullopt};
    return {0xf2f2f4, 0x1d1d1f};
}

} // namespace tavrix
