#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace tavrix {

/// An item drawn with QPainter, as QQuickPaintedItem draws one, that keeps
/// one image of itself rather than two.
///
/// On the software renderer a QQuickPaintedItem holds its pixmap twice once
/// it has painted (its texture keeps the first, empty one; the painter then
/// draws into a copy), a megabyte for a chart the size of the History
/// window's. Here each update paints a fresh image, transparent, at the
/// window's device pixel ratio (antialiased when `antialiasing` is set),
/// and hands it to the scene graph, which keeps the only
/// reference. `update()` asks for a repaint.
class ImagePaintedItem : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit ImagePaintedItem(QQuickItem* parent = nullptr);

    /// Draws the item in its own coordinates (0, 0 to width × height).
    virtual void paint(QPainter* painter) = 0;

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
};

} // namespace tavrix
