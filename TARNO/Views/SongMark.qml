import QtQuick
import TARNO

// The mark at the start of a song row; a small tarn square overhangs its
// top-right corner while the song has changes no song version holds.
Item {
    id: root
    property bool changed: false

    implicitWidth: 17
    implicitHeight: 17
    Accessible.role: Accessible.StaticText
    Accessible.name: changed ? "unsaved changes" : "no changes since last version"

    TarnoMark {
        anchors.centerIn: parent
        width: 15
        height: 15
        lineWidth: 1.4
        color: root.changed ? DS.color.ink2 : DS.color.greyDim
    }
    Rectangle {
        objectName: "songBadge"
        visible: root.changed
        width: 5
        height: 5
        x: root.width - width + 2
        y: -2
        color: DS.color.tarn
    }
}
