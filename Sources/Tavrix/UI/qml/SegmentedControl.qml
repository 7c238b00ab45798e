import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// A row of segments, one selected, drawn in the theme's colours. Segments
// may carry a symbol before their text.
Rectangle {
    id: control
    required property Theme theme
    property var names: []
    property var symbols: []
    property int currentIndex: 0
    /// Equal widths filling the control, or each segment as wide as its text.
    property bool fillsWidth: true
    signal activated(int index)

    implicitWidth: segments.implicitWidth + 6
    implicitHeight: segments.implicitHeight + 6
    radius: 8
    color: theme.withOpacity(theme.primary, 0.07)

    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 3
        spacing: 2
        Repeater {
            model: control.names
            delegate: AbstractButton {
                id: segment
                required property string modelData
                required property int index
                readonly property bool selected: control.currentIndex === index
                objectName: "segment-" + modelData
                Layout.fillWidth: control.fillsWidth
                Layout.preferredWidth: control.fillsWidth ? 1 : implicitWidth
                topPadding: 5; bottomPadding: 5; leftPadding: 12; rightPadding: 12
                onClicked: control.activated(index)
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData
                Accessible.checked: selected
                contentItem: RowLayout {
                    spacing: 5
                    Item { Layout.fillWidth: true }
                    SymbolIcon {
                        visible: control.symbols.length > segment.index
                        name: visible ? control.symbols[segment.index] : ""
                        color: segment.selected ? "white" : control.theme.primary
                        source: visible ? SymbolImages.url(name, color) : ""
                        size: 13
                    }
                    Label {
                        text: segment.modelData
                        font: control.theme.weighted(control.theme.caption, segment.selected ? Font.DemiBold : Font.Normal)
                        color: segment.selected ? "white" : control.theme.primary
                    }
                    Item { Layout.fillWidth: true }
                }
                background: Rectangle {
                    radius: 6
                    color: segment.selected ? control.theme.accent
                                            : segment.hovered ? control.theme.withOpacity(control.theme.primary, 0.06)
                                                              : "transparent"
                }
            }
        }
    }
}
