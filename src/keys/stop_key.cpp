/*
 * Resolves a stop key's name through Lookup and accepts it only if its code lies in the
 * function-key range.
 */
#include "keys/stop_key.h"

namespace kf::keys {

bool IsFunctionKey(uint16_t vk) {
    return vk >= 0x70 && vk <= 0x87;
}

Expected<Key> StopKey(std::string_view name) {
    // This comes before Lookup, which matches names exactly and would call "ESC" unknown.
    if (equalFold(name, "esc"))
        return failf(
            "Esc cannot be the stop key: the plan sends it itself to leave vim's insert mode");
    auto key = Lookup(name);
    if (!key) return fail(key.error());
    if (!IsFunctionKey(key->VK))
        return failf(
            "{} cannot be the stop key: the plan types it itself; use a function key "
            "(f1 to f12)",
            quote(name));
    return *key;
}

}  // namespace kf::keys
