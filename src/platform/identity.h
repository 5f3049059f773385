#pragma once
// The application's fixed identity.
#include <string_view>

namespace kw {

inline constexpr std::string_view kProductName = "kettleway";
inline constexpr std::string_view kAppIdentifier = "com.talmo.kettleway";
inline constexpr std::string_view kWindowTitle = "Kettleway";
inline constexpr int kWindowWidth = 800;
inline constexpr int kWindowHeight = 600;
// Below this the page's views scroll sideways and the title bar's controls overlap.
inline constexpr int kWindowMinWidth = 800;
inline constexpr int kWindowMinHeight = 600;

}  // namespace kw
