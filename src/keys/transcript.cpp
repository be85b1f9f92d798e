#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "keys/keys.h"

namespace kf::keys {
namespace {

constexpr size_t kPreviewBytes = 64;

// The length of quote(s) for ASCII text; an upper bound for other bytes.
size_t quotedSize(std::string_view s) {
    size_t n = 2;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\n' || c == '\t' || c == '\r' || (c >= 7 && c <= 13))
            n += 2;
        else if (c < 0x20 || c >= 0x7F)
            n += 4;
        else
            n += 1;
    }
    return n;
}

// About the length of a step's line (never much below it), so a long
// transcript is allocated once.
size_t lineEstimate(const Item& it, bool full, size_t timeWidth) {
    const size_t n = timeWidth + 1 + (it.Note.empty() ? 0 : 5 + it.Note.size());
    if (const auto* t = it.As<step::Type>()) {
        if (full) return n + 15 + quotedSize(t->Text);
        const size_t head = std::min(t->Text.size(), kPreviewBytes);
        const std::string total = std::to_string(t->Text.size() + 19);
        return n + 15 + quotedSize(std::string_view(t->Text).substr(0, head)) + 25 + total.size();
    }
    if (it.Is<step::Press>()) return n + 11 + 10;
    if (const auto* c = it.As<step::Chord>()) return n + 11 + 10 * c->Keys.size();
    if (it.Is<step::Payload>()) return n + 15 + 4 * kPreviewBytes + 60;
    if (it.Is<step::Focus>()) return 0;
    return n + 11 + 50;
}

// "ctrl+c": the names of a chord's keys.
std::string chordNames(const step::Chord& c) {
    std::string out;
    for (const Key& k : c.Keys) out += (out.empty() ? "" : "+") + NameOf(k);
    return out;
}

}  // namespace

std::string noteSuffix(std::string_view note) {
    if (note.empty()) return {};
    return fmt::format("   # {}", note);
}

std::string TextPreview(std::string_view text, bool full) {
    if (full) return std::string(text);
    std::string out(text);
    if (const size_t lf = text.find('\n'); lf != std::string_view::npos) {
        out.resize(lf + 1);
        if (lf + 1 < text.size()) out += "(more lines follow)";
    }
    if (out.size() > kPreviewBytes) {
        const size_t total = out.size();
        out.resize(kPreviewBytes);
        out += fmt::format("... ({} characters in total)", total);
    }
    return out;
}

namespace {

// The payload lines of a file: its first line carries the note "payload of
// NAME", the lines after it carry none.
size_t payloadRunEnd(const std::vector<Item>& plan, size_t i) {
    if (!plan[i].Is<step::Type>() || !plan[i].Note.starts_with("payload of ")) return i + 1;
    size_t end = i + 1;
    while (end < plan.size() && plan[end].Is<step::Type>() && plan[end].Note.empty()) ++end;
    return end;
}

}  // namespace

namespace {

// The line a payload item's type steps would print, folded or not; returns
// its typing time.
kf::Duration payloadLine(std::string& text, const Item& it, double t, const std::string& suffix) {
    auto out = std::back_inserter(text);
    const kf::Duration typing = TypingTime(it);
    const step::Payload& p = *it.As<step::Payload>();
    if (p.Lines > 1) {
        fmt::format_to(out, "[{:6.1f}s] type {:<4} : {} lines, {} characters{}\n", t,
                       DurationShort(typing), p.Lines, p.Chars, suffix);
        return typing;
    }
    std::string preview = p.Head.substr(0, kPreviewBytes);
    if (p.Chars > int64_t(kPreviewBytes))
        preview += fmt::format("... ({} characters in total)", p.Chars);
    fmt::format_to(out, "[{:6.1f}s] type {:<4} : {}{}\n", t, DurationShort(typing), quote(preview),
                   suffix);
    return typing;
}

// The type steps of a payload of several lines, plan[from, end), as one
// line: their size and typing time, not their text (a large file would list
// it all). Returns their typing time.
kf::Duration foldedLine(std::string& text, const std::vector<Item>& plan, size_t from, size_t end,
                        double t, const std::string& suffix) {
    kf::Duration typing = TypingTime(plan[from]);
    int64_t chars = int64_t(plan[from].As<step::Type>()->Text.size());
    for (size_t j = from + 1; j < end; ++j) {
        typing += plan[j].Delay + TypingTime(plan[j]);
        chars += int64_t(plan[j].As<step::Type>()->Text.size());
    }
    fmt::format_to(std::back_inserter(text), "[{:6.1f}s] type {:<4} : {} lines, {} characters{}\n",
                   t, DurationShort(typing), end - from, chars, suffix);
    return typing;
}

// One step's line; returns the time its typing takes beyond its delay.
kf::Duration stepLine(std::string& text, const Item& it, double t, bool full,
                      const std::string& suffix) {
    auto out = std::back_inserter(text);
    if (const auto* ty = it.As<step::Type>()) {
        fmt::format_to(out, "[{:6.1f}s] type {:<4} : {}{}\n", t, DurationShort(TypingTime(it)),
                       quote(TextPreview(ty->Text, full)), suffix);
        return TypingTime(it);
    }
    if (const auto* p = it.As<step::Press>())
        fmt::format_to(out, "[{:6.1f}s] key      : {}{}\n", t, NameOf(p->Pressed), suffix);
    else if (const auto* c = it.As<step::Chord>())
        fmt::format_to(out, "[{:6.1f}s] chord    : {}{}\n", t, chordNames(*c), suffix);
    else if (it.Is<step::Wait>())
        fmt::format_to(out, "[{:6.1f}s] wait     : {}{}\n", t, DurationShort(it.Delay), suffix);
    else if (const auto* k = it.As<step::Click>())
        fmt::format_to(out, "[{:6.1f}s] mouse    : move to {},{} and left click{}\n", t, k->X, k->Y,
                       suffix);
    return kf::Duration{0};
}

}  // namespace

std::string Transcript(const std::vector<Item>& plan, bool full) {
    // The time column widens beyond "[%6.1fs]" for plans of many hours.
    const size_t timeWidth =
        3 + std::max<size_t>(6, fmt::formatted_size("{:.1f}", seconds(Timeline(plan))));
    size_t estimate = 0;
    for (const Item& it : plan) {
        if (!full && it.Is<step::Type>() && it.Note.empty()) continue;  // folded into one line
        estimate += lineEstimate(it, full, timeWidth);
    }
    std::string text;
    text.reserve(estimate);
    kf::Duration total{0};
    for (size_t i = 0; i < plan.size(); ++i) {
        const Item& it = plan[i];
        total += it.Delay;
        const double t = seconds(total);
        const std::string suffix = noteSuffix(it.Note);
        if (it.Is<step::Payload>()) {
            total += payloadLine(text, it, t, suffix);
        } else if (const size_t end = payloadRunEnd(plan, i); !full && end > i + 1) {
            total += foldedLine(text, plan, i, end, t, suffix);
            i = end - 1;
        } else {
            total += stepLine(text, it, t, full, suffix);
        }
    }
    return text;
}

}  // namespace kf::keys
