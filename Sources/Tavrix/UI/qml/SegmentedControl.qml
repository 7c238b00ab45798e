import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavrix.UI

// A row of segments, one selected, drawn in the theme's colours. Segments
// may carry a symbol before their text. To a screen reader the segments are
// radio buttons (a choice) or, with `pageTabs`, the tabs of a page; either
// way the selected one says so, the accessible "Press" action selects, Tab
// reaches the selected segment and the arrow keys move the selection.
Rectangle {
    id: control
    required property Theme theme
    property var names: []
    property var symbols: []
    property int currentIndex: 0
    /// Equal widths filling the control, or each segment as wide as its text.
    property bool fillsWidth: true
    /// The segments switch pages (the settings window's tabs).
    property bool pageTabs: false
    signal activated(int index)

    implicitWidth: segments.implicitWidth + 6
    implicitHeight: segments.implicitHeight + 6
    radius: 8
    color: theme.withOpacity(theme.primary, 0.07)
    Accessible.role: pageTabs ? Accessible.PageTabList : Accessible.Grouping

    /// Selects the segment `by` places from the one at `from` (kept within
    /// the row) and gives it the keyboard, as an arrow key does.
    function step(from, by) {
        const index = Math.max(0, Math.min(control.names.length - 1, from + by))
        if (index === from)
            return
        // The keyboard first: the segment left may then leave the Tab chain.
        const repeater = control.pageTabs ? tabSegments : choiceSegments
        const segment = repeater.itemAt(index)
        if (segment)
            segment.forceActiveFocus(Qt.TabFocusReason)
        control.activated(index)
    }

    // What both kinds of segment show: the symbol and text, the background
    // and the focus ring.
    component SegmentContent: RowLayout {
        required property T.AbstractButton segment
        required property int index
        spacing: 5
        Item { Layout.fillWidth: true }
        SymbolIcon {
            visible: control.symbols.length > parent.index
            name: visible ? control.symbols[parent.index] : ""
            color: parent.segment.checked ? "white" : control.theme.primary
            source: visible ? SymbolImages.url(name, color) : ""
            size: 13
        }
        Label {
            text: parent.segment.text
            font: control.theme.weighted(control.theme.caption, parent.segment.checked ? Font.DemiBold : Font.Normal)
            color: parent.segment.checked ? "white" : control.theme.primary
            Accessible.ignored: true
        }
        Item { Layout.fillWidth: true }
    }
    component SegmentBackground: Rectangle {
        required property T.AbstractButton segment
        radius: 6
        color: segment.checked ? control.theme.accent
                               : segment.hovered ? control.theme.withOpacity(control.theme.primary, 0.06)
                                                 : "transparent"
        border.width: segment.visualFocus ? 2 : 0
        border.color: segment.checked ? control.theme.withOpacity("white", 0.7) : control.theme.accent
    }

    component ChoiceSegment: RadioButton {
        id: choice
        required property string modelData
        required property int index
        objectName: "segment-" + modelData
        text: modelData
        Accessible.name: modelData
        // Selected by the model alone: a click asks for the segment.
        checkable: false
        checked: control.currentIndex === index
        activeFocusOnTab: checked || activeFocus
        Layout.fillWidth: control.fillsWidth
        Layout.preferredWidth: control.fillsWidth ? 1 : implicitWidth
        topPadding: 5; bottomPadding: 5; leftPadding: 12; rightPadding: 12
        spacing: 0
        indicator: null
        onClicked: control.activated(index)
        Keys.onLeftPressed: control.step(index, -1)
        Keys.onRightPressed: control.step(index, 1)
        Keys.onReturnPressed: control.activated(index)
        Keys.onEnterPressed: control.activated(index)
        function accessiblePressAction() { control.activated(index) }
        function accessibleToggleAction() { control.activated(index) }
        contentItem: SegmentContent { segment: choice; index: choice.index }
        background: SegmentBackground { segment: choice }
    }
    component TabSegment: TabButton {
        id: tab
        required property string modelData
        required property int index
        objectName: "segment-" + modelData
        text: modelData
        Accessible.name: modelData
        // Selected by the model alone: a click asks for the segment.
        checkable: false
        checked: control.currentIndex === index
        activeFocusOnTab: checked || activeFocus
        Layout.fillWidth: control.fillsWidth
        Layout.preferredWidth: control.fillsWidth ? 1 : implicitWidth
        topPadding: 5; bottomPadding: 5; leftPadding: 12; rightPadding: 12
        onClicked: control.activated(index)
        Keys.onLeftPressed: control.step(index, -1)
        Keys.onRightPressed: control.step(index, 1)
        Keys.onReturnPressed: control.activated(index)
        Keys.onEnterPressed: control.activated(index)
        // A page tab offers no accessible "Press" of its own.
        Accessible.onPressAction: control.activated(index)
        Accessible.selectable: true
        Accessible.selected: checked
        contentItem: SegmentContent { segment: tab; index: tab.index }
        background: SegmentBackground { segment: tab }
    }

    RowLayout {
        id: segments
        anchors.fill: parent
        anchors.margins: 3
        spacing: 2
        Repeater {
            id: choiceSegments
            model: control.pageTabs ? [] : control.names
            delegate: ChoiceSegment {}
        }
        Repeater {
            id: tabSegments
            model: control.pageTabs ? control.names : []
            delegate: TabSegment {}
        }
    }
}
