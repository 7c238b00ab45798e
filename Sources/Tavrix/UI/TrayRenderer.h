#pragma once

namespace tavrix {

/// Chooses how Qt Quick draws the tray's windows; before the first one.
///
/// The software renderer (QPainter into the window's back buffer): the
/// popover, the settings and History windows are small and still, and
/// their charts are painted items in any case. The default renderer would
/// load an OpenGL driver and compile shaders for them: on a machine without
/// a GPU (Mesa's llvmpipe, with threads of its own) that costs memory and a
/// slower first open, and on one with a GPU the driver's memory all the
/// same, for windows a user opens for a few seconds (docs/PERFORMANCE.md).
/// The choice is made here rather than by an environment variable, which a
/// launcher may drop. QT_QUICK_BACKEND or QSG_RHI_BACKEND, set on purpose,
/// still decide.
void chooseTrayRenderer();

} // namespace tavrix
