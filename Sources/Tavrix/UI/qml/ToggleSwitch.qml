import QtQuick
import QtQuick.Controls

// An on/off switch whose accessible "Toggle" and "Press" actions flip it as
// a click does, with `toggled` emitted, so the setting it binds changes
// (Qt Quick Controls would flip only the drawn state). Space flips it from
// the keyboard.
Switch {
    id: control
    function flip() {
        if (!control.enabled)
            return
        control.toggle()
        control.toggled()
    }
    // Qt calls these for the accessible "Toggle" and "Press" actions.
    function accessibleToggleAction() { control.flip() }
    function accessiblePressAction() { control.flip() }
}
