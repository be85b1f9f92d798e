/*
 * Turns characters and key names into keys, builds the checked steps of a plan and measures how
 * long the plan takes. Two constant tables are behind the lookups, one indexed by character and
 * one searched by name, and nothing here changes shared state, so calls may come in any order.
 * Step functions that take text or names return an error instead of an Item when a key or
 * character is refused. The measuring functions then read finished Items: Timeline builds on
 * TypingTime, while Estimate works out the same sums with a least time per character.
 */
#include "keys/keys.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace kf::keys {
namespace {

// One key of the US layout: the characters it gives without and with Shift
// (0 for none).
struct Row {
    uint16_t vk;
    uint16_t scan;
    char plain;
    char shifted;
};

// Each virtual-key code has one row, so CharOf can stop at the first match. Together the rows give
// every character from 0x20 to 0x7E once.
constexpr Row kUsRows[] = {
    {0x31, 0x02, '1', '!'},  {0x32, 0x03, '2', '@'},  {0x33, 0x04, '3', '#'},
    {0x34, 0x05, '4', '$'},  {0x35, 0x06, '5', '%'},  {0x36, 0x07, '6', '^'},
    {0x37, 0x08, '7', '&'},  {0x38, 0x09, '8', '*'},  {0x39, 0x0A, '9', '('},
    {0x30, 0x0B, '0', ')'},  {0xBD, 0x0C, '-', '_'},  {0xBB, 0x0D, '=', '+'},
    {0xC0, 0x29, '`', '~'},  {0x51, 0x10, 'q', 'Q'},  {0x57, 0x11, 'w', 'W'},
    {0x45, 0x12, 'e', 'E'},  {0x52, 0x13, 'r', 'R'},  {0x54, 0x14, 't', 'T'},
    {0x59, 0x15, 'y', 'Y'},  {0x55, 0x16, 'u', 'U'},  {0x49, 0x17, 'i', 'I'},
    {0x4F, 0x18, 'o', 'O'},  {0x50, 0x19, 'p', 'P'},  {0xDB, 0x1A, '[', '{'},
    {0xDD, 0x1B, ']', '}'},  {0xDC, 0x2B, '\\', '|'}, {0x41, 0x1E, 'a', 'A'},
    {0x53, 0x1F, 's', 'S'},  {0x44, 0x20, 'd', 'D'},  {0x46, 0x21, 'f', 'F'},
    {0x47, 0x22, 'g', 'G'},  {0x48, 0x23, 'h', 'H'},  {0x4A, 0x24, 'j', 'J'},
    {0x4B, 0x25, 'k', 'K'},  {0x4C, 0x26, 'l', 'L'},  {0xBA, 0x27, ';', ':'},
    {0xDE, 0x28, '\'', '"'}, {0x5A, 0x2C, 'z', 'Z'},  {0x58, 0x2D, 'x', 'X'},
    {0x43, 0x2E, 'c', 'C'},  {0x56, 0x2F, 'v', 'V'},  {0x42, 0x30, 'b', 'B'},
    {0x4E, 0x31, 'n', 'N'},  {0x4D, 0x32, 'm', 'M'},  {0xBC, 0x33, ',', '<'},
    {0xBE, 0x34, '.', '>'},  {0xBF, 0x35, '/', '?'},  {0x20, 0x39, ' ', 0},
};

struct NamedKey {
    std::string_view name;
    Key key;
};

// The assertion below picks entries by index, so a key inserted before "shift" breaks the build
// until those indices follow. NameOf compares codes only and reports the first entry that matches.
constexpr std::array<NamedKey, 21> kNamed = {{
    {"enter", {0x0D, 0x1C}},     {"esc", {0x1B, 0x01}},   {"tab", {0x09, 0x0F}},
    {"backspace", {0x08, 0x0E}}, {"space", {0x20, 0x39}}, {"capslock", {0x14, 0x3A}},
    {"f1", {0x70, 0x3B}},        {"f2", {0x71, 0x3C}},    {"f3", {0x72, 0x3D}},
    {"f4", {0x73, 0x3E}},        {"f5", {0x74, 0x3F}},    {"f6", {0x75, 0x40}},
    {"f7", {0x76, 0x41}},        {"f8", {0x77, 0x42}},    {"f9", {0x78, 0x43}},
    {"f10", {0x79, 0x44}},       {"f11", {0x7A, 0x57}},   {"f12", {0x7B, 0x58}},
    {"shift", {0x10, 0x2A}},     {"ctrl", {0x11, 0x1D}},  {"alt", {0x12, 0x38}},
}};

// The constants of keys.h are keys of the table.
static_assert(kNamed[0].key == Enter && kNamed[1].key == Esc && kNamed[3].key == Backspace &&
              kNamed[18].key == Shift);

// The character map, indexed by byte; made at compile time, so it is ready
// before any code runs and read-only afterwards.
struct UsMap {
    std::array<Key, 128> keys{};
    std::array<bool, 128> present{};
    constexpr UsMap() {
        for (const Row& r : kUsRows) {
            keys[size_t(r.plain)] = Key{r.vk, r.scan, false, false};
            present[size_t(r.plain)] = true;
            // The space row has 0 here. Without the skip it would mark byte 0 as present, and Char
            // would answer a NUL with Shift and space.
            if (r.shifted == 0) continue;
            keys[size_t(r.shifted)] = Key{r.vk, r.scan, true, false};
            present[size_t(r.shifted)] = true;
        }
    }
};

constexpr UsMap kUs;

const Key* findNamed(std::string_view name) {
    for (const NamedKey& n : kNamed)
        if (n.name == name) return &n.key;
    return nullptr;
}

}  // namespace

