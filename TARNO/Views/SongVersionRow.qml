import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// One song version: its name and age with restore and delete, or in its
// place the delete confirmation.
Item {
    id: root
    property var version: ({ name: "", created: null })
    property bool isConfirming: false
    readonly property string age: SongTexts.relativeTime(version.created, ViewClock.now)
    signal restore()
    signal deleteRequested()
    signal confirmDelete()
    signal cancelDelete()

    implicitWidth: 360
    implicitHeight: row.implicitHeight + 12

    // A change of mode fades the new content in.
    readonly property int mode: isConfirming ? 1 : 0
    onModeChanged: modeFade.restart()
    DSEase { id: modeFade; target: row; property: "opacity"; from: 0; to: 1 }

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        anchors { leftMargin: 14; rightMargin: 14 }
        spacing: 8

        Text {
            objectName: "confirmText"
            visible: root.isConfirming
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            text: SongTexts.versionDelete(root.version.name)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DS.text.body
            color: DS.color.ink2
        }
        DSButton {
            objectName: "confirmDelete"
            visible: root.isConfirming
            text: "Delete"
            style: DSButton.Destructive
            onClicked: root.confirmDelete()
        }
        DSButton {
            objectName: "cancelDelete"
            visible: root.isConfirming
            text: "Cancel"
            style: DSButton.Ghost
            onClicked: root.cancelDelete()
        }

        ColumnLayout {
            visible: !root.isConfirming
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            spacing: 2
            Text {
                objectName: "versionName"
                Layout.fillWidth: true
                text: root.version.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: DS.text.mark
                color: DS.color.ink
            }
            Text {
                objectName: "versionAge"
                visible: root.age.length > 0
                text: root.age
                textFormat: Text.PlainText
                font: DS.text.body
                color: DS.color.greyDim
            }
        }
        DSIconButton {
            objectName: "restoreButton"
            visible: !root.isConfirming
            frameSize: 20
            tooltip: "Restore this version"
            onClicked: root.restore()
            DSGlyph {
                anchors.centerIn: parent
                glyph: "restore"
                size: 12
                lineWidth: 1.3
                color: DS.color.grey
            }
        }
        DSIconButton {
            objectName: "deleteButton"
            visible: !root.isConfirming
            frameSize: 20
            symbol: "xmark"
            symbolSize: 9
            symbolWeight: "semibold"
            symbolColor: DS.color.danger
            tooltip: "Delete this version"
            onClicked: root.deleteRequested()
        }
    }

    DSDivider { anchors { left: parent.left; right: parent.right; top: parent.top } }
}
