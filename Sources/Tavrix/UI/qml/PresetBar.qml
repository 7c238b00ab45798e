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

    /// Chooses the preset `by` segments from the one at `from` (kept within
    /// the row) and gives its segment the keyboard, as an arrow key does.
    function step(from, by) {
        const index = Math.max(0, Math.min(presetSegments.count - 1, from + by))
        const segment = presetSegments.itemAt(index)
        if (index === from || !segment)
            return
        // The keyboard first: the segment left may then leave the Tab chain.
        segment.forceActiveFocus(Qt.TabFocusReason)
        section.model.choosePreset(segment.profile)
    }

    Label {
        text: "Fan Preset"
        font: section.theme.caption
        color: section.theme.secondary
        // The segments' group carries the name.
        Accessible.ignored: true
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: segments.implicitHeight + 6
        radius: 8
        color: section.theme.withOpacity(section.theme.primary, 0.06)
        Accessible.role: Accessible.Grouping
        Accessible.name: "Fan Preset"

        RowLayout {
            id: segments
            anchors.fill: parent
            anchors.margins: 3
            spacing: 2
            Repeater {
                id: presetSegments
                model: section.model.presets
                // A radio button to a screen reader, checked while it is the
                // preset in force; Tab reaches the checked one, the arrows
                // choose the next preset, Space, Return and the accessible
                // "Press" choose this one.
                delegate: RadioButton {
                    id: segment
                    required property string profile
                    required property string displayName
                    required property int index
                    objectName: "preset-" + profile
                    text: displayName
                    Accessible.name: displayName
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    // The longest name ("Performance") needs the room.
                    topPadding: 6; bottomPadding: 6; leftPadding: 2; rightPadding: 2
                    spacing: 0
                    indicator: null
                    // Checked by the model alone: a click asks for the preset.
                    checkable: false
                    checked: section.model.highlightedPreset === profile
                    activeFocusOnTab: checked || activeFocus
                    onClicked: section.model.choosePreset(profile)
                    Keys.onReturnPressed: section.model.choosePreset(profile)
                    Keys.onEnterPressed: section.model.choosePreset(profile)
                    Keys.onLeftPressed: section.step(index, -1)
                    Keys.onRightPressed: section.step(index, 1)
                    function accessiblePressAction() { section.model.choosePreset(profile) }
                    function accessibleToggleAction() { section.model.choosePreset(profile) }
                    contentItem: Label {
                        text: segment.displayName
                        horizontalAlignment: Text.AlignHCenter
                        // A long name shrinks a little before it is cut.
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 9
                        elide: Text.ElideRight
                        font: section.theme.weighted(section.theme.caption,
                                                     segment.checked ? Font.DemiBold : Font.Medium)
                        color: segment.checked ? "white" : section.theme.primary
                        Accessible.ignored: true
                    }
                    background: Rectangle {
                        radius: 6
                        color: segment.checked ? section.theme.accent
                                               : (segment.visualFocus || segment.hovered
                                                  ? section.theme.withOpacity(section.theme.primary, 0.06)
                                                  : "transparent")
                        border.width: segment.visualFocus ? 2 : 0
                        border.color: segment.checked ? section.theme.withOpacity("white", 0.7) : section.theme.accent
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
