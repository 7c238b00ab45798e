import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// One section of a grouped form: its title above a rounded group of rows.
ColumnLayout {
    id: section
    required property Theme theme
    property string title
    default property alias rows: body.data
    spacing: 4

    Label {
        text: section.title
        font: section.theme.weighted(section.theme.subheadline, Font.DemiBold)
        color: section.theme.primary
        Accessible.name: text
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 16
        radius: 8
        color: section.theme.raisedBackground
        border.color: section.theme.divider
        ColumnLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 8
            spacing: 6
        }
    }
}
