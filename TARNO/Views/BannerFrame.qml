import QtQuick
import TARNO

// The frame both banners share: symbol, title over a wrapping message, and a
// button area at the top right.
Rectangle {
    id: root
    property string symbol: "exclamationmark.triangle"
    property string symbolWeight: "regular"
    property string title: ""
    property string message: ""
    property string titleName: "bannerTitle"
    property string messageName: "bannerMessage"
    default property alias buttons: buttonArea.data

    color: DS.color.paper2
    implicitWidth: 360
    implicitHeight: row.height + 16 + 1

    Item {
        id: row
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors { leftMargin: 14; rightMargin: 14; topMargin: 8 }
        height: Math.max(glyph.height, texts.implicitHeight, buttonArea.childrenRect.height)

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
            width: row.width - x - 6 - buttonArea.childrenRect.width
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
            Text {
                objectName: root.messageName
                width: parent.width
                text: root.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DS.text.body
                color: DS.color.grey
            }
        }
        Item {
            id: buttonArea
            anchors { right: parent.right; top: parent.top }
            width: childrenRect.width
            height: childrenRect.height
        }
    }
    DSDivider { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