double seconds(kf::Duration d) {
    const int64_t ns = d.count();
    return double(ns / 1000000000) + double(ns % 1000000000) / 1e9;
}

Expected<Key> Char(char c) {
    // A plain char may be signed: a byte such as 0xE4 would then be negative, pass the test
    // against 128 and index before the tables.
    const auto b = static_cast<unsigned char>(c);
    // Tab and line feed have no row in the US table, so they are taken by name first. The
    // dereferences rely on "tab" and "enter" staying in kNamed.
    if (b == '\t') return *findNamed("tab");
    if (b == '\n') return *findNamed("enter");
    if (b == '\r') return failf("carriage return is not typeable; normalise line endings first");
    if (b < 128 && kUs.present[b]) return kUs.keys[b];
    // The table answers 0x20 to 0x7E, which leaves 0x7F for this message; other control bytes and
    // those from 0x80 up get the next one.
    if (b >= 0x20 && b <= 0x7F)
        return failf("character {} is not on a US keyboard", quote(std::string_view(&c, 1)));
    return failf(
        "byte {:#04x} cannot be typed on a US keyboard (transport it base64 encoded instead)", b);
}

std::optional<char> CharOf(uint16_t vk, bool shifted) {
    // These four keys are not in the US rows, and they give the same character with or without
    // Shift.
    switch (vk) {
        case 0x08:
            return '\b';
        case 0x09:
            return '\t';
        case 0x0D:
            return '\n';
        case 0x1B:
            return '\x1b';
        default:
            break;
    }
    for (const Row& r : kUsRows) {
        if (r.vk != vk) continue;
        // A key without a shifted character keeps its plain one, so Shift and space still give a
        // space.
        if (!shifted || r.shifted == 0) return r.plain;
        return r.shifted;
    }
    return std::nullopt;
}

Expected<Key> Named(std::string_view name) {
    if (const Key* k = findNamed(name)) return *k;
    return failf("unknown key name {}", quote(name));
}

Expected<Key> Lookup(std::string_view name) {
    if (const Key* k = findNamed(name)) return *k;
    // Names go first, so "f1" is the function key and "f" the letter. An upper-case letter brings
    // Shift with it: "C" is the C key with Shift set, in a chord too. Char's own reason is dropped
    // for the general message below.
    if (name.size() == 1)
        if (auto k = Char(name[0])) return *k;
    return failf("unknown key name {}", quote(name));
}

int64_t Characters(std::string_view text) {
    int64_t n = 0;
    // The step is the byte length of the decoded character, so a two-byte "é" counts once.
    for (size_t i = 0; i < text.size(); i += decodeRune(text, i).second) ++n;
    return n;
}

// Shift is not counted for typed text: "A" is one keystroke. A chord counts each key it names, so
// "ctrl+c" is two; waits, clicks and focus steps count none.
int64_t Item::Keystrokes() const {
    if (const auto* t = As<step::Type>()) return Characters(t->Text);
    if (const auto* p = As<step::Payload>()) return p->Chars;
    if (Is<step::Press>()) return 1;
    if (const auto* c = As<step::Chord>()) return int64_t(c->Keys.size());
    return 0;
}

std::string NameOf(const Key& key) {
    // The named table knows no Shift state, so a shifted key skips it. Shift with enter then gives
    // a line feed, which is refused as a name below, and ends as "vk0x0d".
    if (!key.Shift)
        for (const NamedKey& n : kNamed)
            if (n.key.VK == key.VK) return std::string(n.name);
    if (const auto c = CharOf(key.VK, key.Shift); c && *c > ' ' && *c < 0x7F)
        return std::string(1, *c);
    return fmt::format("vk{:#04x}", key.VK);
}

Expected<Item> TypeStep(std::string text, kf::Duration gap) {
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\r') return fail(Char('\r').error());
        // In UTF-8 a byte below 0x80 is a whole character, so only longer sequences need decoding.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto [r, n] = decodeRune(text, i);
        if (r < 0) return failf("the text to type is not valid UTF-8");
        i += n;
    }
    return Item(step::Type{std::move(text), gap});
}

Item PressStep(const Key& key) {
    return Item(step::Press{key});
}

