import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// A caption above a value, as the telemetry card shows each figure.
ColumnLayout {
    id: reading
    required property Theme theme
    property string label
    property string value
    property int alignment: Qt.AlignLeft
    property color valueColor: theme.primary
    property int valueWeight: Font.Medium
    spacing: 2

    Label {
        objectName: "label"
        Layout.fillWidth: true
        horizontalAlignment: reading.alignment
        text: reading.label
        font: reading.theme.caption
        color: reading.theme.secondary
        Accessible.name: text
    }
    Label {
        objectName: "value"
        Layout.fillWidth: true
        horizontalAlignment: reading.alignment
        text: reading.value
        font: reading.theme.weighted(reading.theme.title3, reading.valueWeight)
        color: reading.valueColor
        maximumLineCount: 1
        Accessible.name: reading.label + " " + text
    }
}
