import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// The firmware override badge and its information bubble.
AbstractButton {
    id: badge
    required property PopoverModel model
    required property Theme theme

    leftPadding: 7; rightPadding: 7; topPadding: 3; bottomPadding: 3
    focusPolicy: Qt.StrongFocus
    onClicked: model.toggleOverrideInfo()
    Keys.onReturnPressed: model.toggleOverrideInfo()
    Keys.onEnterPressed: model.toggleOverrideInfo()
    Accessible.name: model.overrideBadge
    Accessible.role: Accessible.Button
    // Qt calls this for the accessible "Press" action.
    function accessiblePressAction() { badge.model.toggleOverrideInfo() }

    contentItem: RowLayout {
        spacing: 4
        Label {
            text: badge.model.overrideBadge
            font: badge.theme.weighted(badge.theme.caption2, Font.Medium)
            color: badge.theme.orange
            Accessible.ignored: true
        }
        SymbolIcon {
            name: "info.circle"
            color: badge.theme.orange
            size: badge.theme.caption2.pixelSize
        }
    }
    background: Rectangle {
        radius: height / 2
        color: badge.theme.withOpacity(badge.theme.orange, 0.2)
        border.width: badge.visualFocus ? 2 : 0
        border.color: badge.theme.orange
    }

    Popup {
        objectName: "overrideInfo"
        visible: badge.model.showOverrideInfo
        y: badge.height + 6
        x: badge.width - width
        width: 270
        padding: 14
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        onClosed: badge.model.showOverrideInfo = false
        background: Rectangle {
            radius: 8
            color: badge.theme.raisedBackground
            border.color: badge.theme.controlBorder
        }
        contentItem: ColumnLayout {
            spacing: 6
            Label {
                objectName: "overrideInfoTitle"
                Layout.fillWidth: true
                text: badge.model.overrideTitle
                font: badge.theme.weighted(badge.theme.subheadline, Font.DemiBold)
                color: badge.theme.primary
                Accessible.name: text
            }
            Label {
                Layout.fillWidth: true
                text: badge.model.overrideExplanation
                wrapMode: Text.WordWrap
                font: badge.theme.caption
                color: badge.theme.secondary
                Accessible.name: text
            }
        }
    }
}
