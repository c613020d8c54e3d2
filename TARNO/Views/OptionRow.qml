import QtQuick
import QtQuick.Layouts
import TARNO

// One side of a choice: its square, its word in capitals and what choosing it
// means. A click is only reported; the review decides what it changes.
Item {
    id: root
    property string label: ""
    property var detail: undefined
    property bool isSelected: false
    signal select()
    readonly property bool hasDetail: detail !== undefined && detail !== null

    implicitWidth: row.implicitWidth + 16
    implicitHeight: Math.max(28, row.implicitHeight + 8)

    Accessible.role: Accessible.RadioButton
    Accessible.name: hasDetail ? label + " " + detail : label
    Accessible.selectable: true
    Accessible.selected: isSelected
    Accessible.onPressAction: root.select()

    // The hover highlight lies under the selected fill.
    DSHoverHighlight { id: hover }
    Rectangle {
        objectName: "selectedFill"
        anchors.fill: parent
        color: DS.color.paper3
        opacity: root.isSelected ? 1 : 0
        Behavior on opacity { DSEase { panel: false } }
    }
    TapHandler { onTapped: root.select() }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Item {
            objectName: "selectionSquare"
            Layout.alignment: Qt.AlignBaseline
            implicitWidth: 12
            implicitHeight: 6
            // The square's bottom sits 1 pt below the label's baseline.
            baselineOffset: 5
            Rectangle {
                objectName: "square"
                anchors.centerIn: parent
                width: 6
                height: 6
                color: root.isSelected ? DS.color.accent : "transparent"
                border.width: root.isSelected ? 0 : 1
                border.color: DS.color.grey
            }
        }
        Text {
            objectName: "optionLabel"
            Layout.alignment: Qt.AlignBaseline
            text: root.label.toUpperCase()
            textFormat: Text.PlainText
            font: DS.text.button
            color: root.isSelected ? DS.color.accent : DS.color.ink2
        }
        Text {
            objectName: "optionDetail"
            visible: root.hasDetail
            Layout.alignment: Qt.AlignBaseline
            Layout.fillWidth: true
            text: root.hasDetail ? String(root.detail) : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DS.text.body
            color: DS.color.grey
        }
        // Fills the row when there is no detail.
        Item { visible: !root.hasDetail; Layout.fillWidth: true }
    }
}
