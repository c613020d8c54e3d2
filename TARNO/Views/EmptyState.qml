import QtQuick
import QtQuick.Layouts
import TARNO

// Shown in place of the project list while nothing is tracked.
Item {
    id: root
    property string glyph: "waveform.slash"
    property string title: ""
    property string message: ""
    property string ctaTitle: ""
    property int ctaStyle: DSButton.Ghost
    signal action()

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 88

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors { leftMargin: 26; rightMargin: 26; topMargin: 44 }
        spacing: 8
        DSSymbol {
            objectName: "emptyGlyph"
            Layout.alignment: Qt.AlignHCenter
            name: root.glyph
            pointSize: 28
            color: DS.color.line
        }
        Text {
            objectName: "emptyTitle"
            Layout.alignment: Qt.AlignHCenter
            text: root.title
            textFormat: Text.PlainText
            font: DS.text.name
            color: DS.color.ink
        }
        Text {
            objectName: "emptyMessage"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 230
            Layout.preferredWidth: Math.min(implicitWidth, 230)
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font: DS.text.body
            color: DS.color.grey
        }
        DSButton {
            objectName: "emptyAction"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            text: root.ctaTitle
            style: root.ctaStyle
            onClicked: root.action()
        }
    }
}
