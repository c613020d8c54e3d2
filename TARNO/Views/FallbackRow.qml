import QtQuick
import QtQuick.Layouts
import TARNO

// A region that merges only as a whole file: keep "into" or take "from",
// with a warning while "from" is taken.
Item {
    id: root
    property var fallback: ({})
    property string intoName: ""
    property string fromName: ""
    property string selected: "into"
    signal select(string side)

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 4

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 2

        Text {
            objectName: "regionLine"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.topMargin: 4
            Layout.minimumHeight: implicitHeight
            text: root.fallback.regionSummary || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: DS.text.caption
            color: DS.color.greyDim
        }
        OptionRow {
            objectName: "keep"
            Layout.fillWidth: true
            label: "Keep"
            detail: root.intoName
            isSelected: root.selected === "into"
            onSelect: root.select("into")
        }
        OptionRow {
            objectName: "take"
            Layout.fillWidth: true
            label: "Take"
            detail: root.fromName
            isSelected: root.selected === "from"
            onSelect: root.select("from")
        }
        Text {
            objectName: "wholeFileWarning"
            readonly property bool shown: root.selected === "from"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.bottomMargin: 2
            visible: opacity > 0
            opacity: shown ? 1 : 0
            Behavior on opacity { DSEase { panel: false } }
            text: "takes the whole file \u2014 other changes above won't apply"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DS.text.caption
            color: DS.color.greyDim
        }
    }
    DSDivider { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom }
}
