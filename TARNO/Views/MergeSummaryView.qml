import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// A merge that left no conflicts: the count, where it was saved, the field
// that names it as a song version, and what the daemon left out. A merge
// that found nothing to bring over says so and offers no name.
ColumnLayout {
    id: root
    property MergePanelController controller
    spacing: 0

    MergeStandardRow {
        Layout.fillWidth: true
        Text {
            objectName: "mergedCount"
            text: root.controller.mergedCountText
            textFormat: Text.PlainText
            font: DS.text.body
            color: DS.color.ink2
        }
        Item { Layout.fillWidth: true }
        DSButton {
            objectName: "summaryDone"
            text: "Done"
            style: DSButton.Ghost
            onClicked: root.controller.resetToIdle()
        }
    }
    Text {
        objectName: "savedOnto"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.bottomMargin: root.controller.mergedNothing ? 6 : 0
        text: root.controller.savedOntoText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: DS.text.caption
        color: DS.color.greyDim
    }
    Text {
        objectName: "versionSaved"
        visible: root.controller.mergeVersionNamed && !root.controller.mergedNothing
        Layout.fillWidth: true
        Layout.margins: 8
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        text: "\u2713 version saved"
        textFormat: Text.PlainText
        font: DS.text.caption
        color: DS.color.grey
        opacity: visible ? 1 : 0
        Behavior on opacity { DSEase { panel: false } }
    }
    RowLayout {
        objectName: "versionNameRow"
        visible: !root.controller.mergeVersionNamed && !root.controller.mergedNothing
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        spacing: 4
        TextField {
            id: field
            objectName: "versionNameField"
            Layout.fillWidth: true
            text: root.controller.mergeVersionName
            onTextEdited: root.controller.mergeVersionName = text
            placeholderText: "Version name"
            font: DS.text.body
            color: DS.color.ink
            placeholderTextColor: DS.color.greyDim
            selectByMouse: true
            padding: 4
            background: Rectangle {
                color: DS.color.paper
                radius: 4
                border.width: 1
                border.color: field.activeFocus ? DS.color.grey : DS.color.line
            }
            onAccepted: root.controller.nameMergeVersion()
        }
        DSButton {
            objectName: "saveVersion"
            text: "Save"
            style: DSButton.Primary
            enabled: root.controller.canSaveVersionName
            onClicked: root.controller.nameMergeVersion()
        }
    }
    // Why the daemon refused the name, under the field that keeps it.
    NameRefusal {
        visible: text.length > 0 && !root.controller.mergeVersionNamed
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.bottomMargin: 6
        text: root.controller.mergeVersionRefusal
    }
    DSDivider {
        visible: root.controller.skippedLines.length > 0
        Layout.fillWidth: true
    }
    Repeater {
        model: root.controller.skippedLines
        delegate: Text {
            required property string modelData
            objectName: "leftOut"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            Layout.topMargin: 2
            Layout.bottomMargin: 2
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DS.text.body
            color: DS.color.greyDim
        }
    }
}
