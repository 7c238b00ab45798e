import QtQuick
import QtQuick.Controls

// A drop-down choice over a list of names that a screen reader operates
// too: its accessible "Press" opens and closes the list, and each entry's
// "Press" chooses it as a click does (`activated` with its index). Space
// opens the list and the arrows move in it, as in Qt Quick Controls.
ComboBox {
    id: box
    Accessible.onPressAction: box.popup.visible ? box.popup.close() : box.popup.open()

    delegate: MenuItem {
        required property var modelData
        required property int index
        width: ListView.view.width
        text: modelData
        font.weight: box.currentIndex === index ? Font.DemiBold : Font.Normal
        highlighted: box.highlightedIndex === index
        hoverEnabled: box.hoverEnabled
        Accessible.onPressAction: {
            box.popup.close()
            box.activated(index)
        }
    }
}
