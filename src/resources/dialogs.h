// Dialog templates in dialog units: a front end converts them to pixels through the
// dialog font's metrics (x by a quarter of the average character width, y by an eighth of
// the character height).
#pragma once

#include <span>

namespace uvovez::resources {

enum class ControlKind { DefPushButton, PushButton, LeftText, CentredText, Edit, Icon, AutoCheckBox, GroupBox };

struct ControlTemplate {
  ControlKind kind;
  int id;            // -1 for controls nobody addresses
  const char* text;  // for an icon: its name
  int x, y, width, height;
};

struct DialogTemplate {
  const char* name;
  const char* caption;
  int x, y, width, height;
  const char* fontFace;
  int fontPoints;
  std::span<const ControlTemplate> controls;
};

const DialogTemplate& ConfigureDialog();  // "DlgConfigure"
const DialogTemplate& AboutDialog();      // "FingerDlg"
const DialogTemplate& DnsDialog();        // "DlgDNS"; its ids are in dns/dns_dialog.h

// Control ids of the configuration dialog.
constexpr int kIdTimeout = 101;
constexpr int kIdTotalTimeout = 102;
constexpr int kIdMaxSocks = 103;
constexpr int kIdDelay = 104;
constexpr int kIdViewer = 105;
constexpr int kIdBrowse = 106;
constexpr int kIdDaemon = 107;
constexpr int kIdAutoFinger = 108;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

}  // namespace uvovez::resources
