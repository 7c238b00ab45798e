#pragma once

#include <QAccessible>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace tavrix {

/// Keeps the hidden items under `target` out of the accessibility tree, as
/// a screen reader expects: Qt Quick lists an item there whatever its
/// visibility, so a hidden banner's texts and buttons, a settings page not
/// shown or the whole popover while it is put away would be read. Each
/// text, control or item with accessible properties is marked ignored while
/// it is not visible (itself, through an ancestor or with its window) and
/// unmarked when it shows again; items the QML marks ignored itself stay so. It does its work only while accessibility is
/// active (a screen reader or another assistive tool is on).
///
///     AccessibleVisibility { target: root }
class AccessibleVisibility : public QObject, private QAccessible::ActivationObserver {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)

public:
    explicit AccessibleVisibility(QObject* parent = nullptr);
    ~AccessibleVisibility() override;

    QQuickItem* target() const { return m_target; }
    void setTarget(QQuickItem* target);

    /// Whether this keeps `item` out of the accessibility tree now.
    bool isHiding(const QQuickItem* item) const { return m_hidden.contains(item); }

Q_SIGNALS:
    void targetChanged();

private:
    void accessibilityActiveChanged(bool active) override;
    void start();
    void track(QQuickItem* item);
    void apply(QQuickItem* item);
    void applyAll();
    void watchWindow();

    QPointer<QQuickItem> m_target;
    QPointer<QWindow> m_window;
    QMetaObject::Connection m_windowVisibility;
    bool m_active = false;
    QSet<QQuickItem*> m_tracked;
    QSet<const QQuickItem*> m_hidden;
};

} // namespace tavrix
