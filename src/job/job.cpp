#include "job/job.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace kf::job {
namespace {

using namespace std::chrono_literals;
using keys::Item;

constexpr std::string_view kClearCommand = ":%d|set ff=unix nobomb";

Item waitStep(kf::Duration delay, std::string note = {}) {
    Item it = keys::WaitStep(delay);
    it.Note = std::move(note);
    return it;
}

Item keyStep(const keys::Key& key, kf::Duration delay = {}, std::string note = {}) {
    Item it = keys::PressStep(key);
    it.Delay = delay;
    it.Note = std::move(note);
    return it;
}

// Appends the type steps of text, one per line with its line feed; the
// first line of several carries the note and no delay, the others lineGap.
// With dropLastLf, the text's last line feed is not typed: vim ends the file
// with one when it writes it, and typing it too would leave an extra empty
// line. A payload of many lines is appended in place, not held twice.
Status appendTextItems(std::vector<Item>& plan, std::string_view text, kf::Duration charGap,
                       kf::Duration lineGap, std::string_view note, bool dropLastLf = false) {
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const size_t lf = text.find('\n', pos);
        const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        std::string_view line = text.substr(pos, end - pos);
        if (dropLastLf && end == text.size() && line.ends_with('\n')) line.remove_suffix(1);
        if (line.empty()) break;  // only the last line: nothing left to type
        auto step = keys::TypeStep(std::string(line), charGap);
        if (!step) return fail(step.error());
        if (first && lf != std::string_view::npos)
            step->Note = note;
        else
            step->Delay = lineGap;
        plan.push_back(std::move(*step));
        first = false;
        pos = end;
    }
    return {};
}

// The number of steps Build makes, so the plan is allocated once.
size_t stepCount(const payload::Result& p) {
    size_t n = 3 + 2 + 2 + p.Files.size() * 16;
    for (const payload::File& f : p.Files) n += size_t(f.Held ? f.Lines : 0) + 1;
    return n;
}

// Appends the command step (if any) and gives it the mark.
Status appendCommand(std::vector<Item>& plan, std::string_view command, kf::Duration gap,
                     std::string_view note, std::string_view mark = {}) {
    auto steps = commandLine(command, gap, note);
    if (!steps) return fail(steps.error());
    for (Item& it : *steps) {
        it.Mark = std::string(mark);
        plan.push_back(std::move(it));
    }
    return {};
}

// The steps appendFile makes of a text that ends with a line feed (as every
// prepared one does), as one step: vim adds the last line feed, and an empty
// last line is then nothing to type.
Expected<Item> payloadRun(const payload::File& f, const job::Delays& d, std::string note) {
    auto it = keys::PayloadStep({.Head = f.Head,
                                 .Charset = f.Charset,
                                 .Chars = f.Bytes - 1,
                                 .Lines = f.Lines - (f.EndsInEmptyLine ? 1 : 0),
                                 .Gap = d.CharGap,
                                 .LineGap = d.LineGap});
    if (it) it->Note = std::move(note);
    return it;
}

// Leaves insert mode and saves the file.
Status appendSave(std::vector<Item>& plan, const job::Delays& d) {
    plan.push_back(keyStep(keys::Esc, {}, "leave insert mode"));
    if (auto st =
            appendCommand(plan, ":wq", d.CmdGap, "write the file and quit vim", keys::MarkVimSaved);
        !st)
        return st;
    plan.push_back(keyStep(keys::Enter, d.AfterCommand));
    plan.push_back(waitStep(d.AfterWrite, "let vim write the file"));
    return {};
}

