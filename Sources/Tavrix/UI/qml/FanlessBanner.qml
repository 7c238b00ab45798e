import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

Rectangle {
    id: banner
    required property Theme theme
    implicitHeight: column.implicitHeight + 24
    radius: 10
    color: theme.withOpacity(theme.secondary, 0.12)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4
        Label {
            text: "Fanless Mac detected"
            font: banner.theme.weighted(banner.theme.subheadline, Font.DemiBold)
            color: banner.theme.primary
            Accessible.name: text
        }
        Label {
            Layout.fillWidth: true
            text: "Fan control is unsupported on this Mac."
            wrapMode: Text.WordWrap
            font: banner.theme.caption
            color: banner.theme.secondary
            Accessible.name: text
        }
    }
}
