import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// "Reading This Graph": what the chart's marks mean.
Popup {
    id: popup
    required property Theme theme
    width: 280
    focus: true
    padding: 14
    background: Rectangle {
        color: popup.theme.raisedBackground
        radius: 8
        border.color: popup.theme.divider
    }

    component LegendRow: RowLayout {
        id: legendRow
        property color markerColor
        property bool isLine: false
        property string title
        property string detail
        Layout.fillWidth: true
        spacing: 8
        Item {
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
            Layout.alignment: Qt.AlignTop
            Rectangle {
                x: legendRow.isLine ? 0 : 2
                y: legendRow.isLine ? 7 : 4
                width: legendRow.isLine ? 12 : 8
                height: legendRow.isLine ? 2 : 8
                radius: legendRow.isLine ? 0 : 4
                color: legendRow.markerColor
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label { text: legendRow.title; font: popup.theme.weighted(popup.theme.caption, Font.Medium); color: popup.theme.primary }
            Label {
                text: legendRow.detail
                font: popup.theme.caption2
                color: popup.theme.secondary
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 10
        Label {
            text: "Reading This Graph"
            font: popup.theme.weighted(popup.theme.subheadline, Font.DemiBold)
            color: popup.theme.primary
        }
        LegendRow {
            markerColor: popup.theme.accent
            title: "Blue dots"
            detail: "Drag any dot to set how fast your fans spin at that temperature."
        }
        LegendRow {
            markerColor: popup.theme.green
            title: "Green dot"
            detail: "Your Mac\u2019s current temperature and target fan speed right now."
        }
        LegendRow {
            markerColor: popup.theme.orange
            isLine: true
            title: "Orange dashed line (Max Cap)"
            detail: "Limits how loud your fans can get on this preset. If your Mac gets hot enough, macOS can still spin faster to keep it safe."
        }
    }
}
