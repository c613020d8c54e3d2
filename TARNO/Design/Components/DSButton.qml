import QtQuick
import QtQuick.Controls.Basic
import TARNO

// The text button in three styles; the label is the title in capitals.
AbstractButton {
    id: root
    enum Style { Primary, Ghost, Destructive }
    property int style: DSButton.Ghost
    property string tooltip: ""
    // Where a label too long for the width it is given is cut.
    property int elide: Text.ElideNone
    readonly property bool hoverLit: hovered && enabled

    function brighten(c, amount) {
        return Qt.rgba(Math.min(1, c.r + amount), Math.min(1, c.g + amount), Math.min(1, c.b + amount), c.a)
    }
    readonly property real lift: style === DSButton.Primary && hoverLit ? 0.06 : 0

    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    leftPadding: 11
    rightPadding: 11
    topPadding: 6
    bottomPadding: 6
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    opacity: enabled ? 1 : 0.55

    contentItem: Text {
        objectName: "label"
        text: root.text.toUpperCase()
        textFormat: Text.PlainText
        elide: root.elide
        font: DS.text.button
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: root.brighten(root.style === DSButton.Primary ? DS.color.paper
                             : root.style === DSButton.Destructive ? DS.color.danger
                             : DS.color.accent, root.lift)
    }

    background: Rectangle {
        objectName: "fill"
        color: root.style === DSButton.Primary ? root.brighten(DS.color.accent, root.lift)
             : root.hoverLit ? DS.color.paper2 : "transparent"
        border.width: root.style === DSButton.Primary ? 0 : 1
        border.color: root.style === DSButton.Destructive
                      ? Qt.rgba(DS.color.danger.r, DS.color.danger.g, DS.color.danger.b, 0.6)
                      : DS.color.accentEdge
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: tooltip

    DSToolTip { text: root.tooltip }
}
