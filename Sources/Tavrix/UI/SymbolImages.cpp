#include "Tavrix/UI/SymbolImages.h"

#include <QFile>
#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>

namespace tavrix {

namespace {

// Symbols the freedesktop icon naming has a symbolic counterpart for.
QString themeName(const QString& name)
{
    if (name == QLatin1String("info.circle"))
        return QStringLiteral("dialog-information-symbolic");
    if (name == QLatin1String("exclamationmark.triangle.fill"))
        return QStringLiteral("dialog-warning-symbolic");
    return {};
}

QString resourcePath(const QString& name)
{
    return QStringLiteral(":/qt/qml/Tavrix/UI/icons/") + name + QStringLiteral(".svg");
}

QImage tinted(QImage image, const QColor& color)
{
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

} // namespace

QImage SymbolImages::render(const QString& name, const QColor& color, int size)
{
    if (size <= 0)
        return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QString themed = themeName(name);
    if (!themed.isEmpty() && QIcon::hasThemeIcon(themed)) {
        QPainter painter(&image);
        QIcon::fromTheme(themed).paint(&painter, image.rect());
        painter.end();
        return tinted(std::move(image), color);
    }
    if (!QFile::exists(resourcePath(name)))
        return {};
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid())
        return {};
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return tinted(std::move(image), color);
}

QIcon SymbolImages::icon(const QString& name, const QColor& color)
{
    QIcon result;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        const QImage image = render(name, color, size);
        if (image.isNull())
            return {};
        result.addPixmap(QPixmap::fromImage(image));
    }
    return result;
}

void SymbolImages::install(QQmlEngine& engine)
{
    if (!engine.imageProvider(QLatin1String(providerName)))
        engine.addImageProvider(QLatin1String(providerName), new SymbolImageProvider);
}

QUrl SymbolImages::url(const QString& name, const QColor& color) const
{
    return QUrl(QStringLiteral("image://") + QLatin1String(providerName) + u'/' + name + u'/'
        + color.name(QColor::HexArgb).mid(1));
}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype slash = id.lastIndexOf(u'/');
    const QString name = slash > 0 ? id.left(slash) : id;
    const QColor color(slash > 0 ? u'#' + id.mid(slash + 1) : QStringLiteral("#ff000000"));
    const int side = requestedSize.isValid() ? std::max(requestedSize.width(), requestedSize.height()) : 32;
    QImage image = SymbolImages::render(name, color, side);
    if (size)
        *size = image.size();
    return image;
}

} // namespace tavrix
