/*
 * Describes three dialogs as constant tables and hands them out by reference. Each DialogTemplate
 * only views its control table through a span, so the tables have static storage and no control is
 * copied. Control ids count within one dialog only: 101 is the connection timeout in the
 * configuration dialog but the "Range" box in the DNS dialog.
 */
#include "resources/dialogs.h"

namespace uvovez::resources {

namespace {

using C = ControlKind;

// Positions are in dialog units from the dialog's top left corner, and neighbours are tightly
// packed: the viewer's box ends at 31 + 96 = 127 and "Browse" starts at 128. Check both sides
// before widening a control. Icon rows carry the icon's name where others carry their text.
constexpr ControlTemplate kConfigureControls[] = {
    {C::DefPushButton, kIdOk, "OK", 110, 4, 50, 14},
    {C::PushButton, kIdCancel, "Cancel", 110, 20, 50, 14},
    {C::LeftText, -1, "Connection Timeout:", 3, 5, 68, 8},
    {C::LeftText, -1, "Total Timeout:", 3, 20, 68, 8},
    {C::LeftText, -1, "Max Connections:", 3, 36, 68, 8},
    // Wide enough for "-32768", five digits and a sign; the "s" after them moves up to
    // the buttons' column.
    {C::Edit, kIdTimeout, "", 74, 3, 28, 12},
    {C::Edit, kIdTotalTimeout, "", 74, 19, 28, 12},
    {C::Edit, kIdMaxSocks, "", 74, 35, 28, 12},
    {C::LeftText, -1, "s", 104, 7, 6, 8},
    {C::LeftText, -1, "s", 104, 23, 6, 8},
    {C::LeftText, -1, "Request Delay:", 3, 52, 60, 8},
    {C::Edit, kIdDelay, "", 74, 51, 28, 12},
    {C::LeftText, -1, "s", 104, 55, 6, 8},
    {C::Icon, -1, "Finger", 140, 41, 18, 20},
    {C::Icon, -1, "Finger2", 112, 41, 18, 20},
    {C::LeftText, -1, "Viewer:", 3, 68, 25, 8},
    {C::Edit, kIdViewer, "", 31, 67, 96, 12},
    {C::PushButton, kIdBrowse, "Browse", 128, 67, 32, 12},
    {C::AutoCheckBox, kIdDaemon, "Monstrosity From the Underworld (Daemon)", 4, 82, 155, 12},
    {C::AutoCheckBox, kIdAutoFinger, "Automatic Finger Response", 4, 96, 99, 12},
};

// The size has to enclose the furthest controls: "Browse" ends at 128 + 32 = 160 of 163 across,
// the last check box at 96 + 12 = 108 of 112 down.
constexpr DialogTemplate kConfigure{"DlgConfigure", "Ro'd Uvovez Configuration", 84, 59, 163, 112, "MS Sans Serif", 8,
                                    kConfigureControls};

// Centred name and version between the two icons, OK at the foot.
constexpr ControlTemplate kAboutControls[] = {
    {C::Icon, -1, "Finger", 8, 8, 18, 20},
    {C::Icon, -1, "Finger2", 181, 8, 18, 20},
    {C::CentredText, -1, "Ro'd Uvovez", 32, 12, 143, 10},
    {C::CentredText, -1, "Version 0.98", 32, 30, 143, 10},
    {C::DefPushButton, kIdOk, "OK", 78, 72, 50, 14},
};

// The text lines are centred by their own boxes: 32 + 143 / 2 = 103.5, half of the width of 207. A
// new width means moving them, the right icon and the button.
constexpr DialogTemplate kAbout{"FingerDlg", "About", 0, 0, 207, 95, "MS Sans Serif", 8, kAboutControls};

// Start above, end below, "Go" and "Cancel" at the foot. The boxes' ids are the DNS
// dialog's (102 to 109 the octets, 110 the file, 112 and 113 the lookup).
constexpr ControlTemplate kDnsControls[] = {
    {C::DefPushButton, 1, "Go", 8, 131, 37, 14},
    {C::PushButton, 2, "Cancel", 47, 131, 37, 14},
    {C::GroupBox, 101, "Range", 2, 2, 88, 60},
    {C::Edit, 102, "", 5, 18, 17, 12},
    {C::Edit, 103, "", 27, 18, 17, 12},
    {C::Edit, 104, "", 49, 18, 17, 12},
    {C::Edit, 105, "", 71, 18, 17, 12},
    {C::Edit, 106, "", 5, 43, 17, 12},
    {C::Edit, 107, "", 27, 43, 17, 12},
    {C::Edit, 108, "", 49, 43, 17, 12},
    {C::Edit, 109, "", 71, 43, 17, 12},
    {C::LeftText, -1, ".", 23, 22, 4, 9},
    {C::LeftText, -1, ".", 45, 22, 4, 9},
    {C::LeftText, -1, ".", 67, 22, 4, 9},
    {C::LeftText, -1, ".", 23, 47, 4, 9},
    {C::LeftText, -1, ".", 45, 47, 4, 9},
    {C::LeftText, -1, ".", 67, 47, 4, 9},
    {C::LeftText, -1, "Output", 3, 68, 24, 8},
    {C::Edit, 110, "", 30, 66, 59, 12},
    {C::GroupBox, 111, "Lookup", 2, 81, 88, 46},
    {C::Edit, 112, "", 6, 95, 80, 12},
    {C::Edit, 113, "", 6, 111, 80, 12},
    {C::CentredText, -1, "/\\ Start /\\      \\/ End \\/", 7, 33, 79, 8},
};

// Octet boxes repeat every 22 units (5, 27, 49, 71); each is 17 wide, which leaves a gap of 5 for
// the dot. The end row lies 25 below the start row, and the line with the arrows fits between
// them, from 33 to 41.
constexpr DialogTemplate kDns{"DlgDNS", "DNS Lookup", 90, 26, 92, 149, "MS Sans Serif", 8, kDnsControls};

}  // namespace

// The references stay good for the whole run, since the templates are constants.
const DialogTemplate& ConfigureDialog() { return kConfigure; }
const DialogTemplate& DnsDialog() { return kDns; }
const DialogTemplate& AboutDialog() { return kAbout; }

}  // namespace uvovez::resources
