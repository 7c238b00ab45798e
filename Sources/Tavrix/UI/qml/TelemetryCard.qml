import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// Temperatures, fans and the surface value.
Rectangle {
    id: card
    required property PopoverModel model
    required property Theme theme
    implicitHeight: rows.implicitHeight + 24
    radius: 10
    color: theme.withOpacity(theme.primary, 0.05)

    ColumnLayout {
        id: rows
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            objectName: "temperatureRow"
            visible: card.model.showsTemperatureRow
            Layout.fillWidth: true
            Reading {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                theme: card.theme
                label: "SoC Avg"
                value: card.model.socAverageText
                alignment: Qt.AlignLeft
            }
            Reading {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                theme: card.theme
                label: "SoC Max"
                value: card.model.socMaxText
                alignment: Qt.AlignRight
            }
        }

        Rectangle {
            visible: card.model.fanColumns.count > 0
            Layout.fillWidth: true
            implicitHeight: 1
            color: card.theme.divider
        }
        RowLayout {
            objectName: "fansRow"
            visible: card.model.fanColumns.count > 0
            Layout.fillWidth: true
            Repeater {
                model: card.model.fanColumns
                delegate: Reading {
                    required property int index
                    required property string fanLabel
                    required property string fanSpeed
                    required property int columnAlignment
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    objectName: "fanColumn" + index
                    theme: card.theme
                    label: fanLabel
                    value: fanSpeed
                    alignment: columnAlignment
                }
            }
        }

        Rectangle {
            visible: card.model.showsSurfaceBlock
            Layout.fillWidth: true
            implicitHeight: 1
            color: card.theme.divider
        }
        Reading {
            objectName: "surfaceBlock"
            visible: card.model.showsSurfaceBlock
            Layout.fillWidth: true
            theme: card.theme
            label: card.model.surfaceLabel
            value: card.model.surfaceText
            valueColor: card.model.surfaceColor
            valueWeight: Font.DemiBold
            alignment: Qt.AlignLeft
        }
    }
}
