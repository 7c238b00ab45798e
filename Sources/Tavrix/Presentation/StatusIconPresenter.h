#pragma once

#include "SMCBridge/Telemetry/SurfaceMetricKind.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tavrix {

/// The tray icon for the latest reading's comfort level.
///
/// A tray host either draws the icon itself from the icon theme, by name
/// (KDE, GNOME's AppIndicator extension and waybar do, recolouring a
/// symbolic icon for their panel), or shows the pixmaps the item sends.
/// The item offers both: the name of a symbolic icon the package installs
/// under hicolor, and pixmaps drawn for the panel.
struct StatusIconPresenter {
    /// The interface's symbol ("fanblades", "thermometer.medium", "flame.fill").
    static QString symbolName(std::optional<ComfortLevel> comfortLevel);
    /// The icon theme's name for the same symbol
    /// ("app.tavrix.Tavrix-fanblades-symbolic", …).
    static QString themeIconName(std::optional<ComfortLevel> comfortLevel);

    /// A colour as 0xRRGGBB.
    using RGB = std::uint32_t;
    /// How the pixmaps are drawn: the symbol in `fill`, inside a ring of
    /// `outline` when there is one.
    struct SymbolColors {
        RGB fill = 0;
        std::optional<RGB> outline;

        friend bool operator==(const SymbolColors&, const SymbolColors&) = default;
    };
    /// For a tray that names the colour its icons are drawn in (an XEmbed
    /// tray's `_NET_SYSTEM_TRAY_COLORS`): that colour. For one that says
    /// nothing (every StatusNotifierItem host, most XEmbed trays), the panel
    /// may be light or dark: a light symbol ringed in a dark one, which
    /// reads on either.
    static SymbolColors symbolColors(std::optional<RGB> trayForeground);
};

} // namespace tavrix
