import QtQuick
import QtQuick.Controls

// A small button showing a symbol only, pressed by a screen reader and the
// keyboard as by the mouse (see PushButton); its accessible name says what
// the symbol means.
ToolButton {
    id: button
    focusPolicy: Qt.StrongFocus
    // Qt calls this for the accessible "Press" action.
    function accessiblePressAction() {
        if (button.enabled)
            button.clicked()
    }
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
}