// Opens vim on one file, types its text and saves it.
Status appendFile(std::vector<Item>& plan, const payload::File& f, const Request& req) {
    const job::Delays& d = req.Delays;
    if (auto st = appendCommand(plan, "vim " + payload::shellArg(f.Name), d.CmdGap,
                                fmt::format("open {} in vim", f.Name), keys::MarkVimOpen);
        !st)
        return st;
    plan.push_back(keyStep(keys::Enter, d.AfterCommand, "and start it"));
    plan.push_back(waitStep(d.VimStart, "let vim come up"));
    // A file of that name may exist already: its lines would stay below the
    // payload, and its line ends or byte order mark would be written again.
    if (auto st = appendCommand(plan, kClearCommand, d.CmdGap, "drop what the file held before");
        !st)
        return st;
    plan.push_back(keyStep(keys::Enter, d.AfterCommand));
    if (req.VimPaste) {
        if (auto st =
                appendCommand(plan, ":set paste", d.CmdGap, "no re-indenting, no tab expansion");
            !st)
            return st;
        plan.push_back(keyStep(keys::Enter, d.AfterCommand));
    }
    plan.push_back(keyStep(keys::Esc, {}, "leave any insert mode vim was left in"));
    if (auto st = appendCommand(plan, "i", d.CmdGap, "insert mode"); !st) return st;
    // A text that is not held (and longer than its first bytes) stands as
    // one step that counts what its lines would.
    const bool known = f.Held || f.Bytes == int64_t(f.Head.size());
    const std::string note = fmt::format("payload of {}", f.Name);
    if (!known) {
        auto counted = payloadRun(f, d, note);
        if (!counted) return fail(counted.error());
        plan.push_back(std::move(*counted));
    } else if (const std::string_view text = f.Held ? f.Text : f.Head; text == "\n") {
        // vim saves a buffer that nothing was typed into as no bytes at all;
        // a file of one empty line needs the buffer touched.
        if (auto st = appendCommand(plan, "x", d.CharGap, note); !st) return st;
        plan.push_back(keyStep(keys::Backspace, {}, "an empty line, not an empty file"));
    } else if (auto st = appendTextItems(plan, text, d.CharGap, d.LineGap, note, true); !st) {
        return st;
    }
    return appendSave(plan, d);
}

}  // namespace

Status Delays::Validate(bool watched) const {
    if (CharGap < (watched ? kf::Duration::zero() : kMinCharGap))
        return failf(
            "the delay between characters is {}; anything below 1ms is not reliable over VNC",
            durationText(CharGap));
    if (VimStart < kMinVimStart)
        return failf("the wait for vim to start is {}; give it at least 100ms",
                     durationText(VimStart));
    return {};
}

Delays DefaultDelays() {
    return kDefaultDelays;
}

std::vector<Item> StartSteps(const Request& req) {
    const job::Delays& d = req.Delays;
    std::vector<Item> plan;
    plan.push_back(waitStep(req.Ready, "bring the VNC viewer to the front"));
    Item click = keys::ClickStep(req.X, req.Y);
    click.Note = "the remote terminal";
    plan.push_back(std::move(click));
    plan.push_back(waitStep(d.AfterClick, "give the click time to arrive"));
    if (req.SendCtrlC)
        for (Item& it : InterruptSteps({}, d.AfterCommand)) plan.push_back(std::move(it));
    return plan;
}

std::vector<Item> InterruptSteps(kf::Duration before, kf::Duration after, std::string note) {
    Item chord = keys::ChordStep("ctrl+c").value();
    chord.Delay = before;
    chord.Note = "clear the command line";
    std::vector<Item> steps;
    steps.push_back(std::move(chord));
    steps.push_back(waitStep(after, std::move(note)));
    return steps;
}

Expected<std::vector<Item>> FileSteps(const payload::File& f, const Request& req) {
    std::vector<Item> plan;
    if (auto st = appendFile(plan, f, req); !st) return fail(st.error());
    return plan;
}

Expected<std::vector<Item>> CommandSteps(std::string_view command, const job::Delays& d,
                                         std::string_view note) {
    std::vector<Item> plan;
    if (auto st = appendCommand(plan, command, d.CmdGap, note); !st) return fail(st.error());
    if (!plan.empty()) plan.push_back(keyStep(keys::Enter, d.AfterCommand));
    return plan;
}

std::string FinishCommand(const Request& req) {
    std::string command(trimSpace(req.Command));
    if (command.empty() && req.Payload) command = req.Payload->PostCommand;
    return command;
}

