// How Windows read a name: the rules of paths.h
// for this platform, on the include path only when it is the one built for.
#pragma once

#include "paths.h"

namespace vek::paths {
inline constexpr rules native_rules = windows_rules;
}  // namespace vek::paths
