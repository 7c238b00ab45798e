#include "Tavrix/Core/FanLabel.h"

namespace tavrix {

QString fanLabel(int position, int fanCount)
{
    if (fanCount == 1)
        return QStringLiteral("Fan");
    return QStringLiteral("Fan %1").arg(position + 1);
}

} // namespace tavrix
