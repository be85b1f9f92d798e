#include "rehearse/terminal.h"

namespace kf::rehearse {

std::optional<char> charForKey(uint16_t vk, bool shifted) {
    static constexpr std::string_view kDigitsShifted = ")!@#$%^&*(";
    switch (vk) {
        case 8:
            return '\b';
        case 9:
            return '\t';
        case 13:
            return '\n';
        case 27:
            return '\x1b';
        case 32:
            return ' ';
        case 186:
            return shifted ? ':' : ';';
        case 187:
            return shifted ? '+' : '=';
        case 188:
            return shifted ? '<' : ',';
        case 189:
            return shifted ? '_' : '-';
        case 190:
            return shifted ? '>' : '.';
        case 191:
            return shifted ? '?' : '/';
        case 192:
            return shifted ? '~' : '`';
        case 219:
            return shifted ? '{' : '[';
        case 220:
            return shifted ? '|' : '\\';
        case 221:
            return shifted ? '}' : ']';
        case 222:
            return shifted ? '"' : '\'';
        default:
            break;
    }
    if (vk >= '0' && vk <= '9') return shifted ? kDigitsShifted[vk - '0'] : char(vk);
    if (vk >= 'A' && vk <= 'Z') return shifted ? char(vk) : char(vk - 'A' + 'a');
    return std::nullopt;
}

}  // namespace kf::rehearse
