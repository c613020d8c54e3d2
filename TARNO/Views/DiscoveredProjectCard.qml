import QtQuick
import QtQuick.Controls.Basic
import TARNO

// A folder with Live sets that is not tracked yet; "+" tracks it.
Rectangle {
    id: root
    property var project: ({})
    property ShellActions actions: null

    color: DS.color.paper
    implicitWidth: 360
    implicitHeight: row.implicitHeight + 22

    Item {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        anchors { leftMargin: 14; rightMargin: 14 }
        implicitHeight: Math.max(26, texts.implicitHeight)

        AbstractButton {
            id: plus
            objectName: "initButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 26
            height: 26
            hoverEnabled: true
            focusPolicy: Qt.NoFocus
            padding: 0
            background: DSHoverHighlight { objectName: "initHighlight" }
            contentItem: Item {}
            onClicked: if (root.actions) root.actions.initProject(root.project.path)
            Accessible.role: Accessible.Button
            Accessible.name: "Init repo"
            DSToolTip { text: "Init repo" }

            DSDashedSquare {
                objectName: "dashedSquare"
                anchors.fill: parent
                size: 26
            }
            Text {
                anchors.centerIn: parent
                text: "+"
                textFormat: Text.PlainText
                font: DS.text.mark
                color: DS.color.accent
            }
        }
        Column {
            id: texts
            x: 34
            width: row.width - x
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "discoveredName"
                width: parent.width
                text: root.project.name !== undefined ? root.project.name : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: DS.text.name
                color: DS.color.ink
            }
            Text {
                objectName: "discoveredMeta"
                text: ShellTexts.discoveredMeta(root.project.alsFiles !== undefined ? root.project.alsFiles.length : 0)
                textFormat: Text.PlainText
                font: DS.text.body
                color: DS.color.grey
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: DS.color.accentEdge
    }
}
