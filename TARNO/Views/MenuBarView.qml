import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import TARNO

// The panel: header, relaunch strip, banners, one screen, footer. Reads the
// one DaemonState that the scene placed in the context as `daemonState` and
// hands it down.
Rectangle {
    id: root
    objectName: "menuBarView"
    readonly property DaemonState appState: typeof daemonState !== "undefined" ? daemonState : null
    readonly property alias navigation: nav
    readonly property alias actions: shellActions
    // The panel must stay up while a folder dialog it opened is on screen.
    readonly property bool folderDialogOpen: emptyPicker.dialogOpen
        || (settingsLoader.item !== null && settingsLoader.item.folderDialogOpen)
    readonly property var repos: appState ? appState.repos : []
    // Until the daemon has answered, no word on what it tracks.
    readonly property bool reposKnown: appState ? appState.reposKnown : false
    readonly property var discovered: appState ? appState.discoveredProjects : []
    readonly property string lastError: appState ? appState.lastError : ""
    readonly property string lastActionError: appState ? appState.lastActionError : ""
    readonly property bool relaunchInFlight: appState ? appState.abletonRelaunchInFlight : false

    // The window follows implicitHeight. The scene sets maximumHeight from the
    // screen: the content area gives way so that the header, the banners and
    // the footer stay on screen and every row can be scrolled to.
    property real maximumHeight: 100000
    readonly property real chromeHeight: header.height + relaunchStrip.height + offlineBanner.height
        + actionFailedBanner.height + liveChoiceBanner.height + noticeBanner.height + footer.height

    width: 360
    implicitWidth: 360
    implicitHeight: column.implicitHeight
    color: DS.color.paper

    // The palette of what Qt draws itself: its controls and tooltips.
    palette.window: DS.color.paper
    palette.windowText: DS.color.ink
    palette.base: DS.color.paper2
    palette.alternateBase: DS.color.paper3
    palette.text: DS.color.ink
    palette.button: DS.color.paper3
    palette.buttonText: DS.color.ink
    palette.brightText: DS.color.ink
    palette.light: DS.color.paper2
    palette.midlight: DS.color.paper3
    palette.mid: DS.color.line
    palette.dark: DS.color.line
    palette.shadow: "#000000"
    palette.highlight: DS.color.line
    palette.highlightedText: DS.color.ink
    palette.toolTipBase: DS.color.paper2
    palette.toolTipText: DS.color.ink2
    palette.link: DS.color.ink2

    Navigation { id: nav; daemonState: root.appState }
    ShellActions { id: shellActions; daemonState: root.appState }

    Component.onCompleted: nav.appeared()
    Component.onDestruction: nav.disappeared()

    // The column fills the window: while the window catches up with a new
    // height, the content area gives or takes the difference and the footer
    // stays at the bottom edge.
    ColumnLayout {
        id: column
        width: 360
        height: root.height
        spacing: 0

        HeaderBar {
            id: header
            objectName: "headerBar"
            Layout.fillWidth: true
            relaunchInFlight: root.relaunchInFlight
            onSettings: nav.toggleSettings()
            onQuit: nav.quit()
            onRelaunchAbleton: nav.toggleRelaunchStrip()
        }

        DSReveal {
            id: relaunchStrip
            objectName: "relaunchStrip"
            shown: nav.confirmingAbletonRelaunch
            panel: false
            Rectangle {
                width: parent.width
                height: stripRow.implicitHeight + 12
                color: DS.color.paper2
                RowLayout {
                    id: stripRow
                    anchors { fill: parent; leftMargin: 14; rightMargin: 14; topMargin: 6; bottomMargin: 6 }
                    spacing: 8
                    Text {
                        text: "Ableton will be relaunched"
                        textFormat: Text.PlainText
                        font: DS.text.body
                        color: DS.color.ink2
                    }
                    Item { Layout.fillWidth: true }
                    DSIconButton {
                        objectName: "relaunchConfirm"
                        symbol: "checkmark"
                        symbolWeight: "semibold"
                        symbolColor: DS.color.ink
                        tooltip: "Relaunch now"
                        onClicked: nav.confirmRelaunch()
                    }
                    DSIconButton {
                        objectName: "relaunchCancel"
                        symbol: "xmark"
                        symbolWeight: "semibold"
                        symbolColor: DS.color.grey
                        tooltip: "Keep Ableton as it is"
                        onClicked: nav.cancelRelaunch()
                    }
                }
                DSDivider { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
            }
        }

        DSReveal {
            id: offlineBanner
            objectName: "offlineBanner"
            shown: root.lastError.length > 0
            DaemonErrorBanner {
                id: offlineView
                width: parent.width
                title: "DAEMON OFFLINE"
                // The last reason stays while the banner folds away.
                function follow() { if (root.lastError.length > 0) message = root.lastError }
                Component.onCompleted: follow()
                Connections {
                    target: root
                    function onLastErrorChanged() { offlineView.follow() }
                }
                actionTitle: "Retry"
                onAction: nav.retry()
            }
        }
        DSReveal {
            id: actionFailedBanner
            objectName: "actionFailedBanner"
            shown: root.lastActionError.length > 0
            DaemonErrorBanner {
                id: actionFailedView
                width: parent.width
                title: "ACTION FAILED"
                // The dismissed message stays while the banner folds away.
                function follow() { if (root.lastActionError.length > 0) message = root.lastActionError }
                Component.onCompleted: follow()
                Connections {
                    target: root
                    function onLastActionErrorChanged() { actionFailedView.follow() }
                }
                actionTitle: "Dismiss"
                onAction: nav.dismissActionError()
            }
        }
        DSReveal {
            id: liveChoiceBanner
            objectName: "liveChoiceBanner"
            shown: nav.choosingLive
            LiveChoiceBanner {
                id: liveChoiceView
                width: parent.width
                // The last question stays while the banner folds away.
                function follow() {
                    if (!nav.choosingLive) return
                    message = nav.liveChoiceMessage
                    choices = nav.liveChoices
                }
                Component.onCompleted: follow()
                Connections {
                    target: nav
                    function onLiveChoiceChanged() { liveChoiceView.follow() }
                }
                tooltipsShown: nav.pointerMovedSinceQuestion
                onChoose: (handle) => nav.chooseLive(handle)
                onCancel: nav.cancelLiveChoice()
            }
        }
        DSReveal {
            id: noticeBanner
            objectName: "noticeBanner"
            shown: nav.hasNotice
            AbletonNoticeBanner {
                id: noticeView
                width: parent.width
                // The last notice stays while the banner folds away: an
                // emptied one would read "Live still has 's current set…".
                function follow() {
                    if (!nav.hasNotice) return
                    repoName = nav.noticeRepoName
                    file = nav.noticeHasFile ? nav.noticeFile : undefined
                    action = nav.noticeAction
                }
                Component.onCompleted: follow()
                Connections {
                    target: nav
                    function onNoticeChanged() { noticeView.follow() }
                }
                relaunchInFlight: root.relaunchInFlight
                onRelaunch: nav.relaunchForNotice()
                onDismiss: nav.dismissNotice()
            }
        }

        // The content area: one screen, at most 460 tall, as tall as that
        // screen when it is shorter. The screen going fades out, then the one
        // coming fades in: their texts are never drawn over each other.
        Item {
            id: content
            objectName: "contentArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.max(Math.min(120, currentHeight),
                                             Math.min(460, currentHeight, root.maximumHeight - root.chromeHeight))
            // The screen on view: it follows nav.screen once the last one has
            // faded out, and the area takes the new screen's height then,
            // while nothing is drawn in it. A song page being loaded meanwhile
            // comes in with its content.
            property int shownScreen: Navigation.ProjectList
            property real screenOpacity: 1
            property real heightBefore: 0  // the last screen's, when the area took the next one
            Component.onCompleted: shownScreen = nav.screen
            readonly property real currentHeight: shownScreen === Navigation.Settings
                ? (settingsLoader.item ? settingsLoader.item.implicitHeight : 0)
                : shownScreen === Navigation.SongPage
                ? songPageHeight
                : listColumn.implicitHeight
            // Until its first load is in, the page keeps the height the area
            // had: it never opens short and then grows.
            readonly property real songPageHeight: {
                const page = songPageLoader.item
                if (!page) return heightBefore
                return page.controller.loaded ? page.implicitHeight : Math.max(heightBefore, page.implicitHeight)
            }
            function showScreen() {
                heightBefore = currentHeight
                shownScreen = nav.screen
            }
            clip: true
            function screenOpacityOf(screen) { return shownScreen === screen ? screenOpacity : 0 }
            Connections {
                target: nav
                function onChanged() {
                    if (nav.screen === content.shownScreen && !screenSwap.running) return
                    if (!DS.animationsEnabled) {
                        screenSwap.stop()
                        content.showScreen()
                        content.screenOpacity = 1
                        return
                    }
                    screenSwap.restart()
                }
            }
            SequentialAnimation {
                id: screenSwap
                DSEase { target: content; property: "screenOpacity"; to: 0; panel: false }
                ScriptAction { script: content.showScreen() }
                DSEase { target: content; property: "screenOpacity"; to: 1; panel: false }
            }

            ScrollView {
                // Nothing scrolls sideways; the bar Qt keeps there, unseen, would take
                // the clicks meant for what lies at the bottom edge.
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                id: listScroll
                objectName: "projects"
                anchors.fill: parent
                visible: opacity > 0
                opacity: content.screenOpacityOf(Navigation.ProjectList)
                ScrollBar.vertical: DSScrollBar {
                    parent: listScroll
                    policy: listColumn.implicitHeight > listScroll.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }
                contentWidth: availableWidth

                ColumnLayout {
                    id: listColumn
                    width: listScroll.availableWidth
                    spacing: 0

                    DSSectionLabel {
                        objectName: "trackedLabel"
                        Layout.fillWidth: true
                        title: "Tracked Projects"
                        trailing: root.repos.length > 0 ? String(root.repos.length) : undefined
                    }
                    EmptyState {
                        objectName: "emptyState"
                        visible: root.reposKnown && root.repos.length === 0
                        Layout.fillWidth: true
                        glyph: "waveform.slash"
                        title: "No projects tracked yet"
                        message: "Open an Ableton set in a watched folder and TARNO starts versioning every save."
                        ctaTitle: "choose folder"
                        ctaStyle: DSButton.Ghost
                        onAction: nav.presentFolderPicker()
                        WatchFolderPicker {
                            id: emptyPicker
                            objectName: "emptyPicker"
                            actions: shellActions
                            isPresented: nav.showingFolderPicker
                            onDismissed: nav.showingFolderPicker = false
                        }
                    }
                    ColumnLayout {
                        id: repoCards
                        objectName: "repoCards"
                        visible: root.repos.length > 0
                        Layout.fillWidth: true
                        spacing: -1
                        Repeater {
                            model: RepoListModel { objectName: "repoModel"; items: root.repos; key: "id" }
                            // A slot per project; its card is made when the slot
                            // first comes near the visible part and then kept, so
                            // a long list opens fast and no card loses its state
                            // by scrolling.
                            delegate: Item {
                                id: slot
                                // The row's map is read by the card only: turning it
                                // into a script object for every slot costs more
                                // than the slot itself.
                                required property var model
                                required property string key
                                required property int index
                                // Before the layout places the slots their y is 0;
                                // no card is shorter than 48, so index * 47 (the
                                // cards overlap by one) never lies below the top.
                                readonly property real slotTop: repoCards.y + Math.max(y, index * 47)
                                // The scroll view is as tall as its content for a moment
                                // while it is made; the area never is.
                                readonly property bool near: slotTop < listScroll.contentItem.contentY + Math.min(460, content.height) + 120
                                onNearChanged: if (near) cardLoader.active = true
                                Component.onCompleted: if (near) cardLoader.active = true
                                Layout.fillWidth: true
                                implicitHeight: cardLoader.item ? cardLoader.item.implicitHeight : 62
                                Loader {
                                    id: cardLoader
                                    width: parent.width
                                    active: false
                                    sourceComponent: RepoCardView {
                                        objectName: "repoCard:" + slot.key
                                        repo: slot.model.item
                                        actions: shellActions
                                        daemonState: root.appState
                                        navigation: nav
                                        isExpanded: nav.expandedRepo === slot.key
                                        onToggleExpand: nav.toggleExpanded(slot.key)
                                    }
                                }
                            }
                        }
                    }
                    DSDivider {
                        visible: root.discovered.length > 0
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                    }
                    DSSectionLabel {
                        objectName: "discoveredLabel"
                        visible: root.discovered.length > 0
                        Layout.fillWidth: true
                        title: "Discovered"
                    }
                    ColumnLayout {
                        objectName: "discoveredCards"
                        visible: root.discovered.length > 0
                        Layout.fillWidth: true
                        spacing: -1
                        Repeater {
                            model: RepoListModel { items: root.discovered; key: "path" }
                            delegate: DiscoveredProjectCard {
                                required property var item
                                required property string key
                                objectName: "discoveredCard:" + key
                                Layout.fillWidth: true
                                project: item
                                actions: shellActions
                            }
                        }
                    }
                }
            }

            ScrollView {
                // Nothing scrolls sideways; the bar Qt keeps there, unseen, would take
                // the clicks meant for what lies at the bottom edge.
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                id: settingsScroll
                objectName: "settingsScreen"
                anchors.fill: parent
                visible: opacity > 0
                opacity: content.screenOpacityOf(Navigation.Settings)
                ScrollBar.vertical: DSScrollBar {
                    parent: settingsScroll
                    policy: settingsLoader.height > settingsScroll.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }
                contentWidth: availableWidth
                Loader {
                    id: settingsLoader
                    width: settingsScroll.availableWidth
                    // Kept while it fades out.
                    active: nav.showSettings || settingsScroll.visible
                    sourceComponent: SettingsView {
                        daemonState: root.appState
                        actions: shellActions
                    }
                }
            }

            Item {
                id: songPageSlot
                objectName: "songPageSlot"
                anchors.fill: parent
                visible: opacity > 0
                opacity: content.screenOpacityOf(Navigation.SongPage)
                // The page keeps its song while it fades out after "Back".
                property string repoName: ""
                property string filename: ""
                function follow() {
                    if (!nav.hasOpenSong) return
                    repoName = nav.openSongRepo
                    filename = nav.openSongFile
                }
                Component.onCompleted: follow()
                Connections {
                    target: nav
                    function onChanged() { songPageSlot.follow() }
                }
                Loader {
                    id: songPageLoader
                    objectName: "songPageLoader"
                    anchors.fill: parent
                    active: nav.hasOpenSong || songPageSlot.visible
                    sourceComponent: SongPageView {
                        objectName: "songPage"
                        daemonState: root.appState
                        navigation: nav
                        repoName: songPageSlot.repoName
                        filename: songPageSlot.filename
                    }
                }
            }
        }

        StatusFooter {
            id: footer
            objectName: "statusFooter"
            Layout.fillWidth: true
            connectionState: root.appState ? root.appState.connectionState : DaemonState.Disconnected
            projectCount: root.repos.length
            projectCountKnown: root.reposKnown
        }
    }
}
