import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// One album version of the strip: its name, when it was made, and a restore
// button that acts at once (the daemon records a safety snapshot first).
Item {
    id: root
    property var version: ({})
    signal restore()

    implicitHeight: row.implicitHeight + 12

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        anchors { leftMargin: 8; rightMargin: 8 }
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "versionName"
                Layout.fillWidth: true
                text: root.version.name !== undefined ? root.version.name : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: DS.text.mark
                color: DS.color.ink
            }
            Text {
                objectName: "versionCreated"
                Layout.fillWidth: true
                text: root.version.formattedCreated !== undefined ? root.version.formattedCreated : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DS.text.body
                color: DS.color.greyDim
            }
        }
        DSIconButton {
            objectName: "versionRestore"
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
    }

    DSDivider { anchors { left: parent.left; right: parent.right; top: parent.top } }
}
