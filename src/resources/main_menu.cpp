/*
 * Holds the menu bar and the accelerator keys as two constant tables and hands them out as spans,
 * which stay valid for the whole run.
 */
#include "resources/main_menu.h"

namespace uvovez::resources {

namespace {

using K = MenuEntryKind;

// Order is the structure here: the second Popup ends the first one's items, and the first
// BarCommand ends the second's. The ^ hints are only caption text, so a changed key must be
// changed in kAccelerators as well.
constexpr MenuEntry kMainMenu[] = {
    {K::Popup, 0, "&Main", false},
    {K::Item, kCmSaveToFile, "&Save to File   \b^S", false},
    {K::Item, kCmConfigure, "&Configure", false},
    {K::Item, kCmVerbose, "&Verbose\b^W", false},
    {K::Item, kCmVerbiage, "Verbiage", true},
    {K::Separator, 0, "", false},
    {K::Item, kCmExit, "E&xit\b^X", false},
    {K::Separator, 0, "", false},
    {K::Item, kCmWatch, "&Watch...", false},
    {K::Item, kCmResponseFiles, "&Response Files...", false},
    {K::Popup, 0, "&Batch", false},
    {K::Item, kCmBatch, "&Batch\b^B", false},
    {K::Item, kCmViewResults, "&View Results   \b^V", false},
    {K::Item, kCmExternal, "&External\b^E", false},
    {K::Separator, 0, "", false},
    {K::Item, kCmDnsLookup, "DNS Lookup", false},
    {K::BarCommand, kCmCancel, "&Cancel", true},
    {K::BarCommand, kCmAbout, "&About", false},
};

// The kind decides how key is read: 0x78 is F9 as a virtual key but would be 'x' as a character.
// Control characters are the letter's place in the alphabet, so W, the 23rd, is 0x17.
constexpr Accelerator kAccelerators[] = {
    {0x13, AcceleratorKind::Character, kCmSaveToFile, false},
    {0x02, AcceleratorKind::Character, kCmBatch, false},
    {0x16, AcceleratorKind::Character, kCmViewResults, false},
    {0x05, AcceleratorKind::Character, kCmExternal, false},
    {VK_RETURN, AcceleratorKind::VirtualKey, kCmGo, false},
    {VK_F9, AcceleratorKind::VirtualKey, kCmGo, true},
    {0x18, AcceleratorKind::Character, kCmExit, true},
    {0x17, AcceleratorKind::Character, kCmVerbose, false},
};

}  // namespace

std::span<const MenuEntry> MainMenu() { return kMainMenu; }

std::span<const Accelerator> MainAccelerators() { return kAccelerators; }

}  // namespace uvovez::resources
