#include "AccessibleVisibility.h"

#include <QQmlContext>
#include <QQmlProperty>

namespace tavrix {

namespace {

/// The item's `Accessible` attached object, when it has one (QML made it
/// for an `Accessible.…` binding, or a control made it when accessibility
/// became active). Qt parents it to the item.
QObject* accessibleAttached(QQuickItem* item)
{
    for (QObject* child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    return nullptr;
}

/// Whether the item appears in the accessibility tree on its own: texts
/// and controls do, other items only with accessible properties.
bool isAccessibleByItself(const QQuickItem* item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickControl");
}

void setIgnored(QQuickItem* item, QObject* attached, bool ignored)
{
    if (attached) {
        attached->setProperty("ignored", ignored);
        return;
    }
    // Made here, in the item's own QML context, where `Accessible` is known.
    QQmlProperty(item, QStringLiteral("Accessible.ignored"), qmlContext(item)).write(ignored);
}

} // namespace

AccessibleVisibility::AccessibleVisibility(QObject* parent)
    : QObject(parent)
{
    QAccessible::installActivationObserver(this);
    m_active = QAccessible::isActive();
}

AccessibleVisibility::~AccessibleVisibility() { QAccessible::removeActivationObserver(this); }

void AccessibleVisibility::setTarget(QQuickItem* target)
{
    if (m_target == target)
        return;
    m_target = target;
    Q_EMIT targetChanged();
    start();
}

void AccessibleVisibility::accessibilityActiveChanged(bool active)
{
    m_active = active;
    start();
}

void AccessibleVisibility::start()
{
    if (!m_active || !m_target)
        return;
    connect(m_target, &QQuickItem::windowChanged, this, &AccessibleVisibility::watchWindow, Qt::UniqueConnection);
    watchWindow();
    track(m_target);
}

void AccessibleVisibility::watchWindow()
{
    QWindow* window = m_target ? m_target->window() : nullptr;
    if (window == m_window)
        return;
    disconnect(m_windowVisibility);
    m_window = window;
    if (window)
        m_windowVisibility = connect(window, &QWindow::visibleChanged, this, &AccessibleVisibility::applyAll);
    applyAll();
}

void AccessibleVisibility::applyAll()
{
    for (QQuickItem* item : std::as_const(m_tracked))
        apply(item);
}

void AccessibleVisibility::track(QQuickItem* item)
{
    if (m_tracked.contains(item)) {
        apply(item);
        for (QQuickItem* child : item->childItems())
            track(child);
        return;
    }
    m_tracked.insert(item);
    // An ancestor's change of visibility reaches each item as its own.
    connect(item, &QQuickItem::visibleChanged, this, [this, item] { apply(item); });
    connect(item, &QQuickItem::childrenChanged, this, [this, item] {
        for (QQuickItem* child : item->childItems())
            if (!m_tracked.contains(child))
                track(child);
    });
    connect(item, &QObject::destroyed, this, [this, item] {
        m_tracked.remove(item);
        m_hidden.remove(item);
    });
    apply(item);
    for (QQuickItem* child : item->childItems())
        track(child);
}

void AccessibleVisibility::apply(QQuickItem* item)
{
    QObject* attached = accessibleAttached(item);
    if (!attached && !isAccessibleByItself(item))
        return;
    if (item->isVisible() && (!m_window || m_window->isVisible())) {
        if (m_hidden.remove(item))
            setIgnored(item, attached, false);
        return;
    }
    if (m_hidden.contains(item) || (attached && attached->property("ignored").toBool()))
        return; // already out, by us or by its QML
    m_hidden.insert(item);
    setIgnored(item, attached, true);
}

} // namespace tavrix
