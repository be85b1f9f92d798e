// Text typed as it is, without vim: the console gets exactly the keys of the
// text, each line end one Enter.
#include <fmt/format.h>

#include "job/job.h"

namespace kf::job {

Expected<std::string> RawText(std::string_view bytes) {
    // A byte-order mark says how the file is encoded; it is no character to type.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto [r, n] = decodeRune(bytes, i);
        if (r < 0)
            return failf("the text is not UTF-8: byte 0x{:02x} at offset {}",
                         static_cast<unsigned char>(bytes[i]), i);
        // CRLF and a lone CR are one line end, as LF is: one Enter each.
        if (r == '\r') {
            text += '\n';
            i += bytes.substr(i + 1).starts_with('\n') ? 2 : 1;
            continue;
        }
        text.append(bytes.substr(i, n));
        i += n;
    }
    if (text.empty()) return failf("there is nothing to type");
    return text;
}

Expected<std::vector<keys::Item>> BuildRaw(std::string_view text, const RawRequest& req) {
    if (text.empty()) return failf("there is nothing to type");
    Delays bounds = DefaultDelays();
    bounds.CharGap = req.CharGap;
    if (auto st = bounds.Validate(); !st) return fail(st.error());
    auto lines = textItems(text, req.CharGap, req.LineGap, "the text");
    if (!lines) return fail(lines.error());
    std::vector<keys::Item> plan;
    plan.push_back(keys::WaitStep(req.Ready));
    plan.back().Note = "countdown";
    plan.push_back(keys::FocusStep());
    plan.back().Note = "bring the window to the front";
    plan.push_back(keys::WaitStep(DefaultDelays().AfterClick));
    plan.back().Note = "give the window time to take the focus";
    plan.insert(plan.end(), std::make_move_iterator(lines->begin()),
                std::make_move_iterator(lines->end()));
    return plan;
}

}  // namespace kf::job
