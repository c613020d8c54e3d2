import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// The page of one song: title bar with its rename, the diff since the last
// song version, Save and Merge, the graph, the song versions, the variations
// and the song's delete. Its flows live in SongPageController.
Item {
    id: root
    property DaemonState daemonState: null
    property Navigation navigation: null
    property string repoName: ""
    property string filename: ""
    readonly property alias controller: page

    implicitWidth: 360
    implicitHeight: column.implicitHeight

    SongPageController {
        id: page
        daemonState: root.daemonState
        navigation: root.navigation
        repoName: root.repoName
        filename: root.filename
        now: ViewClock.now
    }

    // The name field with OK and Cancel of the "Version name" and
    // "Variation name" panels, inset like the page's rows.
    component PanelField: Item {
        id: fieldRow
        property string placeholder: ""
        signal submit()
        implicitHeight: fieldLine.implicitHeight + 16 + (refusal.visible ? refusal.implicitHeight + 4 : 0)
        RowLayout {
            id: fieldLine
            x: 14
            y: 8
            width: parent.width - 28
            spacing: 4
            NameField {
                objectName: "panelField"
                Layout.fillWidth: true
                placeholderText: fieldRow.placeholder
                shownText: page.nameFieldText
                onEdited: (text) => page.nameFieldText = text
                onSubmitted: fieldRow.submit()
                Component.onCompleted: forceActiveFocus()
            }
            DSButton {
                objectName: "panelOk"
                text: "OK"
                style: DSButton.Primary
                enabled: ShellTexts.trimmed(page.nameFieldText).length > 0
                onClicked: fieldRow.submit()
            }
            DSButton {
                objectName: "panelCancel"
                text: "Cancel"
                style: DSButton.Ghost
                onClicked: page.cancelPanel()
            }
        }
        // Why the daemon refused the name, under the field that keeps it.
        NameRefusal {
            id: refusal
            x: 14
            y: fieldLine.y + fieldLine.height + 4
            width: fieldLine.width
            text: page.nameRefusal
        }
    }

    // A panel built beside the page, hosted while its file is part of the
    // program; made afresh when the song's file name changes. The loaded data
    // reach a panel through Bindings only, not `initial` as well: each reply
    // is then converted for the panel once.
    component PanelHost: Loader {
        id: host
        property string panelName: ""
        property var initial: ({})
        readonly property url panelUrl: page.panelUrl(panelName)
        readonly property string identity: page.filename
        // The route settles while the page is being made: only its completion
        // builds, so an opening page makes each panel once.
        property bool made: false
        function rebuild() {
            if (!made) return
            source = ""
            if (host.active && panelUrl.toString().length > 0) setSource(panelUrl, initial)
        }
        onIdentityChanged: rebuild()
        onActiveChanged: rebuild()
        Component.onCompleted: {
            made = true
            rebuild()
        }
    }

    // Scrolls the page just enough that its content down to `bottom` shows.
    function keepInView(bottom) {
        const flick = scroll.contentItem
        if (bottom > flick.contentY + flick.height) flick.contentY = bottom - flick.height
    }

    ScrollView {
        // Nothing scrolls sideways; the bar Qt keeps there, unseen, would take
        // the clicks meant for what lies at the bottom edge.
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        id: scroll
        objectName: "songPageScroll"
        anchors.fill: parent
        visible: page.hasSong
        contentWidth: availableWidth
        ScrollBar.vertical: DSScrollBar {
            parent: scroll
            policy: column.implicitHeight > scroll.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        ColumnLayout {
            id: column
            width: scroll.availableWidth
            spacing: 0

            // 1. Title bar.
            RowLayout {
                objectName: "titleBar"
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 11
                Layout.bottomMargin: 11
                spacing: 8

                DSIconButton {
                    objectName: "backButton"
                    frameSize: 24
                    symbol: "chevron.left"
                    symbolSize: 12
                    symbolWeight: "medium"
                    symbolColor: DS.color.greyDim
                    tooltip: "Back"
                    onClicked: page.back()
                }
                // The title and its pencil stay at the leading edge; a long
                // title takes the width the row leaves and wraps in it. The
                // pencil sits by the title whatever the meta line's width.
                ColumnLayout {
                    id: titleColumn
                    visible: !page.renamingSong
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        CutMessage {
                            objectName: "songTitle"
                            Layout.fillWidth: true
                            Layout.maximumWidth: Math.ceil(implicitWidth)
                            text: page.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font: DS.text.name
                            color: DS.color.ink
                        }
                        DSIconButton {
                            objectName: "renameSongButton"
                            Layout.alignment: Qt.AlignTop
                            frameSize: 20
                            symbol: "pencil"
                            symbolSize: 10
                            symbolWeight: "semibold"
                            symbolColor: DS.color.grey
                            tooltip: "Rename song"
                            onClicked: page.startSongRename()
                        }
                        Item { Layout.fillWidth: true }
                    }
                    MetaLine {
                        objectName: "songMeta"
                        visible: page.metaLine.length > 0
                        Layout.fillWidth: true
                        text: page.metaLine
                        maximumLineCount: 1
                        font: DS.text.caption
                        color: DS.color.greyDim
                    }
                }
                NameField {
                    objectName: "songRenameField"
                    visible: page.renamingSong
                    Layout.fillWidth: true
                    placeholderText: "Song name"
                    shownText: page.songRenameText
                    onEdited: (text) => page.songRenameText = text
                    onSubmitted: page.performSongRename()
                    onVisibleChanged: if (visible) forceActiveFocus()
                }
                DSButton {
                    objectName: "songRenameOk"
                    visible: page.renamingSong
                    text: "OK"
                    style: DSButton.Primary
                    enabled: ShellTexts.trimmed(page.songRenameText).length > 0
                    onClicked: page.performSongRename()
                }
                DSButton {
                    objectName: "songRenameCancel"
                    visible: page.renamingSong
                    text: "Cancel"
                    style: DSButton.Ghost
                    onClicked: page.cancelSongRename()
                }
                Item { visible: !page.renamingSong; Layout.fillWidth: true }
            }
            // Why the daemon refused the song's new name, under the field that keeps it.
            NameRefusal {
                objectName: "songRenameRefusal"
                Layout.fillWidth: true
                Layout.leftMargin: 14 + 24 + 8  // under the field, past the back button
                Layout.rightMargin: 14
                Layout.bottomMargin: visible ? 8 : 0
                text: page.renamingSong ? page.songRenameRefusal : ""
            }
            DSDivider { Layout.fillWidth: true }

            // 3. What changed.
            PanelHost {
                id: diffHost
                objectName: "diffHost"
                Layout.fillWidth: true
                Layout.topMargin: 6
                panelName: "SemanticDiffPanel"
                Binding { target: diffHost.item; property: "context"; value: page.diffContext; when: diffHost.item !== null }
                Binding { target: diffHost.item; property: "summaries"; value: page.diffSummaries; when: diffHost.item !== null }
                Binding { target: diffHost.item; property: "state"; value: page.diffState; when: diffHost.item !== null }
            }

            // 4. Action area.
            RowLayout {
                objectName: "actionRow"
                visible: page.activePanel !== SongPageController.Naming
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 8
                DSButton {
                    objectName: "saveButton"
                    text: "Save"
                    style: DSButton.Ghost
                    onClicked: page.startNaming()
                }
                DSButton {
                    objectName: "mergeButton"
                    text: "Merge"
                    style: page.activePanel === SongPageController.Merging ? DSButton.Primary : DSButton.Ghost
                    enabled: page.canMerge
                    onClicked: page.toggleMerge()
                }
                Item { Layout.fillWidth: true }
            }
            DSReveal {
                objectName: "namingRow"
                shown: page.activePanel === SongPageController.Naming
                Loader {
                    active: page.activePanel === SongPageController.Naming
                    width: parent.width
                    sourceComponent: PanelField {
                        placeholder: "Version name"
                        onSubmit: page.submitName()
                    }
                }
            }

            // 5. The merge panel, under the action area while open.
            PanelHost {
                id: mergeHost
                objectName: "mergeHost"
                Layout.fillWidth: true
                active: page.activePanel === SongPageController.Merging
                visible: active
                panelName: "MergePanel"
                // The panel writes the page's mergeApplyInFlight and calls its merged().
                initial: ({ repoName: page.repoName, song: page.filename, songPage: page })
            }

            DSDivider { Layout.fillWidth: true }

            // 7. The graph, only with nodes.
            PanelHost {
                id: graphHost
                objectName: "graphHost"
                Layout.fillWidth: true
                Layout.topMargin: 6
                active: page.hasGraph
                visible: active
                panelName: "CommitGraphPanel"
                initial: ({ nodeSpacing: 24, laneGap: 30, leadInset: 16, topInset: 20, bottomInset: 18,
                            nodeRadius: 3.5, mergeRadius: 4.5 })
                Binding { target: graphHost.item; property: "graph"; value: page.graph; when: graphHost.item !== null }
                Binding { target: graphHost.item; property: "currentHead"; value: page.currentHead; when: graphHost.item !== null }
            }
            DSDivider {
                visible: page.hasGraph
                Layout.fillWidth: true
                Layout.topMargin: 8
            }

            // 8. Song versions.
            DSSectionLabel {
                objectName: "versionsLabel"
                Layout.fillWidth: true
                Layout.topMargin: 8
                title: "Versions"
                trailing: page.hasCurrentVariation ? page.currentVariation : undefined
                glyph: "version"
            }
            Text {
                objectName: "noVersions"
                visible: page.versions.length === 0
                Layout.fillWidth: true
                leftPadding: 14
                rightPadding: 14
                topPadding: 8
                bottomPadding: 8
                text: "no versions on this variation \u2014 save one"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: DS.text.body
                color: DS.color.grey
            }
            Repeater {
                model: RepoListModel { items: page.versions; key: "name" }
                delegate: SongVersionRow {
                    required property var item
                    required property string key
                    objectName: "versionRow:" + key
                    Layout.fillWidth: true
                    version: item
                    isConfirming: page.confirmingVersionDelete === key
                    onRestore: page.restore(key)
                    onDeleteRequested: page.askDeleteVersion(key)
                    onConfirmDelete: page.performVersionDelete(key)
                    onCancelDelete: page.closeDeleteConfirms()
                }
            }

            // 9. Variations.
            RowLayout {
                id: variationsHeader
                Layout.fillWidth: true
                Layout.topMargin: 14
                spacing: 6
                DSSectionLabel {
                    objectName: "variationsLabel"
                    Layout.fillWidth: true
                    title: "Variations"
                    glyph: "variation"
                }
                DSIconButton {
                    objectName: "newVariationButton"
                    Layout.rightMargin: 14
                    frameSize: 20
                    symbol: "plus"
                    symbolSize: 10
                    symbolWeight: "semibold"
                    symbolColor: DS.color.grey
                    tooltip: "New variation"
                    onClicked: page.startBranching()
                }
            }
            DSReveal {
                id: branchingRow
                objectName: "branchingRow"
                shown: page.activePanel === SongPageController.Branching
                // Opened below the fold, the field scrolls into view. It sits
                // right under the header row, which the layout has placed.
                function reveal() {
                    if (shown) root.keepInView(variationsHeader.y + variationsHeader.height + contentHeight)
                }
                onShownChanged: reveal()
                onContentHeightChanged: reveal()
                Loader {
                    active: page.activePanel === SongPageController.Branching
                    width: parent.width
                    sourceComponent: PanelField {
                        placeholder: "Variation name"
                        onSubmit: page.submitBranch()
                    }
                }
            }
            Repeater {
                model: RepoListModel { items: page.variationRows; key: "name" }
                delegate: VariationRow {
                    required property var item
                    required property string key
                    objectName: "variationRow:" + key
                    Layout.fillWidth: true
                    variation: item
                    deletable: item.deletable
                    isConfirming: page.confirmingVariationDelete === key
                    isRenaming: page.renamingVariation === key
                    renameText: page.renameText
                    renameRefusal: isRenaming ? page.nameRefusal : ""
                    onRenameTextEdited: (text) => page.renameText = text
                    onRename: page.startVariationRename(key)
                    onSubmitRename: page.performRename(key)
                    onCancelRename: page.closeDeleteConfirms()
                    onSwitchTo: page.switchVariation(key)
                    onDeleteRequested: page.askDeleteVariation(key)
                    onConfirmDelete: page.performVariationDelete(key)
                    onCancelDelete: page.closeDeleteConfirms()
                }
            }

            // 10–11. The song's delete.
            DSDivider {
                Layout.fillWidth: true
                Layout.topMargin: 20
            }
            RowLayout {
                id: songDeleteArea
                objectName: "songDeleteArea"
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 8
                // The confirmation is taller than the row it replaces: at the
                // page's end, its last lines scroll into view as it grows.
                function reveal() {
                    if (page.confirmingSongDelete) root.keepInView(y + height + Layout.bottomMargin)
                }
                onHeightChanged: reveal()
                Connections {
                    target: page
                    function onPanelChanged() { songDeleteArea.reveal() }
                }
                Text {
                    objectName: "songDeleteText"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 10
                    text: page.confirmingSongDelete ? SongTexts.songDelete(page.filename) : page.filename
                    textFormat: Text.PlainText
                    wrapMode: page.confirmingSongDelete ? Text.Wrap : Text.NoWrap
                    elide: page.confirmingSongDelete ? Text.ElideNone : Text.ElideMiddle
                    font: DS.text.body
                    color: page.confirmingSongDelete ? DS.color.grey : DS.color.greyDim
                }
                DSButton {
                    objectName: "songDeleteButton"
                    text: "Delete"
                    style: DSButton.Destructive
                    tooltip: page.confirmingSongDelete ? "" : "Delete this song"
                    onClicked: page.confirmingSongDelete ? page.performSongDelete() : page.askDeleteSong()
                }
                DSButton {
                    objectName: "songDeleteCancel"
                    visible: page.confirmingSongDelete
                    text: "Cancel"
                    style: DSButton.Ghost
                    onClicked: page.closeDeleteConfirms()
                }
            }
        }
    }
}
