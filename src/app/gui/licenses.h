#pragma once
// The texts of the licence window: Tarnwick's own licence (the same text as
// the LICENSE file at the top of the source tree), the notices of the
// libraries it links, and the notice of Qt, which draws this window.
#include <string>
#include <string_view>

namespace tarnwick {

extern const std::string_view tarnwick_license;
extern const std::string_view libraries_license;

// Qt's notice names the Qt version the program runs with.
std::string qt_license();

}  // namespace tarnwick
