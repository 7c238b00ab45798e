#include "Tavrix/UI/SymbolImages.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>

#include <algorithm>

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

// Pixmaps drawn beforehand, under the icon theme's name for them.
class NamedPixmapsEngine final : public QIconEngine {
public:
    NamedPixmapsEngine(QIcon pixmaps, QString name)
        : m_pixmaps(std::move(pixmaps))
        , m_name(std::move(name))
    { }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        m_pixmaps.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_pixmaps.pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return m_pixmaps.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return m_pixmaps.availableSizes(mode, state);
    }
    QString iconName() override { return m_name; }
    bool isNull() override { return m_pixmaps.isNull(); }
    QIconEngine* clone() const override { return new NamedPixmapsEngine(m_pixmaps, m_name); }

private:
    QIcon m_pixmaps;
    QString m_name;
};

// The symbol in `fill` inside a ring of `outline` a sixteenth of its size
// wide (at least a pixel), all within `size`.
QImage ringed(const QString& name, const QColor& fill, const QColor& outline, int size)
{
    const int ring = std::max(1, size / 16);
    const int inner = size - 2 * ring;
    const QImage dark = SymbolImages::render(name, outline, inner);
    const QImage light = SymbolImages::render(name, fill, inner);
    if (dark.isNull() || light.isNull())
        return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int dx = -ring; dx <= ring; ++dx) {
        for (int dy = -ring; dy <= ring; ++dy) {
            if (dx * dx + dy * dy <= ring * ring)
                painter.drawImage(ring + dx, ring + dy, dark);
        }
    }
    painter.drawImage(ring, ring, light);
    painter.end();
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

QIcon SymbolImages::trayIcon(
    const QString& name, const QString& themeName, const StatusIconPresenter::SymbolColors& colors)
{
    QIcon pixmaps;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        const QColor fill = QColor::fromRgb(colors.fill);
        const QImage image =
            colors.outline ? ringed(name, fill, QColor::fromRgb(*colors.outline), size) : render(name, fill, size);
        if (image.isNull())
            return {};
        pixmaps.addPixmap(QPixmap::fromImage(image));
    }
    return QIcon(new NamedPixmapsEngine(pixmaps, QIcon::hasThemeIcon(themeName) ? themeName : QString()));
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
