import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrix.UI

// "Fan Preset": the segments and the subtitle that says why.
ColumnLayout {
    id: section
    required property PopoverModel model
    required property Theme theme
    spacing: 6

    Label {
        text: "Fan Preset"
        font: section.theme.caption
        color: section.theme.secondary
        Accessible.name: text
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: segments.implicitHeight + 6
        radius: 8
        color: section.theme.withOpacity(section.theme.primary, 0.06)

        RowLayout {
            id: segments
            anchors.fill: parent
            anchors.margins: 3
            spacing: 2
            Repeater {
                model: section.model.presets
                delegate: AbstractButton {
                    id: segment
                    required property string profile
                    required property string displayName
                    readonly property bool selected: section.model.highlightedPreset === profile
                    objectName: "preset-" + profile
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    // The longest name ("Performance") needs the room.
                    topPadding: 6; bottomPadding: 6; leftPadding: 2; rightPadding: 2
                    checkable: false
                    onClicked: section.model.choosePreset(profile)
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: displayName
                    Accessible.checked: selected
                    contentItem: Label {
                        text: segment.displayName
                        horizontalAlignment: Text.AlignHCenter
                        // A long name shrinks a little before it is cut.
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 9
                        elide: Text.ElideRight
                        font: section.theme.weighted(section.theme.caption,
                                                     segment.selected ? Font.DemiBold : Font.Medium)
                        color: segment.selected ? "white" : section.theme.primary
                    }
                    background: Rectangle {
                        radius: 6
                        color: segment.selected ? section.theme.accent
                                                : (segment.visualFocus || segment.hovered
                                                   ? section.theme.withOpacity(section.theme.primary, 0.06)
                                                   : "transparent")
                        border.color: segment.visualFocus ? section.theme.accent : "transparent"
                    }
                }
            }
        }
    }

    Label {
        objectName: "modeSubtitle"
        Layout.fillWidth: true
        text: section.model.modeSubtitle
        elide: Text.ElideRight
        font: section.theme.caption2
        color: section.theme.secondary
        Accessible.name: text
    }
}
