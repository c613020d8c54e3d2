import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// One variation of the song: its name with rename, switch and delete, or in
// its place the rename field or the delete confirmation. The page decides
// the mode and what every action does.
Item {
    id: root
    property var variation: ({ name: "", isCurrent: false })
    property bool deletable: false
    property bool isConfirming: false
    property bool isRenaming: false
    property string renameText: ""
    // Why the daemon refused the new name, under the field.
    property string renameRefusal: ""
    readonly property bool canSubmitRename: ShellTexts.trimmed(renameText).length > 0
    signal renameTextEdited(string text)
    signal rename()
    signal submitRename()
    signal cancelRename()
    signal switchTo()
    signal deleteRequested()
    signal confirmDelete()
    signal cancelDelete()

    implicitWidth: 360
    implicitHeight: row.implicitHeight + 12

    // A change of mode fades the new content in.
    readonly property int mode: isRenaming ? 2 : isConfirming ? 1 : 0
    onModeChanged: modeFade.restart()
    DSEase { id: modeFade; target: row; property: "opacity"; from: 0; to: 1 }

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        anchors { leftMargin: 14; rightMargin: 14 }
        spacing: 6

        Item {
            implicitWidth: 10
            implicitHeight: 6
            DSStateSquare {
                objectName: "currentSquare"
                anchors.verticalCenter: parent.verticalCenter
                size: 6
                mode: root.variation.isCurrent ? DSStateSquare.Tarno : DSStateSquare.Off
                accessibility: root.variation.isCurrent ? "current variation" : ""
            }
        }

        // Rename mode: made only while renaming.
        Loader {
            objectName: "renameMode"
            active: root.isRenaming
            visible: active
            Layout.fillWidth: true
            sourceComponent: ColumnLayout {
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    NameField {
                        objectName: "renameField"
                        Layout.fillWidth: true
                        placeholderText: "Variation name"
                        shownText: root.renameText
                        onEdited: (text) => root.renameTextEdited(text)
                        onSubmitted: root.submitRename()
                        Component.onCompleted: forceActiveFocus()
                    }
                    DSButton {
                        objectName: "renameOk"
                        text: "OK"
                        style: DSButton.Primary
                        enabled: root.canSubmitRename
                        onClicked: root.submitRename()
                    }
                    DSButton {
                        objectName: "renameCancel"
                        text: "Cancel"
                        style: DSButton.Ghost
                        onClicked: root.cancelRename()
                    }
                }
                NameRefusal {
                    Layout.fillWidth: true
                    text: root.renameRefusal
                }
            }
        }

        // Confirmation mode.
        Text {
            objectName: "confirmText"
            visible: !root.isRenaming && root.isConfirming
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            text: SongTexts.variationDelete(root.variation.name)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DS.text.body
            color: DS.color.grey
        }
        DSButton {
            objectName: "confirmDelete"
            visible: !root.isRenaming && root.isConfirming
            text: "Delete"
            style: DSButton.Destructive
            onClicked: root.confirmDelete()
        }
        DSButton {
            objectName: "cancelDelete"
            visible: !root.isRenaming && root.isConfirming
            text: "Cancel"
            style: DSButton.Ghost
            onClicked: root.cancelDelete()
        }

        // Normal mode.
        Text {
            id: nameText
            objectName: "variationName"
            visible: !root.isRenaming && !root.isConfirming
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            // Long names lose their middle, not their end, after two lines.
            text: MiddleElider.elide(root.variation.name, font, width, 2)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            font: DS.text.body
            color: root.variation.isCurrent ? DS.color.ink2 : DS.color.grey
        }
        DSIconButton {
            objectName: "renameButton"
            visible: nameText.visible
            implicitWidth: 22
            width: 22
            frameSize: 20
            symbol: "pencil"
            symbolSize: 11
            symbolWeight: "semibold"
            symbolColor: DS.color.grey
            tooltip: "Rename"
            onClicked: root.rename()
        }
        DSIconButton {
            objectName: "switchButton"
            visible: nameText.visible && !root.variation.isCurrent
            implicitWidth: 24
            width: 24
            frameSize: 20
            tooltip: "Switch"
            Accessible.name: "Switch to this variation"
            onClicked: root.switchTo()
            DSGlyph {
                anchors.centerIn: parent
                glyph: "variation"
                size: 13
                lineWidth: 1.3
                color: DS.color.grey
            }
        }
        DSIconButton {
            objectName: "deleteButton"
            visible: nameText.visible && root.deletable
            frameSize: 20
            symbol: "xmark"
            symbolSize: 10
            symbolWeight: "semibold"
            symbolColor: DS.color.danger
            tooltip: "Delete variation"
            onClicked: root.deleteRequested()
        }
    }

    DSDivider { anchors { left: parent.left; right: parent.right; top: parent.top } }
}
