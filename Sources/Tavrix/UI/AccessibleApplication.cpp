#include "AccessibleApplication.h"

#include <QGuiApplication>
#include <QWindow>

namespace tavrix {

namespace {

QAccessibleInterface* makeApplicationInterface(const QString&, QObject* object)
{
    return object == qApp ? new AccessibleApplication : nullptr;
}

} // namespace

void AccessibleApplication::install() { QAccessible::installFactory(makeApplicationInterface); }

QList<QAccessibleInterface*> AccessibleApplication::openPopups() const
{
    QList<QAccessibleInterface*> popups;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() != Qt::Popup || !window->isVisible())
            continue;
        if (QAccessibleInterface* root = window->accessibleRoot())
            popups.append(root);
    }
    return popups;
}

int AccessibleApplication::childCount() const
{
    return QAccessibleApplication::childCount() + static_cast<int>(openPopups().size());
}

int AccessibleApplication::indexOfChild(const QAccessibleInterface* child) const
{
    const int window = QAccessibleApplication::indexOfChild(child);
    if (window >= 0)
        return window;
    const QList<QAccessibleInterface*> popups = openPopups();
    for (int popup = 0; popup < popups.size(); ++popup)
        if (popups.at(popup) == child)
            return QAccessibleApplication::childCount() + popup;
    return -1;
}

QAccessibleInterface* AccessibleApplication::child(int index) const
{
    const int windows = QAccessibleApplication::childCount();
    if (index < windows)
        return QAccessibleApplication::child(index);
    const QList<QAccessibleInterface*> popups = openPopups();
    const int popup = index - windows;
    return popup < popups.size() ? popups.at(popup) : nullptr;
}

} // namespace tavrix
