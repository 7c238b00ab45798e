#pragma once

#include <QAccessibleObject>

namespace tavrix {

/// The application as a screen reader walks it: Qt's own, whose children
/// are its windows, with each open pop-up menu added (Qt leaves pop-ups out,
/// so the tray icon's menu could be followed only through its focus
/// events, never found in the tree while it is open).
class AccessibleApplication : public QAccessibleApplication {
public:
    /// Makes this the application's accessible interface; before the
    /// first screen-reader request.
    static void install();

    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* child(int index) const override;

private:
    QList<QAccessibleInterface*> openPopups() const;
};

} // namespace tavrix
