import QtQuick
import QtQuick.Controls

// A push button that a screen reader, a switch and the keyboard press as a
// click does: its accessible "Press" action and Return/Enter click it as
// Space does (Qt Quick Controls' button takes only Space and leaves the
// accessible action unanswered).
Button {
    id: button
    // Qt calls this for the accessible "Press" action.
    function accessiblePressAction() {
        if (button.enabled)
            button.clicked()
    }
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
}
