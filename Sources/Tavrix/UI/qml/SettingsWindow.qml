import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// The settings window's frame: its three tabs in order. Each tab's page
// comes with the settings it edits.
Rectangle {
    id: root
    required property Theme theme
    // The selected tab lives in the view model, so reopening the window
    // shows the tab chosen last.
    required property var viewModel
    color: theme.background
    implicitWidth: 600
    implicitHeight: 480

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        TabBar {
            id: tabs
            Layout.alignment: Qt.AlignHCenter
            currentIndex: root.viewModel.selectedSettingsTabIndex
            onCurrentIndexChanged: root.viewModel.selectedSettingsTabIndex = currentIndex
            TabButton { text: "Rules"; icon.source: SymbolImages.url("bolt.horizontal", root.theme.primary); width: implicitWidth }
            TabButton { text: "Curves"; icon.source: SymbolImages.url("waveform.path.ecg", root.theme.primary); width: implicitWidth }
            TabButton { text: "System"; icon.source: SymbolImages.url("checkmark.shield", root.theme.primary); width: implicitWidth }
        }
        Item { Layout.fillWidth: true; Layout.fillHeight: true }
    }
}
