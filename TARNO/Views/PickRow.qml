import QtQuick
import QtQuick.Layouts
import TARNO

// One pick: keep the "into" side or take the "from" side of what both
// variations changed.
Item {
    id: root
    property var pick: ({})
    property string intoName: ""
    property string fromName: ""
    property bool grouped: false
    // "into", "from", or "" while unchosen.
    property string selected: ""
    signal select(string side)

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 4

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 2

        Text {
            objectName: "keyLine"
            visible: !root.grouped
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.topMargin: 4
            text: root.pick.keySummary || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DS.text.caption
            color: DS.color.greyDim
        }
        OptionRow {
            objectName: "keep"
            Layout.fillWidth: true
            label: "Keep"
            detail: root.intoName + " \u00b7 " + (root.pick.intoSummary || "")
            isSelected: root.selected === "into"
            onSelect: root.select("into")
        }
        OptionRow {
            objectName: "take"
            Layout.fillWidth: true
            label: "Take"
            detail: root.fromName + " \u00b7 " + (root.pick.fromSummary || "")
            isSelected: root.selected === "from"
            onSelect: root.select("from")
        }
    }
    DSDivider { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom }
}
