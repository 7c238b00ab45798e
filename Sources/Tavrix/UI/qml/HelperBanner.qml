import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// Asks for the helper while fan control cannot reach it.
Rectangle {
    id: banner
    required property PopoverModel model
    required property Theme theme
    implicitHeight: row.implicitHeight + 20
    radius: 9
    color: theme.withOpacity(theme.orange, 0.1)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 10
        SymbolIcon {
            name: "exclamationmark.triangle.fill"
            color: banner.theme.orange
            size: banner.theme.caption.pixelSize + 2
        }
        Label {
            objectName: "helperBannerText"
            Layout.fillWidth: true
            text: banner.model.helperBannerText
            maximumLineCount: 2
            wrapMode: Text.WordWrap
            elide: Text.ElideRight
            font: banner.theme.caption
            color: banner.theme.primary
            Accessible.name: text
        }
        Item { implicitWidth: 4 }
        PushButton {
            objectName: "helperBannerButton"
            text: banner.model.helperBannerButton
            font: banner.theme.caption
            onClicked: banner.model.pressHelperButton()
            Accessible.name: text
        }
    }
}
