#include "SMCBridge/Policy/AutoSwitchConfig.h"

namespace tavrix {

AutoSwitchConfig AutoSwitchConfig::applicationDefault()
{
    return AutoSwitchConfig(
        true, ThermalProfile::auto_, ThermalProfile::auto_, ThermalProfile::auto_, true, AppRule::defaultRules());
}

} // namespace tavrix
