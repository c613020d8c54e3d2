import QtQuick
import QtQuick.Layouts
import TARNO

// One tracked project: a head row that toggles the card, a rename pencil,
// and below it, while expanded, the project's songs and album versions.
Rectangle {
    id: root
    property var repo: ({})
    property bool isExpanded: false
    property ShellActions actions: null
    property DaemonState daemonState: null
    property Navigation navigation: null
    property bool renamingProject: false
    property string projectRenameText: ""
    readonly property int changedCount: ShellTexts.changedSongs(repo)
    readonly property string metaLine: ShellTexts.cardMeta(repo, ViewClock.now)
    readonly property bool canRename: ShellTexts.trimmed(projectRenameText).length > 0
    // Where the song list and the album versions strip go.
    default property alias expandedContent: expandedColumn.data
    signal toggleExpand()

    function startRename() {
        projectRenameText = repo.name
        renamingProject = true
    }
    function performProjectRename() {
        if (!canRename) return
        renamingProject = false
        if (actions) actions.renameProject(repo.name, projectRenameText)
    }

    color: DS.color.paper
    implicitWidth: 360
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        Item {
            id: head
            objectName: "cardHead"
            visible: !root.renamingProject
            Layout.fillWidth: true
            implicitHeight: headRow.implicitHeight + 22

            DSHoverHighlight { objectName: "cardHighlight" }
            MouseArea {
                objectName: "cardHeadButton"
                anchors.fill: parent
                onClicked: root.toggleExpand()
                Accessible.role: Accessible.Button
                Accessible.name: nameText.text
                Accessible.onPressAction: root.toggleExpand()
            }
            Item {
                id: headRow
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
                anchors { leftMargin: 14; rightMargin: 14 }
                implicitHeight: Math.max(26, texts.implicitHeight)
                readonly property real textWidth: width - texts.x - (changed.visible ? changed.width + 8 : 0)

                Rectangle {
                    objectName: "cardBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 26
                    height: 26
                    color: DS.color.paper3
                    border.width: 1
                    border.color: DS.color.line
                    Text {
                        anchors.centerIn: parent
                        text: "\u25c6"
                        textFormat: Text.PlainText
                        font: DS.text.body
                        color: DS.color.ink2
                    }
                }
                Column {
                    id: texts
                    x: 34
                    width: headRow.textWidth
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Row {
                        spacing: 4
                        Text {
                            id: nameText
                            objectName: "cardName"
                            width: Math.min(implicitWidth, texts.width - 22)
                            text: root.repo.name !== undefined ? root.repo.name : ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font: DS.text.name
                            color: DS.color.ink
                            // A name cut at two lines shows whole on hover.
                            readonly property bool hovered: nameHover.hovered
                            HoverHandler { id: nameHover }
                            DSToolTip { text: nameText.truncated ? nameText.text : "" }
                        }
                        DSIconButton {
                            objectName: "renamePencil"
                            // Centred on the first line of the name.
                            y: Math.max(0, nameText.height / Math.max(1, nameText.lineCount) / 2 - 9)
                            frameSize: 18
                            symbol: "pencil"
                            symbolSize: 9
                            symbolWeight: "semibold"
                            symbolColor: DS.color.grey
                            tooltip: "Rename project"
                            onClicked: root.startRename()
                        }
                    }
                    MetaLine {
                        objectName: "cardMeta"
                        width: texts.width
                        text: root.metaLine
                        maximumLineCount: 2
                        font: DS.text.body
                        color: DS.color.grey
                    }
                }
                Row {
                    id: changed
                    objectName: "changeIndicator"
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    visible: root.changedCount >= 1
                    spacing: 6
                    DSStateSquare {
                        anchors.verticalCenter: parent.verticalCenter
                        mode: DSStateSquare.Tarno
                        size: 6
                    }
                    Text {
                        objectName: "changedText"
                        text: root.changedCount + " changed"
                        textFormat: Text.PlainText
                        font: DS.text.body
                        color: DS.color.grey
                    }
                }
            }
        }

        // Made only while renaming: fifty idle text fields would slow the panel.
        Loader {
            objectName: "renameRow"
            active: root.renamingProject
            visible: active
            Layout.fillWidth: true
            sourceComponent: RowLayout {
                spacing: 4
                // The pencil brings the field in with a fade; leaving is at once.
                DSEase on opacity { from: 0; to: 1; panel: false }
                Item { implicitWidth: 10; implicitHeight: 1 }
                NameField {
                    objectName: "renameField"
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    placeholderText: "Project name"
                    shownText: root.projectRenameText
                    onEdited: (typed) => root.projectRenameText = typed
                    onSubmitted: root.performProjectRename()
                    Component.onCompleted: forceActiveFocus()
                }
                DSButton {
                    objectName: "renameOk"
                    text: "OK"
                    style: DSButton.Primary
                    enabled: root.canRename
                    onClicked: root.performProjectRename()
                }
                DSButton {
                    objectName: "renameCancel"
                    text: "Cancel"
                    style: DSButton.Ghost
                    onClicked: root.renamingProject = false
                }
                Item { implicitWidth: 10; implicitHeight: 1 }
            }
        }

        ColumnLayout {
            id: expandedColumn
            objectName: "expandedContent"
            visible: root.isExpanded
            opacity: root.isExpanded ? 1 : 0
            Behavior on opacity { DSEase {} }
            Layout.fillWidth: true
            spacing: 0

            // Built while expanded only: collapsing drops an open field, and
            // the next expansion fetches the album versions again.
            Loader {
                objectName: "songListLoader"
                active: root.isExpanded && root.repo.fileStates !== undefined && root.repo.fileStates.length > 0
                visible: active
                Layout.fillWidth: true
                sourceComponent: FileStateView {
                    objectName: "songList"
                    fileStates: root.repo.fileStates
                    repoName: root.repo.name
                    daemonState: root.daemonState
                    navigation: root.navigation
                }
            }
            Loader {
                objectName: "versionsStripLoader"
                active: root.isExpanded
                visible: active
                Layout.fillWidth: true
                sourceComponent: VersionsStrip {
                    objectName: "versionsStrip"
                    repoName: root.repo.name
                    daemonState: root.daemonState
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: DS.color.line
    }
}
