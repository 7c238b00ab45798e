#include "Tavrix/UI/TrayMemory.h"

#include <malloc.h>

namespace tavrix {

void chooseTrayMemoryUse() { (void)mallopt(M_ARENA_MAX, 1); }

} // namespace tavrix
