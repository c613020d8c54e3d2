import QtQuick
import QtQuick.Layouts
import TARNO

// One file left to settle: its id, the tracks it touches, which variation
// each button stands for, and "Take" (from) or "Keep" (into).
Item {
    id: root
    // { id, tracks, branches, resolving, error } from the panel's flow.
    property var row: ({})
    readonly property bool resolving: row.resolving === true
    readonly property string errorMessage: row.error !== undefined ? row.error : ""
    signal chosen(string choice)

    objectName: "conflictRow:" + (row.id !== undefined ? row.id : "")
    implicitWidth: 320
    implicitHeight: column.implicitHeight + 12

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors { leftMargin: 8; rightMargin: 8; topMargin: 6 }
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                // Sits on the first line of the id beside it.
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                text: "\u26a0"
                textFormat: Text.PlainText
                font: DS.text.body
                color: DS.color.grey
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "conflictId"
                    Layout.fillWidth: true
                    text: root.row.id !== undefined ? root.row.id : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font: DS.text.mark
                    color: DS.color.ink
                }
                Text {
                    objectName: "conflictTracks"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    text: root.row.tracks !== undefined ? root.row.tracks : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: DS.text.body
                    color: DS.color.grey
                }
                Text {
                    objectName: "conflictBranches"
                    Layout.fillWidth: true
                    text: root.row.branches !== undefined ? root.row.branches : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: DS.text.caption
                    color: DS.color.greyDim
                }
            }
        }
        CutMessage {
            objectName: "conflictError"
            visible: opacity > 0
            opacity: root.errorMessage.length > 0 ? 1 : 0
            Behavior on opacity { DSEase {} }
            Layout.fillWidth: true
            text: root.errorMessage
            maximumLineCount: 1
            font: DS.text.body
            color: DS.color.greyDim
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true; implicitHeight: takeButton.implicitHeight }
            DSDelayedSpinner {
                visible: root.resolving
            }
            DSButton {
                id: takeButton
                objectName: "takeButton"
                visible: !root.resolving
                text: "Take"
                style: DSButton.Ghost
                onClicked: root.chosen("TakeLeft")
            }
            DSButton {
                objectName: "keepButton"
                visible: !root.resolving
                text: "Keep"
                style: DSButton.Primary
                onClicked: root.chosen("TakeRight")
            }
        }
    }
    DSDivider {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
    }
}
