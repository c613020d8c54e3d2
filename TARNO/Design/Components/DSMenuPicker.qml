import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQml.Models
import TARNO

// A framed choice of one tag out of tag/label pairs. The parent owns the
// selection: it binds `selection` and takes `picked` to write it.
Item {
    id: root
    // [{ tag, label }], in display order.
    property var options: []
    property string selection: ""
    signal picked(string tag)
    readonly property string selectedLabel: ShellTexts.selectedLabel(options, selection)
    readonly property alias menuOpen: menu.visible

    Accessible.role: Accessible.ComboBox
    Accessible.name: selectedLabel
    Accessible.onPressAction: menu.popup(root, 0, root.height)

    // As wide as its label; a parent that gives it less cuts the label short
    // and keeps the "▾".
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 12

    Rectangle { anchors.fill: parent; color: DS.color.paper }
    DSHoverHighlight { objectName: "highlight" }
    RowLayout {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        x: 8
        width: parent.width - 16
        spacing: 4
        Text {
            objectName: "selectedLabel"
            Layout.fillWidth: true
            text: root.selectedLabel
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: DS.text.body
            color: DS.color.ink2
        }
        Text {
            text: "\u25be"
            textFormat: Text.PlainText
            font: DS.text.body
            color: DS.color.grey
        }
    }
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: DS.color.line
    }
    MouseArea {
        objectName: "opener"
        anchors.fill: parent
        onClicked: menu.popup(root, 0, root.height)
    }

    Menu {
        id: menu
        objectName: "menu"
        padding: 1
        // Never wider than the window: long labels are cut short.
        width: Math.min(implicitWidth, root.Window.width - 12)
        background: Rectangle {
            implicitWidth: Math.max(root.width, 140)
            color: DS.color.paper2
            border.width: 1
            border.color: DS.color.line
        }
        Instantiator {
            model: root.options
            delegate: MenuItem {
                id: item
                required property var modelData
                objectName: "option:" + modelData.tag
                text: modelData.label
                Accessible.name: modelData.label
                leftPadding: 10
                rightPadding: 10
                topPadding: 5
                bottomPadding: 5
                implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
                background: Rectangle { color: item.highlighted ? DS.color.paper3 : "transparent" }
                readonly property bool current: ShellTexts.tagsEqual(modelData.tag, root.selection)
                contentItem: RowLayout {
                    spacing: 6
                    Text {
                        Layout.fillWidth: true
                        text: item.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: DS.text.body
                        color: DS.color.ink
                    }
                    DSSymbol {
                        visible: item.current
                        name: "checkmark"
                        pointSize: 10
                        color: DS.color.ink
                    }
                }
                onTriggered: root.picked(modelData.tag)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
