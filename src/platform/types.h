// Basic value types shared by the window layer and everything built on it: window
// handles, message parameters and rectangles, in the shapes the engine's callers expect.
#pragma once

#include <cstdint>

namespace uvovez::platform {

// A window handle. Handles are never reused, so a stale handle can never reach a window
// created later; 0 is no window.
using HWND = std::uint32_t;
using UINT = std::uint32_t;
// Wide enough to carry a pointer, which message 0x434 does.
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr HWND kNoWindow = 0;

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_COMMAND = 0x0111;

constexpr std::uint16_t LOWORD(LPARAM value) { return static_cast<std::uint16_t>(value & 0xFFFF); }
constexpr std::uint16_t HIWORD(LPARAM value) { return static_cast<std::uint16_t>((value >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(std::uint16_t low, std::uint16_t high) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(high) << 16) | low);
}

// Edges in pixels; right and bottom are the outer edges, as a window rectangle gives them.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace uvovez::platform
