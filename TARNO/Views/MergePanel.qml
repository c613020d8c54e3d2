import QtQuick
import QtQuick.Layouts
import TARNO

// The framed merge box of the song page: "MERGE INTO <variation>", a rule,
// and the body of the panel's present state. The flow is the controller's.
Item {
    id: root
    property string repoName: ""
    property string song: ""
    // The song page's controller: it owns mergeApplyInFlight and reloads the
    // page in merged().
    property SongPageController songPage: null
    readonly property alias controller: flow
    readonly property DaemonState appState: typeof daemonState !== "undefined" ? daemonState : null
    signal merged()
    property bool loaded: false

    implicitWidth: 360
    implicitHeight: box.implicitHeight + 6

    MergePanelController {
        id: flow
        daemonState: root.appState
        repoName: root.repoName
        song: root.song
        songPage: root.songPage
        onMerged: root.merged()
        // The load is keyed by the song: it runs again when the song changes.
        onSongChanged: if (root.loaded) load()
        Component.onCompleted: { root.loaded = true; load() }
    }

    Rectangle {
        id: box
        objectName: "mergeFrame"
        x: 14
        width: parent.width - 28
        implicitHeight: column.implicitHeight
        height: implicitHeight
        color: DS.color.paper2

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                spacing: 8
                Text {
                    objectName: "mergeHeader"
                    Layout.fillWidth: true
                    text: flow.headerText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: DS.text.body
                    color: DS.color.greyDim
                }
            }
            DSDivider { Layout.fillWidth: true }

            Loader {
                id: body
                objectName: "mergeBody"
                Layout.fillWidth: true
                readonly property string shown: flow.stateName
                sourceComponent: shown === "review" ? reviewBody
                               : shown === "summary" ? summaryBody
                               : shown === "result" ? resultBody
                               : shown === "error" ? errorBody
                               : shown === "planning" || shown === "merging" ? loadingBody
                               : idleBody
                onShownChanged: fade.restart()
                NumberAnimation {
                    id: fade
                    target: body.item
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: DS.anim.panel
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: DS.anim.curve
                }
            }
        }

        // Drawn inside the edge, over the body.
        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: 1
            border.color: DS.color.line
        }
    }

    Component { id: idleBody; MergeIdleView { controller: flow } }
    Component { id: loadingBody; MergeLoadingRow { text: flow.stateName === "planning" ? "planning\u2026" : "merging\u2026" } }
    Component { id: errorBody; MergeErrorRow { controller: flow } }
    Component { id: summaryBody; MergeSummaryView { controller: flow } }
    Component { id: resultBody; MergeResultView { controller: flow } }
    Component {
        id: reviewBody
        MergePlanReview {
            review: flow.review
            onApply: flow.applyReview()
            onCancel: flow.resetToIdle()
        }
    }
}
