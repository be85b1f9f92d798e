#pragma once
// Which keys may stop a run or start a job from anywhere on the desktop: one
// rule for every platform's sink and for the desktop program's settings.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "keys/keys.h"

namespace kf::keys {

// F1 to F24: keys that no plan types and that text never contains.
bool IsFunctionKey(uint16_t vk);

// The stop key of that name. Only a function key of the key table (f1 to
// f12) will do: any other key is one a plan may type itself, and typing it
// would stop the run it is part of. Names are the key table's, exact; Esc in
// any letter case is refused with its own reason.
Expected<Key> StopKey(std::string_view name);

}  // namespace kf::keys
