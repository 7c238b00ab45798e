import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// "System": the fan speed unit, the helper, the hardware check, updates
// and support. Texts and states come from the model.
ScrollView {
    id: tab
    required property SystemTabModel model
    required property Theme theme
    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: tab.availableWidth
        spacing: 12

        FormSection {
            Layout.fillWidth: true
            theme: tab.theme
            title: "Display"
            RowLayout {
                Layout.fillWidth: true
                Label { text: "Fan Speed"; color: tab.theme.primary; Layout.fillWidth: true }
                SegmentedControl {
                    objectName: "unitPicker"
                    theme: tab.theme
                    fillsWidth: false
                    names: ["Percentage (%)", "RPM"]
                    currentIndex: tab.model.fanSpeedUnitIndex
                    onActivated: index => tab.model.fanSpeedUnitIndex = index
                    Accessible.name: "Fan Speed"
                }
            }
        }

        FormSection {
            Layout.fillWidth: true
            theme: tab.theme
            title: "Fan Control Helper"
            RowLayout {
                Layout.fillWidth: true
                Label { text: "Status"; color: tab.theme.primary; Layout.fillWidth: true }
                Label {
                    objectName: "helperStatus"
                    text: tab.model.helperStatusText
                    color: tab.model.helperStatusIsGreen ? tab.theme.green : tab.theme.secondary
                }
            }
            Label {
                Layout.fillWidth: true
                text: "Lets Tavrix adjust fan speeds safely. Fans automatically return to macOS control if you quit or put your Mac to sleep."
                wrapMode: Text.WordWrap
                font: tab.theme.caption
                color: tab.theme.secondary
            }
            RowLayout {
                PushButton {
                    objectName: "enableHelperButton"
                    visible: tab.model.showsEnableHelper
                    text: "Enable Helper"
                    onClicked: tab.model.enableHelper()
                }
                PushButton {
                    objectName: "openLoginItemsButton"
                    text: "Open Login Items"
                    onClicked: tab.model.openLoginItems()
                }
            }
        }

        FormSection {
            Layout.fillWidth: true
            theme: tab.theme
            title: "Hardware Check"
            RowLayout {
                Layout.fillWidth: true
                PushButton {
                    objectName: "runCheckButton"
                    text: "Run Check"
                    onClicked: tab.model.runCheck()
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "verdict"
                    visible: tab.model.showsVerdict
                    text: tab.model.verdictText
                    color: tab.model.verdictIsGreen ? tab.theme.green : tab.theme.orange
                }
            }
            Label {
                objectName: "hardwareCaption"
                Layout.fillWidth: true
                text: tab.model.hardwareCaption
                wrapMode: Text.WordWrap
                font: tab.theme.caption
                color: tab.theme.secondary
            }
            Label {
                objectName: "hardwareNotes"
                Layout.fillWidth: true
                visible: tab.model.hardwareNotes !== ""
                text: tab.model.hardwareNotes
                wrapMode: Text.WordWrap
                font: tab.theme.caption
                color: tab.theme.orange
            }
        }

        FormSection {
            objectName: "calibrationSection"
            Layout.fillWidth: true
            visible: tab.model.showsCalibration
            theme: tab.theme
            title: "Fan Calibration"
            RowLayout {
                Layout.fillWidth: true
                PushButton {
                    objectName: "calibrateButton"
                    text: tab.model.calibrateButtonText
                    enabled: tab.model.canCalibrate
                    onClicked: tab.model.calibrate()
                }
                ProgressBar {
                    objectName: "calibrationProgress"
                    visible: tab.model.showsCalibrationProgress
                    value: tab.model.calibrationProgress
                    Layout.fillWidth: true
                    Accessible.name: "Calibration progress"
                }
            }
            Label {
                objectName: "calibrationCaption"
                Layout.fillWidth: true
                text: tab.model.calibrationCaption
                wrapMode: Text.WordWrap
                font: tab.theme.caption
                color: tab.model.calibrationCaptionIsWarning ? tab.theme.orange : tab.theme.secondary
            }
        }

        FormSection {
            Layout.fillWidth: true
            theme: tab.theme
            title: "Updates & Support"
            RowLayout {
                Layout.fillWidth: true
                Label { objectName: "versionText"; text: tab.model.versionText; color: tab.theme.primary }
                Item { Layout.fillWidth: true }
                BusyIndicator {
                    objectName: "updateProgress"
                    visible: tab.model.updateView === "progress"
                    running: visible
                    implicitWidth: 20; implicitHeight: 20
                }
                Label {
                    objectName: "upToDate"
                    visible: tab.model.updateView === "upToDate"
                    text: tab.model.updateText
                    font: tab.theme.caption
                    color: tab.theme.green
                }
                PushButton {
                    objectName: "downloadButton"
                    visible: tab.model.updateView === "downloadButton"
                    text: tab.model.updateText
                    onClicked: tab.model.download()
                }
                Label {
                    objectName: "updateFailure"
                    visible: tab.model.updateView === "failure"
                    text: tab.model.updateText
                    font: tab.theme.caption
                    color: tab.theme.orange
                    elide: Text.ElideRight
                    Layout.maximumWidth: 220
                }
                PushButton {
                    objectName: "checkForUpdatesButton"
                    text: "Check for Updates"
                    enabled: tab.model.canCheckForUpdates
                    onClicked: tab.model.checkForUpdates()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: "Need help or spotted a hardware quirk?"
                    font: tab.theme.caption
                    color: tab.theme.secondary
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                }
                PushButton {
                    objectName: "contactSupportButton"
                    text: "Contact Support\u2026"
                    onClicked: tab.model.contactSupport()
                }
            }
        }
    }
}
