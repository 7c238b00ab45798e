import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// The popover under the tray icon. Every value and rule comes from the
// model; this file only lays out, binds and calls.
Control {
    id: root
    required property PopoverModel model
    required property Theme theme

    width: 396
    padding: 16
    focus: true
    Keys.onEscapePressed: model.dismiss()
    Accessible.role: Accessible.Pane
    Accessible.name: "Tavrix"

    // The controls inside draw with the theme's colours, light or dark,
    // whatever the desktop's palette is.
    palette.window: theme.background
    palette.windowText: theme.primary
    palette.base: theme.controlBackground
    palette.text: theme.primary
    palette.button: theme.controlBackground
    palette.buttonText: theme.primary
    palette.light: theme.controlBackground
    palette.midlight: theme.controlBackground
    palette.mid: theme.controlBorder
    palette.dark: theme.controlBorder
    palette.shadow: theme.withOpacity(theme.controlBorder, 0.5)
    palette.highlight: theme.accent
    palette.highlightedText: "white"

    // A screen reader reads only what shows.
    AccessibleVisibility { target: root }

    background: Rectangle {
        color: root.theme.background
        radius: 10
        border.color: root.theme.divider
    }

    // The menu's keys, while the popover has the keyboard: Ctrl+, opens
    // the settings, Ctrl+Q quits, Ctrl+W puts the popover away.
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: root.model.openSettings()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: root.model.quit()
    }
    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: root.model.dismiss()
    }

    contentItem: ColumnLayout {
        id: content
        spacing: 14

        // Header
        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            spacing: 8
            Label {
                text: "Tavrix"
                font: root.theme.headline
                color: root.theme.primary
                Accessible.name: text
            }
            Label {
                objectName: "mockBadge"
                visible: root.model.isUsingMockDriver
                text: "MOCK"
                font: root.theme.weighted(root.theme.caption2, Font.DemiBold)
                color: root.theme.secondary
                leftPadding: 5; rightPadding: 5; topPadding: 1; bottomPadding: 1
                background: Rectangle {
                    radius: height / 2
                    color: root.theme.withOpacity(root.theme.secondary, 0.15)
                }
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            OverrideBadge {
                objectName: "overrideBadge"
                visible: root.model.showsOverrideBadge
                model: root.model
                theme: root.theme
            }
        }

        FanlessBanner {
            objectName: "fanlessBanner"
            visible: root.model.showsFanlessBanner
            Layout.fillWidth: true
            theme: root.theme
        }

        PresetBar {
            objectName: "modeSection"
            visible: root.model.showsNormalBlock
            Layout.fillWidth: true
            model: root.model
            theme: root.theme
        }

        HelperBanner {
            objectName: "helperBanner"
            visible: root.model.showsHelperBanner
            Layout.fillWidth: true
            model: root.model
            theme: root.theme
        }

        TelemetryCard {
            objectName: "telemetryCard"
            visible: root.model.showsNormalBlock
            Layout.fillWidth: true
            model: root.model
            theme: root.theme
        }

        RowLayout {
            objectName: "runtimeErrorRow"
            visible: root.model.showsRuntimeError
            Layout.fillWidth: true
            spacing: 6
            Label {
                objectName: "statusMessage"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: root.model.statusMessage
                wrapMode: Text.WordWrap
                font: root.theme.caption2
                color: root.theme.orange
                Accessible.name: text
            }
            PushButton {
                objectName: "rebindButton"
                visible: root.model.showsRebindButton
                Layout.alignment: Qt.AlignTop
                text: "Rebind"
                font: root.theme.caption2
                onClicked: root.model.rebind()
                Accessible.name: text
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: root.theme.divider
        }

        RowLayout {
            objectName: "footer"
            Layout.fillWidth: true
            PushButton {
                objectName: "settingsButton"
                text: "Settings\u2026"
                font: root.theme.caption
                onClicked: root.model.openSettings()
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            PushButton {
                objectName: "quitButton"
                text: "Quit"
                font: root.theme.caption
                onClicked: root.model.quit()
                Accessible.name: text
            }
        }
    }
}
