import QtQuick
import TARNO

// The frame both banners share: symbol, title over a wrapping message, and a
// button area at the top right, or under the message where the message needs
// the width.
Rectangle {
    id: root
    property string symbol: "exclamationmark.triangle"
    property string symbolWeight: "regular"
    property string title: ""
    property string message: ""
    property string titleName: "bannerTitle"
    property string messageName: "bannerMessage"
    default property alias buttons: buttonArea.data
    property bool buttonsBelow: false
    // What the message is laid out in, for a text fitted to it.
    readonly property font messageFont: DS.text.body
    readonly property real messageWidth: texts.width

    color: DS.color.paper2
    implicitWidth: 360
    implicitHeight: row.height + 16 + 1

    Item {
        id: row
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors { leftMargin: 14; rightMargin: 14; topMargin: 8 }
        height: root.buttonsBelow
                ? Math.max(glyph.height, texts.implicitHeight + 6 + buttonArea.childrenRect.height)
                : Math.max(glyph.height, texts.implicitHeight, buttonArea.childrenRect.height)

        DSSymbol {
            id: glyph
            name: root.symbol
            weight: root.symbolWeight
            pointSize: 11
            color: DS.color.ink2
        }
        Column {
            id: texts
            x: glyph.width + 6
            width: row.width - x - (root.buttonsBelow ? 0 : 6 + buttonArea.childrenRect.width)
            spacing: 2
            Text {
                objectName: root.titleName
                width: parent.width
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DS.text.label
                color: DS.color.ink
            }
            // Held to a few lines; hovering a message cut short shows it whole.
            CutMessage {
                objectName: root.messageName
                width: parent.width
                text: root.message
                wrapMode: Text.Wrap
                maximumLineCount: 6
                font: root.messageFont
                color: DS.color.grey
            }
        }
        Item {
            id: buttonArea
            x: root.buttonsBelow ? texts.x : row.width - width
            y: root.buttonsBelow ? texts.implicitHeight + 6 : 0
            width: childrenRect.width
            height: childrenRect.height
        }
    }
    DSDivider { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
