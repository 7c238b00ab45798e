#include "Tavrix/Presentation/HistoryWindowPresenter.h"

namespace tavrix {

QString HistoryWindowPresenter::hintText(const QString& hoverText, bool perMinute)
{
    if (showsHoverValues(hoverText))
        return hoverText;
    return perMinute ? QStringLiteral("Per-minute means. Point at the chart for the values at that time.")
                     : QStringLiteral("Every poll. Point at the chart for the values at that time.");
}

} // namespace tavrix
