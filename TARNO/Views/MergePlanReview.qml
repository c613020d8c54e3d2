import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// The review of a merge plan that is not clean: automatic changes, changes to
// tick, picks and whole-file fallbacks, then Cancel and Apply. It reads the
// plan and writes the choices through `review`; the host acts on apply().
ColumnLayout {
    id: root
    property MergeReviewState review: null
    signal apply()
    signal cancel()

    readonly property bool hasAuto: review !== null && review.autoCount > 0
    readonly property bool hasTick: review !== null && review.tickCount > 0
    readonly property bool hasPicks: review !== null && review.pickCount > 0
    readonly property bool hasFallbacks: review !== null && review.fallbackCount > 0

    spacing: 0

    // A group's disclosure: glyph, name, count, filling the row.
    component Disclosure: AbstractButton {
        id: disclosure
        property bool open: false
        property string title: ""
        property string count: ""
        property font countFont: DS.text.body
        property bool highlight: true
        property int minimumHeight: 0
        hoverEnabled: true
        focusPolicy: Qt.NoFocus
        leftPadding: 8
        rightPadding: 8
        topPadding: 4
        bottomPadding: 4
        // Takes the width its layout gives; the name is cut to fit it.
        implicitWidth: leftPadding + rightPadding + 12
        implicitHeight: Math.max(minimumHeight, contentItem.implicitHeight + topPadding + bottomPadding)
        background: DSHoverHighlight { visible: disclosure.highlight }
        contentItem: RowLayout {
            spacing: 6
            Text {
                objectName: "disclosureGlyph"
                Layout.alignment: Qt.AlignBaseline
                Layout.preferredWidth: 12
                text: disclosure.open ? "\u25be" : "\u25b8"
                textFormat: Text.PlainText
                font: DS.text.body
                color: DS.color.grey
            }
            Text {
                objectName: "groupName"
                Layout.alignment: Qt.AlignBaseline
                // A long name is cut at its end so the count stays in view.
                Layout.maximumWidth: Math.max(0, disclosure.availableWidth - 24 - countText.implicitWidth)
                text: disclosure.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: DS.text.body
                color: DS.color.ink2
            }
            Text {
                id: countText
                objectName: "groupCount"
                Layout.alignment: Qt.AlignBaseline
                text: disclosure.count
                textFormat: Text.PlainText
                font: disclosure.countFont
                color: DS.color.greyDim
            }
            Item { Layout.fillWidth: true }
        }
    }

    // Rows of an open group; built only while shown, growing and shrinking
    // on the fast curve.
    component Reveal: Item {
        id: reveal
        property bool open: false
        property alias sourceComponent: loader.sourceComponent
        readonly property real targetHeight: open ? loader.implicitHeight : 0
        property real shownHeight: targetHeight
        Behavior on shownHeight { DSEase { panel: false } }
        Layout.fillWidth: true
        Layout.preferredHeight: shownHeight
        implicitHeight: shownHeight
        clip: true
        visible: shownHeight > 0
        Loader {
            id: loader
            width: reveal.width
            active: reveal.open || reveal.shownHeight > 0
        }
    }

    component Section: ColumnLayout {
        property alias title: label.title
        property alias trailing: label.trailing
        Layout.fillWidth: true
        spacing: 0
        DSSectionLabel { id: label; Layout.fillWidth: true }
    }

    Section {
        objectName: "autoSection"
        visible: root.hasAuto
        title: "Auto"
        trailing: root.review ? root.review.autoCount : 0
        Repeater {
            model: root.hasAuto ? root.review.autoGroups : []
            delegate: ColumnLayout {
                id: autoGroup
                required property var modelData
                required property int index
                readonly property bool open: root.review.openStamp >= 0
                                             && root.review.isOpen(MergeReviewState.Auto, modelData.id)
                Layout.fillWidth: true
                spacing: 0
                DSDivider { Layout.fillWidth: true; visible: autoGroup.index > 0 }
                Disclosure {
                    objectName: "autoGroup:" + autoGroup.modelData.id
                    Layout.fillWidth: true
                    minimumHeight: 28
                    open: autoGroup.open
                    title: autoGroup.modelData.id
                    count: "\u00b7 " + autoGroup.modelData.count
                    onClicked: root.review.toggleOpen(MergeReviewState.Auto, autoGroup.modelData.id)
                }
                Reveal {
                    open: autoGroup.open
                    sourceComponent: Component {
                        ColumnLayout {
                            spacing: 0
                            Repeater {
                                model: root.review.groupItems(MergeReviewState.Auto, autoGroup.modelData.id)
                                delegate: AutoChangeRow {
                                    required property var modelData
                                    objectName: "autoRow:" + modelData.id
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 11
                                    change: modelData
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    DSDivider { Layout.fillWidth: true; visible: root.hasAuto && root.hasTick }

    Section {
        objectName: "reviewSection"
        visible: root.hasTick
        title: "Review"
        trailing: root.review ? root.review.tickCount : 0
        Repeater {
            model: root.hasTick ? root.review.tickGroups : []
            delegate: ColumnLayout {
                id: tickGroup
                required property var modelData
                required property int index
                readonly property bool open: root.review.openStamp >= 0
                                             && root.review.isOpen(MergeReviewState.Review, modelData.id)
                readonly property bool anyTicked: root.review.tickStamp >= 0 && root.review.anyTicked(modelData.id)
                Layout.fillWidth: true
                spacing: 0
                DSDivider { Layout.fillWidth: true; visible: tickGroup.index > 0 }
                Item {
                    objectName: "tickHeader:" + tickGroup.modelData.id
                    Layout.fillWidth: true
                    implicitHeight: tickHeaderRow.implicitHeight + 8
                    DSHoverHighlight {}
                    RowLayout {
                        id: tickHeaderRow
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        anchors.topMargin: 4
                        anchors.bottomMargin: 4
                        spacing: 6
                        AbstractButton {
                            id: tickAll
                            objectName: "tickAll:" + tickGroup.modelData.id
                            implicitWidth: 16
                            implicitHeight: 20
                            hoverEnabled: true
                            focusPolicy: Qt.NoFocus
                            padding: 0
                            background: null
                            contentItem: Item {}
                            Text {
                                id: tickAllGlyph
                                objectName: "tickAllGlyph"
                                anchors.centerIn: parent
                                text: root.review.tickStamp >= 0 ? root.review.tickAllGlyph(tickGroup.modelData.id) : ""
                                textFormat: Text.PlainText
                                font: DS.text.body
                                color: tickGroup.anyTicked ? DS.color.ink : DS.color.grey
                            }
                            DSToolTip { text: "Tick all" }
                            Accessible.name: "Tick all"
                            onClicked: root.review.tickAll(tickGroup.modelData.id)
                        }
                        Disclosure {
                            objectName: "tickGroup:" + tickGroup.modelData.id
                            Layout.fillWidth: true
                            leftPadding: 0
                            rightPadding: 0
                            topPadding: 0
                            bottomPadding: 0
                            highlight: false
                            open: tickGroup.open
                            title: tickGroup.modelData.id
                            count: "\u00b7 " + tickGroup.modelData.count
                            onClicked: root.review.toggleOpen(MergeReviewState.Review, tickGroup.modelData.id)
                        }
                    }
                }
                Reveal {
                    open: tickGroup.open
                    sourceComponent: Component {
                        ColumnLayout {
                            spacing: 0
                            Repeater {
                                model: root.review.groupItems(MergeReviewState.Review, tickGroup.modelData.id)
                                delegate: TickRow {
                                    required property var modelData
                                    objectName: "tickRow:" + modelData.id
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 11
                                    change: modelData
                                    isTicked: root.review.tickStamp >= 0 && root.review.isTicked(modelData.id)
                                    onToggle: root.review.toggleTick(modelData.id)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    DSDivider { Layout.fillWidth: true; visible: (root.hasAuto || root.hasTick) && root.hasPicks }

    Section {
        objectName: "picksSection"
        visible: root.hasPicks
        title: "Picks"
        trailing: root.review ? root.review.pickCount : 0
        Repeater {
            model: root.hasPicks ? root.review.pickGroups : []
            delegate: ColumnLayout {
                id: pickGroup
                required property var modelData
                required property int index
                readonly property bool single: modelData.count === 1
                readonly property bool open: root.review.openStamp >= 0
                                             && root.review.isOpen(MergeReviewState.Picks, modelData.id)
                readonly property string side: root.review.pickStamp >= 0 ? root.review.groupChoice(modelData.id) : ""
                Layout.fillWidth: true
                spacing: 0
                DSDivider { Layout.fillWidth: true; visible: pickGroup.index > 0 }
                PickRow {
                    objectName: "pickRow:" + (pickGroup.single ? pickGroup.modelData.single.keyId : "")
                    visible: pickGroup.single
                    Layout.fillWidth: true
                    pick: pickGroup.single ? pickGroup.modelData.single : ({})
                    intoName: root.review.intoName
                    fromName: root.review.fromName
                    grouped: false
                    selected: pickGroup.single && root.review.pickStamp >= 0
                              ? root.review.pickChoice(pick.keyId) : ""
                    onSelect: (side) => root.review.choosePick(pick.keyId, side)
                }
                Disclosure {
                    objectName: "pickGroup:" + pickGroup.modelData.id
                    visible: !pickGroup.single
                    Layout.fillWidth: true
                    open: pickGroup.open
                    title: pickGroup.modelData.id
                    count: String(pickGroup.modelData.count)
                    countFont: DS.text.caption
                    DSToolTip { text: "Show each one" }
                    onClicked: root.review.toggleOpen(MergeReviewState.Picks, pickGroup.modelData.id)
                }
                OptionRow {
                    objectName: "keepAll:" + pickGroup.modelData.id
                    visible: !pickGroup.single
                    Layout.fillWidth: true
                    label: "Keep"
                    detail: root.review.intoName + " \u00b7 all " + pickGroup.modelData.count
                    isSelected: pickGroup.side === "into"
                    onSelect: root.review.chooseGroup(pickGroup.modelData.id, "into")
                }
                OptionRow {
                    objectName: "takeAll:" + pickGroup.modelData.id
                    visible: !pickGroup.single
                    Layout.fillWidth: true
                    label: "Take"
                    detail: root.review.fromName + " \u00b7 all " + pickGroup.modelData.count
                    isSelected: pickGroup.side === "from"
                    onSelect: root.review.chooseGroup(pickGroup.modelData.id, "from")
                }
                Reveal {
                    open: pickGroup.open && !pickGroup.single
                    sourceComponent: Component {
                        ColumnLayout {
                            spacing: 0
                            Repeater {
                                model: root.review.groupItems(MergeReviewState.Picks, pickGroup.modelData.id)
                                delegate: PickRow {
                                    required property var modelData
                                    objectName: "pickRow:" + modelData.keyId
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 11
                                    pick: modelData
                                    intoName: root.review.intoName
                                    fromName: root.review.fromName
                                    grouped: true
                                    selected: root.review.pickStamp >= 0 ? root.review.pickChoice(modelData.keyId) : ""
                                    onSelect: (side) => root.review.choosePick(modelData.keyId, side)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    DSDivider { Layout.fillWidth: true; visible: (root.hasAuto || root.hasTick || root.hasPicks) && root.hasFallbacks }

    Section {
        objectName: "fallbacksSection"
        visible: root.hasFallbacks
        title: "Fallbacks"
        trailing: root.review ? root.review.fallbackCount : 0
        Repeater {
            model: root.hasFallbacks ? root.review.fallbacks : []
            delegate: FallbackRow {
                required property var modelData
                objectName: "fallbackRow:" + modelData.keyId
                Layout.fillWidth: true
                fallback: modelData
                intoName: root.review.intoName
                fromName: root.review.fromName
                selected: root.review.fallbackStamp >= 0 ? root.review.fallbackChoice(modelData.keyId) : "into"
                onSelect: (side) => root.review.chooseFallback(modelData.keyId, side)
            }
        }
    }

    DSDivider {
        objectName: "buttonsDivider"
        Layout.fillWidth: true
        visible: root.hasAuto || root.hasTick || root.hasPicks || root.hasFallbacks
    }

    // Why the last apply was refused, whole: it names the rows to answer the
    // other way, beside the answers that stand.
    RowLayout {
        objectName: "refusalRow"
        visible: root.review !== null && root.review.refusal.length > 0
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.topMargin: 6
        spacing: 6
        Text {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 12
            text: "!"
            textFormat: Text.PlainText
            font: DS.text.body
            color: DS.color.greyDim
        }
        Text {
            objectName: "refusalText"
            Layout.fillWidth: true
            text: root.review !== null ? root.review.refusal : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DS.text.body
            color: DS.color.ink2
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        Layout.topMargin: 6
        Layout.bottomMargin: 6
        spacing: 8
        Item { Layout.fillWidth: true }
        DSButton {
            objectName: "cancelButton"
            text: "Cancel"
            style: DSButton.Ghost
            onClicked: root.cancel()
        }
        DSButton {
            objectName: "applyButton"
            text: "Apply"
            style: DSButton.Primary
            enabled: root.review !== null && root.review.applyEnabled
            onClicked: root.apply()
        }
    }
}
