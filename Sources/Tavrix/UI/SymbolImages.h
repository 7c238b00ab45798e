#pragma once

#include "Tavrix/Presentation/StatusIconPresenter.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace tavrix {

/// The interface's monochrome symbols ("fanblades", "info.circle", …):
/// the desktop icon theme's nearest symbolic icon where one exists, else
/// our own SVG, drawn in one colour as a template image.
class SymbolImages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr const char* providerName = "tavrix-symbols";

    using QObject::QObject;

    /// The symbol `name` in `color` at `size` device pixels; a null image
    /// for a name we have no symbol for.
    static QImage render(const QString& name, const QColor& color, int size);
    /// The same as an icon for the tray, in the sizes panels ask for.
    static QIcon icon(const QString& name, const QColor& color);
    /// The tray's icon: the symbol `name` drawn in `colors` in the sizes
    /// panels ask for, and named `themeName` when the icon theme has that
    /// icon (a tray host that finds it draws the theme's own, recoloured
    /// for its panel; an icon it could not find would show as missing).
    static QIcon trayIcon(
        const QString& name, const QString& themeName, const StatusIconPresenter::SymbolColors& colors);
    /// Makes `url` work in `engine`.
    static void install(QQmlEngine& engine);

    /// The address QML images load the symbol from.
    Q_INVOKABLE QUrl url(const QString& name, const QColor& color) const;
};

/// Serves `SymbolImages::url` to QML images.
class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    { }
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace tavrix
