#include "Tavrix/UI/Theme.h"

#include <QEvent>
#include <QGuiApplication>

namespace tavrix {

Theme::Theme(QObject* parent)
    : QObject(parent)
    , m_desktopPalette(QGuiApplication::palette())
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
    update();
}

bool Theme::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        setDesktopPalette(QGuiApplication::palette());
    return QObject::eventFilter(watched, event);
}

void Theme::setAppearance(Appearance appearance)
{
    m_appearance = appearance;
    update();
}

void Theme::setDesktopPalette(const QPalette& palette)
{
    m_desktopPalette = palette;
    update();
}

bool Theme::isDarkPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void Theme::update()
{
    switch (m_appearance) {
    case Appearance::followDesktop:
        m_isDark = isDarkPalette(m_desktopPalette);
        break;
    case Appearance::light:
        m_isDark = false;
        break;
    case Appearance::dark:
        m_isDark = true;
        break;
    }
    Q_EMIT changed();
}

// The named colours in their light and dark forms, close to what desktop
// users know from system colour palettes.
QColor Theme::background() const { return m_isDark ? QColor(0x2b, 0x2b, 0x2e) : QColor(0xf6, 0xf6, 0xf7); }

QColor Theme::primary() const { return m_isDark ? QColor(0xf2, 0xf2, 0xf4) : QColor(0x1d, 0x1d, 0x1f); }

QColor Theme::secondary() const { return m_isDark ? QColor(0xa1, 0xa1, 0xa8) : QColor(0x6e, 0x6e, 0x73); }

QColor Theme::accent() const
{
    const QColor highlight = m_desktopPalette.color(QPalette::Highlight);
    // A desktop without a chosen accent gives grey; then the usual blue.
    if (highlight.isValid() && highlight.saturation() > 60)
        return highlight;
    return m_isDark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff);
}

QColor Theme::orange() const { return m_isDark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xd9, 0x73, 0x00); }

QColor Theme::green() const { return m_isDark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1f, 0x9d, 0x3f); }

QColor Theme::red() const { return m_isDark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x26, 0x1e); }

QColor Theme::divider() const { return withOpacity(primary(), m_isDark ? 0.16 : 0.12); }

QColor Theme::raisedBackground() const { return m_isDark ? QColor(0x3a, 0x3a, 0x3e) : QColor(0xff, 0xff, 0xff); }

QColor Theme::controlBackground() const { return m_isDark ? QColor(0x48, 0x48, 0x4d) : QColor(0xff, 0xff, 0xff); }

QColor Theme::controlBorder() const { return m_isDark ? QColor(0x5c, 0x5c, 0x62) : QColor(0xc4, 0xc4, 0xc8); }

QColor Theme::withOpacity(const QColor& color, double opacity) const
{
    QColor result = color;
    result.setAlphaF(static_cast<float>(static_cast<double>(color.alphaF()) * opacity));
    return result;
}

QFont Theme::weighted(const QFont& base, int weight) const
{
    QFont result = base;
    result.setWeight(static_cast<QFont::Weight>(weight));
    return result;
}

QFont Theme::font(int pixelSize, QFont::Weight weight) const
{
    QFont result = QGuiApplication::font();
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

} // namespace tavrix