Expected<Item> PressStep(std::string_view name) {
    auto key = Lookup(name);
    if (!key) return fail(key.error());
    return PressStep(*key);
}

Expected<Item> ChordStep(std::string_view names) {
    step::Chord chord;
    // The order of the names is kept because the last key is the one pressed while the others are
    // held. As "+" separates the names, it cannot be one of them.
    for (const std::string& part : split(names, '+')) {
        auto key = Lookup(trimSpace(part));
        if (!key) return fail(key.error());
        chord.Keys.push_back(*key);
    }
    return Item(std::move(chord));
}

Item WaitStep(kf::Duration delay) {
    // The time goes into Delay, not into the action, so Timeline and Estimate count a wait like
    // the delay of any other step.
    Item it{step::Wait{}};
    it.Delay = delay;
    return it;
}

Item ClickStep(int x, int y) {
    return Item(step::Click{x, y});
}

Item FocusStep() {
    return Item(step::Focus{});
}

Expected<Item> PayloadStep(step::Payload counted) {
    // Charset stands for text that is not held, so checking it covers the file. The check goes
    // byte by byte against the US map, which refuses characters beyond ASCII that TypeStep would
    // accept.
    for (const char c : counted.Charset)
        if (auto k = Char(c); !k) return fail(k.error());
    return Item(std::move(counted));
}

int64_t Keystrokes(const std::vector<Item>& plan) {
    int64_t n = 0;
    for (const Item& it : plan) n += it.Keystrokes();
    return n;
}

kf::Duration TypingTime(const Item& item) {
    // Lines are separated by one gap fewer than their number: 100 characters at 2 ms in 3 lines
    // with a 10 ms line gap take 200 + 20 = 220 ms. The max keeps an empty payload from
    // subtracting a gap.
    if (const auto* p = item.As<step::Payload>())
        return p->Gap * p->Chars + p->LineGap * std::max<int64_t>(0, p->Lines - 1);
    if (const auto* t = item.As<step::Type>()) return t->Gap * Characters(t->Text);
    return kf::Duration{0};
}

kf::Duration Timeline(const std::vector<Item>& plan) {
    kf::Duration total{0};
    for (const Item& it : plan) total += TypingTime(it) + it.Delay;
    return total;
}

kf::Duration Estimate(const std::vector<Item>& plan) {
    kf::Duration total{0};
    for (const Item& it : plan) {
        total += it.Delay;
        if (const auto* p = it.As<step::Payload>()) {
            // The least time replaces only the gap per character; line gaps and delays stay as
            // planned. With no gap, 500 characters take 1 s, while a gap of 5 ms is kept.
            total += std::max(p->Gap, kChainKeyTime) * p->Chars +
                     p->LineGap * std::max<int64_t>(0, p->Lines - 1);
        } else if (const auto* t = it.As<step::Type>()) {
            total += std::max(t->Gap, kChainKeyTime) * Characters(t->Text);
        }
    }
    return total;
}

std::string DurationShort(kf::Duration d) {
    using namespace std::chrono;
    if (d < 1s) return fmt::format("{}ms", d.count() / 1000000);
    if (d < 1min) return fmt::format("{:.1f}s", seconds(d));
    // Fractions of a second are cut, not rounded: 125.9 s gives "2m05s".
    const int64_t secs = d.count() / 1000000000;
    return fmt::format("{}m{:02}s", secs / 60, secs % 60);
}

std::string DurationWords(kf::Duration d) {
    using namespace std::chrono;
    if (d < 1h) return DurationShort(d);
    const int64_t minutes = duration_cast<std::chrono::minutes>(d).count();
    const auto unit = [](int64_t n, std::string_view word) {
        return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
    };
    // 185 minutes give 185 / 60 = 3 and 185 % 60 = 5, so "3 hours 5 minutes". From a full day on,
    // the minutes are dropped.
    if (minutes < 24 * 60) return unit(minutes / 60, "hour") + " " + unit(minutes % 60, "minute");
    return unit(minutes / (24 * 60), "day") + " " + unit(minutes / 60 % 24, "hour");
}

std::vector<Item> AbortCleanup() {
    using namespace std::chrono_literals;
    std::vector<Item> steps;
    // Esc must come first: in insert mode ":q!" would go into the text instead of being a command.
    steps.push_back(PressStep(Esc));
    steps.back().Delay = 150ms;
    steps.back().Note = "abort: leave insert mode";
    // A mark takes effect after its own step, so this one applies once Esc is sent, before the
    // command is typed.
    steps.back().Mark = MarkVimQuit;
    // The dereference relies on this text being ASCII without a carriage return, which TypeStep
    // does not refuse.
    steps.push_back(*TypeStep(":q!", kf::Duration{0}));
    steps.back().Note = "abort: discard the file";
    steps.push_back(PressStep(Enter));
    steps.back().Delay = 150ms;
    steps.back().Note = "abort: back to the shell";
    return steps;
}

}  // namespace kf::keys
