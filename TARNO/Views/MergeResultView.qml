import QtQuick
import QtQuick.Layouts
import TARNO

// An apply or an open merge with files left to settle: the count, "Cancel"
// (abort) and "Done", then one conflict row per conflict id.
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
            objectName: "resultCancel"
            visible: root.controller.resultHasConflicts
            text: "Cancel"
            style: DSButton.Ghost
            onClicked: root.controller.abortMerge()
        }
        DSButton {
            objectName: "resultDone"
            text: "Done"
            style: DSButton.Ghost
            onClicked: root.controller.resetToIdle()
        }
    }
    DSDivider {
        visible: root.controller.resultHasConflicts
        Layout.fillWidth: true
    }
    RowLayout {
        visible: root.controller.resultHasConflicts
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.topMargin: 6
        spacing: 6
        DSGlyph {
            glyph: "conflict"
            size: 11
            lineWidth: 1.3
            color: DS.color.greyDim
        }
        Text {
            text: "CONFLICTS"
            textFormat: Text.PlainText
            font: DS.text.label
            color: DS.color.greyDim
        }
        Item { Layout.fillWidth: true }
    }
    Text {
        objectName: "conflictExplanation"
        visible: root.controller.resultHasConflicts
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.bottomMargin: 4
        text: root.controller.explanationText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: DS.text.caption
        color: DS.color.greyDim
    }
    Repeater {
        model: RepoListModel { key: "id"; items: root.controller.conflictRows }
        delegate: ConflictRow {
            required property var item
            Layout.fillWidth: true
            row: item
            onChosen: choice => root.controller.resolve(item.id, choice)
        }
    }
}