Expected<std::vector<Item>> Build(const Request& req) {
    if (req.Payload == nullptr) return failf("no payload was prepared");
    const payload::Result& p = *req.Payload;
    if (p.Files.empty()) return failf("the payload is empty");
    if (auto st = req.Delays.Validate(req.Watched); !st) return fail(st.error());
    const job::Delays& d = req.Delays;

    std::vector<Item> plan;
    plan.reserve(stepCount(p));
    for (Item& it : StartSteps(req)) plan.push_back(std::move(it));
    auto files = FilesToType(req);
    if (!files) return fail(files.error());
    for (size_t i = 0; i < files->size(); ++i) {
        if (auto st = appendFile(plan, *(*files)[i], req); !st) return fail(st.error());
        if (i + 1 < files->size()) plan.push_back(waitStep(d.AfterCommand));
    }
    auto finish = CommandSteps(FinishCommand(req), d, "restore and check the file");
    if (!finish) return fail(finish.error());
    for (Item& it : *finish) plan.push_back(std::move(it));
    return plan;
}

Expected<std::vector<const payload::File*>> FilesToType(const Request& req) {
    std::vector<const payload::File*> out;
    const payload::Result& p = *req.Payload;
    if (req.Only.empty()) {
        for (const auto& f : p.Files) out.push_back(&f);
        return out;
    }
    if (!p.Sliced)
        return failf("-only types slices again, but this payload is not cut into slices (-slice)");
    std::vector<int64_t> only = req.Only;
    std::ranges::sort(only);
    const auto [first, last] = std::ranges::unique(only);
    only.erase(first, last);
    for (const int64_t n : only) {
        if (n < 1 || n > int64_t(p.Files.size()))
            return failf("-only names slice {}, but the payload has slices 1 to {}", n,
                         p.Files.size());
        out.push_back(&p.Files[size_t(n - 1)]);
    }
    return out;
}

std::string SliceListText(std::vector<int64_t> numbers) {
    std::ranges::sort(numbers);
    const auto [first, last] = std::ranges::unique(numbers);
    numbers.erase(first, last);
    std::vector<std::string> parts;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        parts.push_back(j > i ? fmt::format("{}-{}", numbers[i], numbers[j])
                              : fmt::format("{}", numbers[i]));
        i = j + 1;
    }
    return join(parts, ",");
}

Expected<std::vector<int64_t>> ParseSliceList(std::string_view text) {
    std::vector<int64_t> out;
    const auto number = [](std::string_view s) -> std::optional<int64_t> {
        s = trimSpace(s);
        if (s.empty() || s.size() > 9) return std::nullopt;
        int64_t n = 0;
        for (const char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    for (const auto& part : split(std::string(text), ',')) {
        const size_t dash = part.find('-');
        const auto from = number(std::string_view(part).substr(0, dash));
        const auto to =
            dash == std::string::npos ? from : number(std::string_view(part).substr(dash + 1));
        if (!from || !to || *to < *from || *to - *from > 100000)
            return failf("-only {}: write slice numbers and ranges such as 7,12 or 3-5",
                         quote(text));
        for (int64_t n = *from; n <= *to; ++n) out.push_back(n);
    }
    return out;
}

Expected<std::vector<Item>> commandLine(std::string_view command, kf::Duration gap,
                                        std::string_view note) {
    if (command.empty()) return std::vector<Item>{};
    for (const char c : command)
        if (auto k = keys::Char(c); !k)
            return fail(wrapf(k.error(), "the command {} cannot be typed: {}", quote(command),
                              k.error().message()));
    auto step = keys::TypeStep(std::string(command), gap);
    if (!step) return fail(step.error());
    step->Note = note;
    return std::vector<Item>{std::move(*step)};
}

Expected<std::vector<Item>> textItems(std::string_view text, kf::Duration charGap,
                                      kf::Duration lineGap, std::string_view note) {
    std::vector<Item> steps;
    if (auto st = appendTextItems(steps, text, charGap, lineGap, note); !st)
        return fail(st.error());
    return steps;
}

}  // namespace kf::job
