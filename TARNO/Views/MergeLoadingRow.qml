import QtQuick
import QtQuick.Layouts
import TARNO

// A spinner that shows itself after its delay, and what the daemon is doing.
MergeStandardRow {
    id: root
    property string text: ""
    DSDelayedSpinner {}
    Text {
        objectName: "loadingText"
        text: root.text
        textFormat: Text.PlainText
        font: DS.text.body
        color: DS.color.greyDim
    }
    Item { Layout.fillWidth: true }
}
