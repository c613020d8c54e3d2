import QtQuick
import QtQuick.Layouts
import TARNO

// A failure of the flow, verbatim, with "Retry".
MergeStandardRow {
    id: root
    property MergePanelController controller
    Text {
        text: "!"
        textFormat: Text.PlainText
        font: DS.text.body
        color: DS.color.greyDim
    }
    CutMessage {
        objectName: "errorText"
        Layout.fillWidth: true
        text: root.controller.errorText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        font: DS.text.body
        color: DS.color.grey
    }
    DSButton {
        objectName: "retryButton"
        text: "Retry"
        style: DSButton.Ghost
        onClicked: root.controller.resetToIdle()
    }
}
