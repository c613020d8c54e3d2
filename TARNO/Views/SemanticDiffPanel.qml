import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// The framed box of what changed in the song: a header naming the range,
// then a loading row, one line of text, or the change lines, grouped by
// category from seven lines on. Displays only; owns just the open groups.
Item {
    id: root
    // The range the diff covers, e.g. "latest save" or "since demo".
    property string context: ""
    // The song page's copy of the fetched lines; the body draws from `state`.
    property var summaries: []
    // {case: "empty" | "loaded" | "loading", text, lines}: the song page's
    // DiffPanelState through toViewMap (diff_lines.hpp).
    property var state: ({ case: "loading" })

    // Ids of the open groups; outlives reloads, so a group that comes back stays open.
    property var expandedGroups: []
    // Texts of the lines shown whole rather than cut to one line; kept the same way.
    property var expandedLines: []

    readonly property string stateCase: state && state.case ? String(state.case) : "loading"
    readonly property var lines: stateCase === "loaded" && state.lines ? state.lines : []
    readonly property bool grouped: DiffLines.grouped(lines.length)

    function isExpanded(id) { return expandedGroups.indexOf(id) >= 0 }
    function toggled(list, id) {
        const next = list.slice()
        const at = next.indexOf(id)
        if (at >= 0) next.splice(at, 1)
        else next.push(id)
        return next
    }
    function toggleGroup(id) { expandedGroups = toggled(expandedGroups, id) }
    function toggleLine(text) { expandedLines = toggled(expandedLines, text) }
    // The change line under a point of the frame, or null; the frame's border
    // lies over the content, so the search starts below it.
    function lineAt(x, y) {
        let item = column
        let at = frame.mapToItem(column, x, y)
        while (item) {
            const child = item.childAt(at.x, at.y)
            if (!child || child.isDeltaLine === true) return child
            at = item.mapToItem(child, at.x, at.y)
            item = child
        }
        return null
    }

    implicitHeight: frame.height + 6
    implicitWidth: 360

    // One change, on up to DiffLines.shownLines lines: a device's line names
    // its device, rack and track before its values, more than one line holds.
    // A line cut there shows whole when clicked, and in the panel's tooltip
    // meanwhile (the frame's handlers serve every line).
    component DeltaLine: Item {
        id: line
        property var summary: ({})
        readonly property bool isDeltaLine: true
        readonly property string fullText: String(line.summary.text)
        readonly property bool expanded: root.expandedLines.indexOf(fullText) >= 0
        readonly property bool cut: lineText.truncated
        readonly property bool revealable: cut || expanded
        implicitHeight: lineText.implicitHeight + 8
        Text {
            objectName: "mark"
            x: 8; y: 4; width: 12
            text: DiffLines.mark(String(line.summary.kind))
            textFormat: Text.PlainText
            font: DS.text.body
            color: DS.color[DiffLines.markTone(String(line.summary.kind))]
        }
        Text {
            id: lineText
            objectName: "text"
            x: 8 + 12 + 6; y: 4
            width: Math.max(0, line.width - x - 8)
            text: line.fullText
            textFormat: Text.PlainText
            font: DS.text.body
            color: DS.color.ink2
            elide: line.expanded ? Text.ElideNone : Text.ElideRight
            wrapMode: Text.Wrap
            maximumLineCount: line.expanded ? 100 : DiffLines.shownLines
        }
    }

    Rectangle {
        id: frame
        objectName: "diffFrame"
        x: 14
        width: Math.max(0, root.width - 28)
        height: column.implicitHeight
        color: DS.color.paper2

        Column {
            id: column
            width: parent.width
            spacing: 0

            Item {
                objectName: "diffHeader"
                width: parent.width
                implicitHeight: headerRow.implicitHeight + 12
                height: implicitHeight
                // Long ranges wrap inside the frame rather than run past it.
                RowLayout {
                    id: headerRow
                    x: 8; y: 6
                    width: parent.width - 16
                    spacing: 6
                    DSGlyph {
                        glyph: "save"; size: 11; lineWidth: 1.3
                        color: DS.color.greyDim
                    }
                    Text {
                        objectName: "diffTitle"
                        Layout.maximumWidth: headerRow.width - 11 - 6 - (diffCount.visible ? diffCount.implicitWidth + 6 : 0)
                        text: "CHANGES \u00b7 " + root.context
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: DS.text.body
                        color: DS.color.greyDim
                    }
                    Text {
                        id: diffCount
                        objectName: "diffCount"
                        visible: root.grouped
                        text: DiffLines.countText(root.lines.length)
                        textFormat: Text.PlainText
                        font: DS.text.body
                        color: DS.color.grey
                    }
                    Item { Layout.fillWidth: true }
                }
            }

            DSDivider { width: parent.width }

            Loader {
                id: content
                objectName: "diffContent"
                width: parent.width
                sourceComponent: root.stateCase === "loading" ? loadingBody
                               : root.stateCase === "empty" ? emptyBody
                               : root.grouped ? groupedBody : flatBody
                // A new body fades in.
                onSourceComponentChanged: fadeIn.restart()
                NumberAnimation {
                    id: fadeIn
                    target: content; property: "opacity"
                    from: 0; to: 1
                    duration: DS.anim.fast
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: DS.anim.curve
                }
            }
        }

        // A long diff has hundreds of lines: one hover, one tap and one
        // tooltip for all of them.
        HoverHandler {
            id: lineHover
            objectName: "lineHover"
            property Item line: null
            onPointChanged: line = hovered ? root.lineAt(point.position.x, point.position.y) : null
            onHoveredChanged: if (!hovered) line = null
            cursorShape: line && line.revealable ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
        TapHandler {
            onTapped: (eventPoint) => {
                const line = root.lineAt(eventPoint.position.x, eventPoint.position.y)
                if (line && line.revealable) root.toggleLine(line.fullText)
            }
        }
        ToolTip {
            id: lineTip
            objectName: "lineTip"
            parent: lineHover.line
            visible: lineHover.line !== null && lineHover.line.cut
            text: lineHover.line ? lineHover.line.fullText : ""
            delay: 500
        }

        // The border lies over the content, inside the frame's edge.
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: 1
            border.color: DS.color.line
        }
    }

    Component {
        id: loadingBody
        Item {
            objectName: "diffLoading"
            implicitHeight: loadingRow.implicitHeight + 12
            Row {
                id: loadingRow
                x: 8; y: 6
                spacing: 8
                DSDelayedSpinner { anchors.verticalCenter: parent.verticalCenter }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "loading\u2026"
                    textFormat: Text.PlainText
                    font: DS.text.body
                    color: DS.color.greyDim
                }
            }
        }
    }

    Component {
        id: emptyBody
        Item {
            implicitHeight: emptyText.implicitHeight + 12
            Text {
                id: emptyText
                objectName: "diffEmpty"
                x: 8; y: 6
                width: Math.max(0, parent.width - 16)
                text: root.stateCase === "empty" && root.state.text !== undefined ? String(root.state.text) : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DS.text.body
                color: DS.color.grey
            }
        }
    }

    Component {
        id: flatBody
        Column {
            objectName: "diffFlat"
            Repeater {
                model: root.lines
                delegate: Column {
                    required property var modelData
                    required property int index
                    width: parent.width
                    DSDivider { width: parent.width; visible: index > 0 }
                    DeltaLine {
                        objectName: "deltaLine:" + index
                        width: parent.width
                        summary: modelData
                    }
                }
            }
        }
    }

    Component {
        id: groupedBody
        Column {
            objectName: "diffGrouped"
            Repeater {
                model: DiffLines.groups(root.lines)
                delegate: Column {
                    id: group
                    required property var modelData
                    required property int index
                    readonly property string groupId: modelData.id
                    readonly property bool open: root.isExpanded(groupId)
                    width: parent.width

                    DSDivider { width: parent.width; visible: group.index > 0 }

                    Item {
                        objectName: "groupHeader:" + group.groupId
                        width: parent.width
                        implicitHeight: headerLabel.implicitHeight + 8
                        height: implicitHeight
                        Accessible.role: Accessible.Button
                        Accessible.name: group.groupId + " \u00b7 " + group.modelData.count
                        Accessible.onPressAction: root.toggleGroup(group.groupId)
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.toggleGroup(group.groupId)
                        }
                        RowLayout {
                            id: headerLabel
                            x: 8; y: 4
                            width: parent.width - 16
                            spacing: 6
                            Text {
                                objectName: "disclosure"
                                Layout.preferredWidth: 12
                                Layout.alignment: Qt.AlignTop
                                text: group.open ? "\u25be" : "\u25b8"
                                textFormat: Text.PlainText
                                font: DS.text.body
                                color: DS.color.grey
                            }
                            Text {
                                objectName: "groupTitle"
                                Layout.maximumWidth: headerLabel.width - 12 - 6 - groupCount.implicitWidth - 6
                                Layout.alignment: Qt.AlignTop
                                text: group.groupId
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: DS.text.body
                                color: DS.color.ink2
                            }
                            Text {
                                id: groupCount
                                objectName: "groupCount"
                                Layout.alignment: Qt.AlignTop
                                text: "\u00b7 " + group.modelData.count
                                textFormat: Text.PlainText
                                font: DS.text.body
                                color: DS.color.greyDim
                            }
                            Item { Layout.fillWidth: true }
                        }
                    }

                    Loader {
                        id: rowsLoader
                        objectName: "groupRows:" + group.groupId
                        width: parent.width
                        active: group.open
                        visible: active
                        onActiveChanged: if (active) rowsFade.restart()
                        NumberAnimation {
                            id: rowsFade
                            target: rowsLoader; property: "opacity"
                            from: 0; to: 1
                            duration: DS.anim.fast
                            easing.type: Easing.BezierSpline
                            easing.bezierCurve: DS.anim.curve
                        }
                        sourceComponent: Column {
                            Repeater {
                                model: group.modelData.rows
                                delegate: DeltaLine {
                                    required property var modelData
                                    required property int index
                                    objectName: "groupLine:" + index
                                    x: 11
                                    width: parent.width - 11
                                    summary: modelData
                                }
                            }
                            Text {
                                objectName: "groupMore"
                                visible: group.modelData.more.length > 0
                                x: 29 + 8
                                topPadding: 4; bottomPadding: 4
                                text: group.modelData.more
                                textFormat: Text.PlainText
                                font: DS.text.body
                                color: DS.color.greyDim
                            }
                        }
                    }
                }
            }
        }
    }
}
