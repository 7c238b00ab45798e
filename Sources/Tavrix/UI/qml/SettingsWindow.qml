import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// The settings window: its three tabs in order, each with the settings it
// edits. The selected tab lives in the view model, so reopening the window
// shows the tab chosen last.
Control {
    id: root
    required property Theme theme
    required property var viewModel
    required property RulesTabModel rulesModel
    required property SystemTabModel systemModel
    implicitWidth: 600
    implicitHeight: 480

    palette.window: theme.background
    palette.windowText: theme.primary
    palette.base: theme.controlBackground
    palette.alternateBase: theme.controlBackground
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
    palette.toolTipBase: theme.raisedBackground
    palette.toolTipText: theme.primary

    // A screen reader reads only what shows.
    AccessibleVisibility { target: root }

    background: Rectangle { color: root.theme.background }

    // Ctrl+W closes the window, which brings the popover back.
    Shortcut {
        sequences: [StandardKey.Close]
        onActivated: root.Window.window.close()
    }

    contentItem: ColumnLayout {
        spacing: 8
        SegmentedControl {
            id: tabs
            objectName: "tabs"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            theme: root.theme
            fillsWidth: false
            pageTabs: true
            names: ["Rules", "Curves", "System"]
            symbols: ["bolt.horizontal", "waveform.path.ecg", "checkmark.shield"]
            currentIndex: root.viewModel.selectedSettingsTabIndex
            onActivated: index => root.viewModel.selectedSettingsTabIndex = index
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex
            // Made when first shown and kept from then on (a tab's memory
            // is taken only once it is looked at; what it shows stays).
            Loader {
                objectName: "rulesTabLoader"
                property bool shown: false
                active: shown || tabs.currentIndex === 0
                onLoaded: shown = true
                sourceComponent: RulesTab {
                    objectName: "rulesTab"
                    model: root.rulesModel
                    theme: root.theme
                    padding: 16
                    topPadding: 4
                }
            }
            // Made when shown, so each opening of the tab starts on Standard.
            Loader {
                objectName: "curvesTabLoader"
                active: tabs.currentIndex === 1
                sourceComponent: CurvesTab {
                    objectName: "curvesTab"
                    viewModel: root.viewModel
                    theme: root.theme
                }
            }
            Loader {
                objectName: "systemTabLoader"
                property bool shown: false
                active: shown || tabs.currentIndex === 2
                onLoaded: shown = true
                sourceComponent: SystemTab {
                    objectName: "systemTab"
                    model: root.systemModel
                    theme: root.theme
                    padding: 16
                    topPadding: 4
                }
            }
        }
    }
}
