import QtQuick
import TARNO

// A meta line ("2 songs · 48.3 MB · saved 2m ago") that wraps only between
// its parts, never inside one ("saved just" / "now"). `text` is the line as
// written; what is drawn holds each part on one line.
Item {
    id: root
    property string text: ""
    property alias font: label.font
    property alias color: label.color
    property alias maximumLineCount: label.maximumLineCount
    readonly property alias lineCount: label.lineCount

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        id: label
        objectName: "metaText"
        width: root.width
        text: ShellTexts.keepPartsTogether(root.text)
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        elide: Text.ElideRight
    }
}
