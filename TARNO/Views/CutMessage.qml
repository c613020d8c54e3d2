import QtQuick
import TARNO

// A message, path or title held to a few lines: when they cut it short,
// hovering it shows the whole text in a tooltip, so none is left unread.
Text {
    id: root
    readonly property bool hovered: hover.hovered

    textFormat: Text.PlainText
    elide: Text.ElideRight

    HoverHandler { id: hover }
    DSToolTip {
        objectName: "wholeMessage"
        text: root.truncated ? root.text : ""
    }
}
