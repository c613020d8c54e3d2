pragma Singleton
import QtQuick
import TARNO

// Colours, animation curves and text styles of every view.
QtObject {
    id: ds

    readonly property bool animationsEnabled: DesignKit.animationsEnabled

    readonly property QtObject color: QtObject {
        readonly property color paper: "#100f0d"
        readonly property color paper2: "#1a1815"
        readonly property color paper3: "#211e1a"
        readonly property color ink: "#ece7da"
        readonly property color ink2: "#d6d0c2"
        readonly property color grey: "#8f897c"
        readonly property color greyDim: "#6b665d"
        readonly property color line: "#2c2823"
        readonly property color danger: "#c4554d"
        readonly property color tarn: "#ff4438"
        readonly property color accent: ink
        readonly property color accentEdge: line
    }

    readonly property QtObject anim: QtObject {
        readonly property int fast: ds.animationsEnabled ? 150 : 0
        readonly property int panel: ds.animationsEnabled ? 200 : 0
        // Ease-in-out as a cubic Bézier, in Easing.BezierSpline's form.
        readonly property var curve: [0.42, 0, 0.58, 1, 1, 1]
    }

    readonly property QtObject text: QtObject {
        readonly property string mono: "IBM Plex Mono"
        readonly property string sans: "Inter"
        readonly property font caption: DesignKit.font(mono, 9, Font.Medium)
        readonly property font label: DesignKit.font(mono, 10, Font.Medium)
        readonly property font body: DesignKit.font(mono, 10.5, Font.Normal)
        readonly property font button: DesignKit.font(mono, 10.5, Font.DemiBold)
        readonly property font mark: DesignKit.font(mono, 11, Font.Medium)
        readonly property font brand: DesignKit.font(mono, 13, Font.DemiBold, 1.4)
        readonly property font settings: DesignKit.font(sans, 12.5, Font.Normal)
        readonly property font name: DesignKit.font(sans, 13.5, Font.DemiBold)
    }
}
