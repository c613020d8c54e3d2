import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// One song of a project card: mark, title and info line (a tap opens the
// song's page) and, while the song has changes no song version holds, "Save"
// or the field that names a version.
Item {
    id: root
    property var song: ({})
    property SongListController controller: null
    readonly property string filename: song.filename !== undefined ? song.filename : ""
    readonly property bool changed: song.changedSinceVersion === true
    readonly property bool naming: controller !== null && controller.namingFile === filename
    readonly property string infoLine: controller ? controller.infoLine(song, ViewClock.now) : ""

    implicitWidth: 360
    implicitHeight: row.implicitHeight + 16 + (refusal.visible ? refusal.implicitHeight + 4 : 0)

    DSHoverHighlight {}

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors { leftMargin: 14; rightMargin: 14; topMargin: 8 }
        spacing: 8

        Item {
            id: openButton
            objectName: "songOpen"
            Layout.fillWidth: true
            implicitHeight: label.implicitHeight
            Accessible.role: Accessible.Button
            Accessible.name: titleText.text

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: if (root.controller) root.controller.open(root.filename)
            }
            RowLayout {
                id: label
                width: parent.width
                spacing: 8
                SongMark {
                    objectName: "songMark"
                    changed: root.changed
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    CutMessage {
                        id: titleText
                        objectName: "songTitle"
                        Layout.fillWidth: true
                        text: root.controller ? root.controller.title(root.filename) : root.filename
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        font: DS.text.body
                        color: DS.color.ink2
                    }
                    MetaLine {
                        objectName: "songInfo"
                        visible: root.infoLine.length > 0
                        Layout.fillWidth: true
                        text: root.infoLine
                        maximumLineCount: 2
                        font: DS.text.caption
                        color: DS.color.greyDim
                    }
                }
            }
        }

        DSButton {
            objectName: "songSave"
            visible: root.changed && !root.naming
            text: "Save"
            style: DSButton.Ghost
            onClicked: root.controller.startNaming(root.filename)
        }

        // Made only while open: an idle field per song would slow the card.
        Loader {
            objectName: "songNaming"
            active: root.changed && root.naming
            visible: active
            opacity: active ? 1 : 0
            Behavior on opacity { DSEase {} }
            sourceComponent: RowLayout {
                spacing: 4
                NameField {
                    objectName: "versionNameField"
                    Layout.preferredWidth: 110
                    placeholderText: "Version name"
                    shownText: root.controller.versionNameText
                    onEdited: (typed) => root.controller.versionNameText = typed
                    onSubmitted: root.controller.submitName(root.filename)
                    Component.onCompleted: forceActiveFocus()
                }
                DSButton {
                    objectName: "versionNameOk"
                    text: "OK"
                    style: DSButton.Primary
                    enabled: root.controller.canSubmit
                    onClicked: root.controller.submitName(root.filename)
                }
                DSButton {
                    objectName: "versionNameCancel"
                    text: "Cancel"
                    style: DSButton.Ghost
                    onClicked: root.controller.cancelNaming()
                }
            }
        }
    }

    // Why the daemon refused the name, under the row that keeps the field.
    NameRefusal {
        id: refusal
        anchors { left: parent.left; right: parent.right; top: row.bottom }
        anchors { leftMargin: 14; rightMargin: 14; topMargin: 4 }
        text: root.naming ? root.controller.versionNameRefusal : ""
    }

    DSDivider { anchors { left: parent.left; right: parent.right; top: parent.top } }
}
