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
    Item it;
    it.Kind = keys::KindWait;
    it.Delay = delay;
    it.Note = std::move(note);
    return it;
}

Item keyStep(std::string key, kf::Duration delay = {}, std::string note = {}) {
    Item it;
    it.Kind = keys::KindKey;
    it.Key = std::move(key);
    it.Delay = delay;
    it.Note = std::move(note);
    return it;
}

Item typeStep(std::string text, kf::Duration gap, kf::Duration delay, std::string note) {
    Item it;
    it.Kind = keys::KindType;
    it.Text = std::move(text);
    it.Gap = gap;
    it.Delay = delay;
    it.Note = std::move(note);
    return it;
}

// The steps of textItems, appended to plan in place: a payload of many lines
// is not held twice.
void appendTextItems(std::vector<Item>& plan, std::string_view text, kf::Duration charGap,
                     kf::Duration lineGap, std::string_view note) {
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const size_t lf = text.find('\n', pos);
        const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        std::string line(text.substr(pos, end - pos));
        if (first && lf != std::string_view::npos)
            plan.push_back(typeStep(std::move(line), charGap, {}, std::string(note)));
        else
            plan.push_back(typeStep(std::move(line), charGap, lineGap, {}));
        first = false;
        pos = end;
    }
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
        it.Mark = mark;
        plan.push_back(std::move(it));
    }
    return {};
}

// The steps appendFile makes of a text that ends with a line feed (as every
// prepared one does), as one step: vim adds the last line feed, and an empty
// last line is then nothing to type.
Item payloadRun(const payload::File& f, const job::Delays& d) {
    Item it;
    it.Kind = keys::KindPayload;
    it.Text = f.Head;
    it.Gap = d.CharGap;
    it.Note = fmt::format("payload of {}", f.Name);
    it.Chars = f.Bytes - 1;
    it.Lines = f.Lines - (f.EndsInEmptyLine ? 1 : 0);
    it.LineGap = d.LineGap;
    it.Charset = f.Charset;
    return it;
}

// Leaves insert mode and saves the file.
Status appendSave(std::vector<Item>& plan, const job::Delays& d) {
    plan.push_back(keyStep("esc", {}, "leave insert mode"));
    if (auto st =
            appendCommand(plan, ":wq", d.CmdGap, "write the file and quit vim", keys::MarkVimSaved);
        !st)
        return st;
    plan.push_back(keyStep("enter", d.AfterCommand));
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
    plan.push_back(keyStep("enter", d.AfterCommand, "and start it"));
    plan.push_back(waitStep(d.VimStart, "let vim come up"));
    // A file of that name may exist already: its lines would stay below the
    // payload, and its line ends or byte order mark would be written again.
    if (auto st = appendCommand(plan, kClearCommand, d.CmdGap, "drop what the file held before");
        !st)
        return st;
    plan.push_back(keyStep("enter", d.AfterCommand));
    if (req.VimPaste) {
        if (auto st =
                appendCommand(plan, ":set paste", d.CmdGap, "no re-indenting, no tab expansion");
            !st)
            return st;
        plan.push_back(keyStep("enter", d.AfterCommand));
    }
    plan.push_back(keyStep("esc", {}, "leave any insert mode vim was left in"));
    plan.push_back(typeStep("i", d.CmdGap, {}, "insert mode"));
    const size_t first = plan.size();
    // A text that is not held (and longer than its first bytes) stands as
    // one step that counts what its lines would.
    const bool known = f.Held || f.Bytes == int64_t(f.Head.size());
    if (!known) {
        plan.push_back(payloadRun(f, d));
        return appendSave(plan, d);
    }
    const std::string_view text = f.Held ? std::string_view(f.Text) : std::string_view(f.Head);
    appendTextItems(plan, text, d.CharGap, d.LineGap, fmt::format("payload of {}", f.Name));
    // vim ends the file with a line feed when it writes it; typing the last one
    // too would leave an extra empty line in the file.
    if (plan.size() > first && plan.back().Text.ends_with('\n')) plan.back().Text.pop_back();
    if (text == "\n") {
        // vim saves a buffer that nothing was typed into as no bytes at all;
        // a file of one empty line needs the buffer touched.
        plan.back().Text = "x";
        plan.push_back(keyStep("backspace", {}, "an empty line, not an empty file"));
    } else if (plan.size() > first && plan.back().Text.empty()) {
        plan.pop_back();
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
    Item click;
    click.Kind = keys::KindClick;
    click.X = req.X;
    click.Y = req.Y;
    click.Note = "the remote terminal";
    plan.push_back(std::move(click));
    plan.push_back(waitStep(d.AfterClick, "give the click time to arrive"));
    if (req.SendCtrlC)
        for (Item& it : InterruptSteps({}, d.AfterCommand)) plan.push_back(std::move(it));
    return plan;
}

std::vector<Item> InterruptSteps(kf::Duration before, kf::Duration after, std::string note) {
    Item chord;
    chord.Kind = keys::KindChord;
    chord.Key = "ctrl+c";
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
    if (!plan.empty()) plan.push_back(keyStep("enter", d.AfterCommand));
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
    return std::vector<Item>{typeStep(std::string(command), gap, {}, std::string(note))};
}

std::vector<Item> textItems(std::string_view text, kf::Duration charGap, kf::Duration lineGap,
                            std::string_view note) {
    std::vector<Item> steps;
    appendTextItems(steps, text, charGap, lineGap, note);
    return steps;
}

Status ItemsValid(const std::vector<Item>& plan) {
    for (const Item& it : plan) {
        if (it.Kind == keys::KindType || it.Kind == keys::KindPayload) {
            for (const char c : it.Kind == keys::KindType ? it.Text : it.Charset)
                if (auto k = keys::Char(c); !k) return fail(k.error());
        } else if (it.Kind == keys::KindKey || it.Kind == keys::KindChord) {
            for (const std::string& part : split(it.Key, '+'))
                if (auto k = keys::Lookup(part); !k) return fail(k.error());
        }
    }
    return {};
}

}  // namespace kf::job
