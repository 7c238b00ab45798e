import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// The History window: the range picker, the chart with its legend and the
// values under the pointer, and the export of what is shown.
Rectangle {
    id: root
    required property Theme theme
    required property var recorder
    // Saves the shown range as CSV (the application's `HistoryExporter`).
    required property var exporter
    // Where the ranges end, milliseconds since the epoch; 0: the newest data.
    property double endTime: 0
    readonly property alias chart: chart
    color: theme.background
    implicitWidth: 720
    implicitHeight: 420

    // A screen reader reads only what shows.
    AccessibleVisibility { target: root }

    // Ctrl+W closes the window, as it closes the settings window.
    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: root.Window.window.close()
    }

    readonly property var ranges: [
        { name: "10m", title: "10 min" },
        { name: "1h", title: "1 h" },
        { name: "24h", title: "24 h" },
        { name: "7d", title: "7 days" }
    ]

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            TabBar {
                id: rangeBar
                objectName: "rangeBar"
                currentIndex: 1
                // The controls follow the window's appearance, not the desktop's palette.
                palette.window: root.theme.background
                palette.windowText: root.theme.primary
                palette.button: root.theme.controlBackground
                palette.buttonText: root.theme.primary
                palette.base: root.theme.background
                palette.mid: root.theme.controlBorder
                palette.dark: root.theme.controlBorder
                palette.light: root.theme.controlBackground
                Repeater {
                    model: root.ranges
                    TabButton {
                        required property var modelData
                        objectName: "range-" + modelData.name
                        text: modelData.title
                        width: implicitWidth
                        // A page tab offers no accessible "Press" of its own.
                        Accessible.onPressAction: checked = true
                        Accessible.selectable: true
                        Accessible.selected: checked
                    }
                }
            }
            Item { Layout.fillWidth: true }
            PushButton {
                objectName: "exportButton"
                text: "Export CSV\u2026"
                palette.button: root.theme.controlBackground
                palette.buttonText: root.theme.primary
                enabled: chart.rowCount > 0
                onClicked: root.exporter.exportChart(chart)
            }
        }

        HistoryChart {
            id: chart
            objectName: "chart"
            Layout.fillWidth: true
            Layout.fillHeight: true
            theme: root.theme
            recorder: root.recorder
            endTime: root.endTime
            range: root.ranges[rangeBar.currentIndex].name

            HoverHandler {
                id: hover
                onPointChanged: chart.hoverX = hover.hovered ? hover.point.position.x : -1
                onHoveredChanged: if (!hovered) chart.hoverX = -1
            }

            Text {
                anchors.centerIn: parent
                visible: chart.rowCount === 0
                text: "No history for this range yet"
                color: root.theme.secondary
                font: root.theme.subheadline
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: 14
            Repeater {
                model: [
                    { label: "SoC Max", color: root.theme.red, dashed: false },
                    { label: "SoC Average", color: root.theme.orange, dashed: false },
                    { label: "Surface", color: root.theme.green, dashed: false },
                    { label: "Fan speed", color: root.theme.accent, dashed: false },
                    { label: "Fan target", color: root.theme.accent, dashed: true }
                ]
                Row {
                    id: entry
                    required property var modelData
                    spacing: 5
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16; height: 2
                        color: entry.modelData.dashed ? "transparent" : entry.modelData.color
                        Row {
                            visible: entry.modelData.dashed
                            spacing: 2
                            Repeater { model: 4; Rectangle { width: 2; height: 2; color: entry.modelData.color } }
                        }
                    }
                    Text { text: entry.modelData.label; color: root.theme.secondary; font: root.theme.caption }
                }
            }
        }

        Text {
            objectName: "hoverLine"
            Layout.fillWidth: true
            text: chart.hintText
            color: chart.showsHoverValues ? root.theme.primary : root.theme.secondary
            font: root.theme.caption
            elide: Text.ElideRight
        }
    }
}
