import QtQuick
import QtQuick.Controls.Basic
import TARNO

// The tooltip of the hoverable control it sits in, in the panel's colours and
// type and wrapped to the window's width. Made only while the control is
// hovered: a tooltip per button would slow down screens full of them. It sits
// above its control; where the window has no room above (the header), it sits
// to the control's left, since below lie the banners' buttons the pointer
// goes to next.
Loader {
    id: host
    property string text: ""
    readonly property Item control: parent
    readonly property alias shown: host.active

    active: text.length > 0 && control !== null && control.hovered === true
    sourceComponent: ToolTip {
        id: tip
        objectName: "toolTip"
        readonly property real windowWidth: host.control.Window.window ? host.control.Window.width : 360

        parent: host.control
        text: host.text
        visible: true
        delay: 500
        margins: 6
        padding: 6
        leftPadding: 8
        rightPadding: 8
        font: DS.text.body
        width: Math.min(implicitWidth, windowWidth - 2 * margins)
        // Where the control is in the window when the tooltip is made.
        readonly property point origin: host.control.mapToItem(null, 0, 0)
        readonly property bool beside: origin.y < implicitHeight + 3 + margins
                                       && origin.x >= width + 4 + margins
        x: beside ? -width - 4 : (host.control.width - width) / 2
        y: beside ? (host.control.height - implicitHeight) / 2 : -implicitHeight - 3

        contentItem: Text {
            objectName: "toolTipText"
            text: tip.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: tip.font
            color: DS.color.ink2
        }
        background: Rectangle {
            objectName: "toolTipBackground"
            color: DS.color.paper2
            border.width: 1
            border.color: DS.color.line
        }
    }
}
