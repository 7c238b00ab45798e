#include "Tavrix/UI/ImagePaintedItem.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <cmath>

namespace tavrix {

ImagePaintedItem::ImagePaintedItem(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

QSGNode* ImagePaintedItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* /*data*/)
{
    QQuickWindow* shownIn = window();
    const qreal ratio = shownIn ? shownIn->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
    if (shownIn == nullptr || pixels.isEmpty()) {
        delete oldNode;
        return nullptr;
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        if (antialiasing())
            painter.setRenderHints(
                QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        paint(&painter);
    }
    auto* node = static_cast<QSGImageNode*>(oldNode);
    if (node == nullptr) {
        node = shownIn->createImageNode();
        node->setOwnsTexture(true);
    }
    // The texture shares the image's pixels; the node drops the one before.
    QSGTexture* texture = shownIn->createTextureFromImage(image, QQuickWindow::TextureHasAlphaChannel);
    node->setTexture(texture);
    node->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
    node->setRect(QRectF(0, 0, pixels.width() / ratio, pixels.height() / ratio));
    node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    return node;
}

} // namespace tavrix
