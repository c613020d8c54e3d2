import QtQuick
import QtQuick.Layouts
import TARNO

// A section heading: optional glyph, title in capitals, trailing text right.
Item {
    id: root
    property string title: ""
    property var trailing: undefined
    property string glyph: ""
    readonly property bool hasTrailing: trailing !== undefined && trailing !== null

    implicitHeight: row.implicitHeight + 12
    implicitWidth: row.implicitWidth + 28

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 6

        DSGlyph {
            visible: root.glyph.length > 0
            glyph: root.glyph
            size: 11
            lineWidth: 1.3
            color: DS.color.greyDim
        }
        Text {
            objectName: "title"
            text: root.title.toUpperCase()
            textFormat: Text.PlainText
            font: DS.text.label
            color: DS.color.greyDim
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "trailing"
            visible: root.hasTrailing
            text: root.hasTrailing ? String(root.trailing) : ""
            textFormat: Text.PlainText
            font: DS.text.label
            color: DS.color.grey
        }
    }
}
