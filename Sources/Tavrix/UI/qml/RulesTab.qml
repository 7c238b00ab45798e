import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// "Rules": automatic switching and the application rules. Every value and
// row state comes from the model; changes act at once.
ScrollView {
    id: tab
    required property RulesTabModel model
    required property Theme theme
    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: tab.availableWidth
        spacing: 12

        FormSection {
            objectName: "automaticSwitching"
            Layout.fillWidth: true
            theme: tab.theme
            title: "Automatic Switching"

            RowLayout {
                Layout.fillWidth: true
                Label { text: "Switch modes automatically"; color: tab.theme.primary; Layout.fillWidth: true }
                ToggleSwitch {
                    objectName: "switchingToggle"
                    checked: tab.model.isEnabled
                    onToggled: tab.model.isEnabled = checked
                    Accessible.name: "Switch modes automatically"
                }
            }
            RowLayout {
                objectName: "batteryRow"
                opacity: enabled ? 1 : 0.45
                enabled: tab.model.detailRowsEnabled
                Layout.fillWidth: true
                Label { text: "On Battery"; color: tab.theme.primary; Layout.fillWidth: true }
                ChoiceBox {
                    objectName: "batteryPicker"
                    model: tab.model.presetNames
                    currentIndex: tab.model.batteryIndex
                    onActivated: index => tab.model.batteryIndex = index
                    Layout.preferredWidth: 150
                    Accessible.name: "On Battery"
                }
            }
            RowLayout {
                objectName: "acPowerRow"
                opacity: enabled ? 1 : 0.45
                enabled: tab.model.detailRowsEnabled
                Layout.fillWidth: true
                Label { text: "On Power Adapter"; color: tab.theme.primary; Layout.fillWidth: true }
                ChoiceBox {
                    objectName: "acPowerPicker"
                    model: tab.model.presetNames
                    currentIndex: tab.model.acPowerIndex
                    onActivated: index => tab.model.acPowerIndex = index
                    Layout.preferredWidth: 150
                    Accessible.name: "On Power Adapter"
                }
            }
            RowLayout {
                objectName: "clamshellRuleRow"
                opacity: enabled ? 1 : 0.45
                enabled: tab.model.detailRowsEnabled
                Layout.fillWidth: true
                Label { text: "When lid is closed on power"; color: tab.theme.primary; Layout.fillWidth: true }
                ToggleSwitch {
                    objectName: "clamshellToggle"
                    checked: tab.model.useClamshellRule
                    onToggled: tab.model.useClamshellRule = checked
                    Accessible.name: "When lid is closed on power"
                }
            }
            RowLayout {
                objectName: "clamshellRow"
                opacity: enabled ? 1 : 0.45
                visible: tab.model.showsClamshellPicker
                enabled: tab.model.detailRowsEnabled
                Layout.fillWidth: true
                Label { text: "Clamshell Mode"; color: tab.theme.primary; Layout.fillWidth: true }
                ChoiceBox {
                    objectName: "clamshellPicker"
                    model: tab.model.presetNames
                    currentIndex: tab.model.clamshellIndex
                    onActivated: index => tab.model.clamshellIndex = index
                    Layout.preferredWidth: 150
                    Accessible.name: "Clamshell Mode"
                }
            }
        }

        FormSection {
            objectName: "appRules"
            Layout.fillWidth: true
            theme: tab.theme
            title: "App Rules"

            Repeater {
                objectName: "ruleRows"
                model: tab.model.rules
                delegate: RowLayout {
                    id: row
                    required property string ruleId
                    required property string displayName
                    required property string targetProfile
                    required property bool isEnabled
                    required property bool matchWhenRunningInBackground
                    objectName: "rule-" + displayName
                    Layout.fillWidth: true
                    spacing: 10
                    ToggleSwitch {
                        objectName: "ruleToggle"
                        checked: row.isEnabled
                        onToggled: tab.model.setRuleEnabled(row.ruleId, checked)
                        Accessible.name: row.displayName
                    }
                    Label {
                        text: row.displayName
                        color: tab.theme.primary
                        elide: Text.ElideRight
                        Layout.maximumWidth: 220
                    }
                    Label {
                        objectName: "backgroundTag"
                        visible: row.matchWhenRunningInBackground
                        text: "Background"
                        font: tab.theme.caption2
                        color: tab.theme.secondary
                        leftPadding: 6; rightPadding: 6; topPadding: 2; bottomPadding: 2
                        background: Rectangle {
                            radius: height / 2
                            color: tab.theme.withOpacity(tab.theme.secondary, 0.12)
                        }
                    }
                    Item { Layout.fillWidth: true }
                    ChoiceBox {
                        objectName: "rulePicker"
                        model: tab.model.presetNames
                        currentIndex: tab.model.presetIndex(row.targetProfile)
                        onActivated: index => tab.model.setRuleTargetIndex(row.ruleId, index)
                        Layout.preferredWidth: 115
                        Accessible.name: row.displayName + " preset"
                    }
                    IconButton {
                        objectName: "ruleDelete"
                        icon.source: SymbolImages.url("trash", tab.theme.red)
                        icon.width: 14; icon.height: 14
                        onClicked: tab.model.removeRule(row.ruleId)
                        Accessible.name: "Delete " + row.displayName
                    }
                }
            }
            PushButton {
                objectName: "addAppButton"
                text: "Add App\u2026"
                onClicked: tab.model.addApp()
            }
        }
    }
}
