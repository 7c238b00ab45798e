import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// "Curves": the curve editor. Its state (the preset edited, the drag, the
// information popover) is its own model's, made afresh with the tab.
Item {
    id: tab
    required property var viewModel
    required property Theme theme
    readonly property CurveEditorModel editor: editorModel
    readonly property CurveChart chart: chartItem

    CurveEditorModel {
        id: editorModel
        viewModel: tab.viewModel
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SegmentedControl {
                objectName: "presetSegments"
                Layout.fillWidth: true
                theme: tab.theme
                names: editorModel.presetNames
                currentIndex: editorModel.editingIndex
                onActivated: index => editorModel.editingIndex = index
                Accessible.name: "Preset"
            }
            PushButton {
                objectName: "resetButton"
                text: "Reset"
                onClicked: editorModel.reset()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label { text: "Sensor"; color: tab.theme.primary }
            ChoiceBox {
                objectName: "sensorPicker"
                Layout.preferredWidth: 190
                model: editorModel.sensorNames
                currentIndex: editorModel.sensorIndex
                onActivated: index => editorModel.chooseSensor(index)
                Accessible.name: "Sensor"
            }
            Item { Layout.fillWidth: true }
            Label { text: "Max Cap"; font: tab.theme.caption; color: tab.theme.secondary }
            Slider {
                objectName: "ceilingSlider"
                Layout.preferredWidth: 110
                from: 25; to: 100; stepSize: 5
                snapMode: Slider.SnapAlways
                value: editorModel.ceiling
                onMoved: editorModel.setCeiling(value)
                Accessible.name: "Max Cap"
                // Qt calls these for the accessible "Increase" and
                // "Decrease" actions; a step moves the cap as a drag does.
                function accessibleIncreaseAction() {
                    increase()
                    moved()
                }
                function accessibleDecreaseAction() {
                    decrease()
                    moved()
                }
            }
            Label {
                objectName: "ceilingValue"
                Layout.preferredWidth: 34
                horizontalAlignment: Text.AlignRight
                text: editorModel.ceilingText
                font.pixelSize: tab.theme.caption.pixelSize
                font.family: "monospace"
                color: tab.theme.secondary
            }
            IconButton {
                id: infoButton
                objectName: "infoButton"
                icon.source: SymbolImages.url("info.circle", tab.theme.secondary)
                icon.width: 14; icon.height: 14
                flat: true
                onClicked: editorModel.toggleGraphInfo()
                ToolTip.visible: hovered
                ToolTip.text: "How this graph works"
                Accessible.name: "How this graph works"
                GraphInfoPopover {
                    id: graphInfo
                    objectName: "graphInfo"
                    theme: tab.theme
                    y: infoButton.height
                    x: infoButton.width - width
                    // A press on the button toggles; elsewhere, it closes.
                    visible: editorModel.showGraphInfo
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                    onClosed: editorModel.showGraphInfo = false
                }
            }
        }

        CurveChart {
            id: chartItem
            objectName: "chart"
            Layout.fillWidth: true
            Layout.preferredHeight: 240
            Layout.topMargin: -10
            model: editorModel
            theme: tab.theme
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            RowLayout {
                spacing: 14
                component Key: RowLayout {
                    property alias text: keyText.text
                    property alias marker: markerItem.data
                    spacing: 5
                    Item { id: markerItem; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height }
                    Label { id: keyText; font: tab.theme.caption2; color: tab.theme.secondary }
                }
                Key { text: "Drag points"; marker: Rectangle { width: 7; height: 7; radius: 3.5; color: tab.theme.accent } }
                Key { text: "Live"; marker: Rectangle { width: 7; height: 7; radius: 3.5; color: tab.theme.green } }
                Key { text: "Max Cap (noise limit)"; marker: Rectangle { width: 11; height: 2; color: tab.theme.orange } }
            }
            Label {
                Layout.fillWidth: true
                text: "The orange line caps how loud your fans get on this preset. macOS can still spin faster if your Mac needs extra cooling."
                wrapMode: Text.WordWrap
                font: tab.theme.caption
                color: tab.theme.secondary
            }
        }
        Item { Layout.fillHeight: true }
    }
}
