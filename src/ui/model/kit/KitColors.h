#pragma once
// The kit's colours as plain values (red, green, blue out of 255, opacity out
// of 255), so the rules that pick them are tested without the GUI module; the
// widget layer turns them into QColor (toQColor in ui/widgets/kit/KitPaint.h).

namespace kit {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  int a = 255;
  bool operator==(const Rgb &) const = default;
};

inline constexpr Rgb kAccent{209, 171, 126};
inline constexpr Rgb kPressedAccent{219, 186, 146};
inline constexpr Rgb kDarkText{51, 51, 51};
inline constexpr Rgb kSecondaryText{102, 102, 102};
inline constexpr Rgb kBrownText{39, 28, 12};
inline constexpr Rgb kSideBarBackground{250, 250, 250};
inline constexpr Rgb kSelectedRow{241, 242, 243};
inline constexpr Rgb kHoverRow{246, 247, 248};
inline constexpr Rgb kHeaderBackground{249, 249, 249};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kClear{0, 0, 0, 0};

}  // namespace kit
