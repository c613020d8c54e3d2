import QtQuick
import QtQuick.Controls.Basic
import TARNO

// The single-line name field of the song page and its rows: it shows a text
// the page holds and reports each edit; Return submits.
TextField {
    id: field
    property string shownText: ""
    signal edited(string text)
    signal submitted()

    text: shownText
    Accessible.name: placeholderText
    onTextEdited: edited(text)
    onAccepted: submitted()
    font: DS.text.body
    color: DS.color.ink
    placeholderTextColor: DS.color.greyDim
    selectByMouse: true
    padding: 4
    background: Rectangle {
        color: DS.color.paper2
        radius: 4
        border.width: 1
        border.color: field.activeFocus ? DS.color.grey : DS.color.line
    }
}
