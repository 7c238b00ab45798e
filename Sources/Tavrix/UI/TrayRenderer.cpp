#include "Tavrix/UI/TrayRenderer.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

namespace tavrix {

void chooseTrayRenderer()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace tavrix
