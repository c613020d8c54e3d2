import QtQuick
import QtQuick.Controls.Basic
import TARNO

// The song's history: a square per save, a lane per variation, lines to the
// saves each was made from; scrolls sideways and opens at the newest end.
Item {
    id: root
    // {nodes, lanes, current}: the fetched SongGraph through toViewMap.
    property var graph: ({ nodes: [], lanes: [], current: "" })
    // The current variation's tip: where one with no save of its own stands.
    property string currentHead: ""
    property real nodeSpacing: 24
    property real laneGap: 30
    property real leadInset: 16
    property real topInset: 20
    property real bottomInset: 18
    property real nodeRadius: 3.5
    property real mergeRadius: 4.5

    readonly property alias caption: layout.caption
    readonly property alias accessibilityDescription: layout.accessibilityDescription

    implicitWidth: 360
    implicitHeight: column.implicitHeight

    // A painter of the graph in the design's colours, drawing from its left edge.
    component GraphPart: CommitGraphPainter {
        originX: x
        paper: DS.color.paper
        ink2: DS.color.ink2
        grey: DS.color.grey
        greyDim: DS.color.greyDim
        tarn: DS.color.tarn
    }

    CommitGraphLayout {
        id: layout
        graph: root.graph
        currentHead: root.currentHead
        nodeSpacing: root.nodeSpacing
        laneGap: root.laneGap
        leadInset: root.leadInset
        topInset: root.topInset
        bottomInset: root.bottomInset
        nodeRadius: root.nodeRadius
        mergeRadius: root.mergeRadius
        viewLeft: scroller.contentX - canvas.x
        viewWidth: scroller.width
        labelFont: DS.text.caption
    }

    Column {
        id: column
        width: parent.width
        spacing: 0

        DSSectionLabel {
            objectName: "graphLabel"
            width: parent.width
            title: "Graph"
            trailing: layout.caption
            glyph: "merge"
        }

        Flickable {
            id: scroller
            objectName: "graphScroller"
            width: parent.width
            height: layout.canvasHeight
            contentWidth: layout.canvasWidth + 16
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            // Stays at the newest end until the user scrolls.
            property bool userScrolled: false
            readonly property real trailingX: Math.max(0, contentWidth - width)
            function keepTrailing() { if (!userScrolled) contentX = trailingX }
            onTrailingXChanged: keepTrailing()
            onMovementStarted: userScrolled = true
            Component.onCompleted: keepTrailing()

            ScrollIndicator.horizontal: ScrollIndicator { Accessible.ignored: true }

            Accessible.role: Accessible.Graphic
            Accessible.name: layout.accessibilityDescription

            Item {
                id: canvas
                objectName: "graphCanvas"
                x: 8
                width: layout.canvasWidth
                height: layout.canvasHeight
                Accessible.ignored: true

                // Edges under the labels, squares over them; each painter
                // covers only what the scroll area shows.
                GraphPart {
                    objectName: "graphEdges"
                    x: scroller.contentX - canvas.x
                    width: scroller.width
                    height: canvas.height
                    source: layout
                    part: CommitGraphPainter.Edges
                }

                Text {
                    objectName: "earlierMark"
                    visible: layout.earlierMark.text !== undefined
                    x: visible ? layout.earlierMark.right - implicitWidth : 0
                    y: visible ? layout.earlierMark.y - implicitHeight / 2 : 0
                    text: visible ? layout.earlierMark.text : ""
                    textFormat: Text.PlainText
                    font: DS.text.caption
                    color: DS.color.greyDim
                    Accessible.ignored: true
                }

                Repeater {
                    model: layout.laneLabels
                    delegate: Text {
                        required property var modelData
                        objectName: "laneLabel:" + modelData.lane
                        x: modelData.x - width / 2
                        y: modelData.y - height / 2
                        width: 160
                        text: modelData.name
                        textFormat: Text.PlainText
                        font: DS.text.caption
                        color: modelData.current ? DS.color.grey : DS.color.greyDim
                        elide: Text.ElideRight
                        wrapMode: Text.NoWrap
                        maximumLineCount: 1
                        Accessible.ignored: true

                        // Where a curve runs under the name, it keeps a ground of its own.
                        Rectangle {
                            z: -1
                            visible: modelData.backed
                            x: -2
                            width: modelData.width + 4
                            height: parent.height
                            color: DS.color.paper
                        }
                    }
                }

                // Squares share a path per look; nodes never overlap.
                GraphPart {
                    objectName: "graphSquares"
                    x: scroller.contentX - canvas.x
                    width: scroller.width
                    height: canvas.height
                    source: layout
                    part: CommitGraphPainter.Squares
                }
            }
        }
    }
}
