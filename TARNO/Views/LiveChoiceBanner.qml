import QtQuick
import TARNO

// Several Lives run and the relaunch cannot tell which one is meant: one
// button per Live, so that the musician names it; none is quit meanwhile.
BannerFrame {
    id: root
    property var choices: []  // [{handle, label}]
    // A choice that came up under the resting pointer shows no tooltip over
    // the question until the pointer moves.
    property bool tooltipsShown: true
    signal choose(int handle)
    signal cancel()

    symbol: "waveform.badge.exclamationmark"
    symbolWeight: "medium"
    title: "WHICH ABLETON LIVE?"
    buttonsBelow: true
    titleName: "liveChoiceTitle"
    messageName: "liveChoiceMessage"

    Flow {
        width: root.messageWidth
        spacing: 11
        Repeater {
            model: root.choices
            DSButton {
                objectName: "liveChoice" + index
                required property var modelData
                required property int index
                text: modelData.label
                style: DSButton.Ghost
                // Never past the banner's edge: cut in the middle, so that
                // the end that tells two Lives apart stays.
                width: Math.min(implicitWidth, root.messageWidth)
                elide: Text.ElideMiddle
                tooltip: root.tooltipsShown ? "Quit this Live (it will ask about unsaved changes) and relaunch it" : ""
                onClicked: root.choose(modelData.handle)
            }
        }
        DSButton {
            objectName: "liveChoiceCancel"
            text: "Cancel"
            style: DSButton.Ghost
            onClicked: root.cancel()
        }
    }
}
