#pragma once

#include <QString>

namespace tavrix {

/// The name a fan goes by, in the popover and in messages: "Fan" on a
/// machine with one fan, else "Fan 1", "Fan 2"… by its position.
QString fanLabel(int position, int fanCount);

} // namespace tavrix
