import QtQuick
import QtQuick.Layouts
import TARNO

// A change the daemon approved by itself; shown for information.
Item {
    id: root
    property var change: ({})

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.top: parent.top
        anchors.topMargin: 4
        spacing: 6

        Text {
            objectName: "classMark"
            readonly property bool addition: text === "+"
            Layout.alignment: Qt.AlignBaseline
            Layout.preferredWidth: 12
            text: MergeReviewTexts.classMark(root.change.deltaClass || "")
            textFormat: Text.PlainText
            font: DS.text.body
            color: addition ? DS.color.ink : DS.color.grey
        }
        Text {
            objectName: "summary"
            Layout.alignment: Qt.AlignBaseline
            Layout.fillWidth: true
            text: MergeReviewTexts.unmarkedSummary(root.change.summary || "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DS.text.body
            color: DS.color.ink2
        }
        Text {
            objectName: "autoTag"
            Layout.alignment: Qt.AlignBaseline
            text: "auto"
            textFormat: Text.PlainText
            font: DS.text.caption
            color: DS.color.greyDim
        }
    }
}
