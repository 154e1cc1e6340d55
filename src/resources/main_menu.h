// The main window's menu bar and accelerator table, as data the front end builds from.
#pragma once

#include <span>

namespace uvovez::resources {

// Command numbers of the main window.
enum Command : int {
  kCmExit = 2,
  kCmSaveToFile = 101,
  kCmConfigure = 102,
  kCmGoButton = 103,
  kCmGo = 108,
  kCmBatch = 201,
  kCmCancel = 202,
  kCmAbout = 203,
  kCmViewResults = 204,
  kCmExternal = 205,
  kCmDnsLookup = 206,
  kCmVerbose = 513,
  kCmVerbiage = 514,
  kCmWatch = 520,
  kCmResponseFiles = 521,
};

enum class MenuEntryKind {
  Popup,       // opens a popup; the items up to the next Popup or BarCommand belong to it
  Item,        // an item of the popup above
  Separator,   // a line in the popup above
  BarCommand,  // a command right on the menu bar
};

struct MenuEntry {
  MenuEntryKind kind;
  int id;               // 0 for popups and separators
  const char* caption;  // '&' marks the mnemonic; '\b' right-aligns the key hint after it
  bool grayedAtStart;
};

std::span<const MenuEntry> MainMenu();

// Character 8 in a caption: what follows is the key hint, shown right-aligned.
constexpr char kHintSeparator = '\b';

enum class AcceleratorKind { Character, VirtualKey };
constexpr int VK_RETURN = 0x0D;
constexpr int VK_F9 = 0x78;

struct Accelerator {
  int key;  // a control character (0x13 is Ctrl+S) or a virtual-key code
  AcceleratorKind kind;
  int command;
  bool noMenuHighlight;
};

std::span<const Accelerator> MainAccelerators();

}  // namespace uvovez::resources
