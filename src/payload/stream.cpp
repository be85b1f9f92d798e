// Typed text made as a stream: base64 lines and slices.
#include "payload/stream.h"

#include <algorithm>

namespace kf::payload {

namespace {
// A streamed file does not hold its text, so this much of its start is kept in Head.
constexpr size_t kHeadBytes = 64;
constexpr size_t kBufferBytes = 256 * 1024;
}  // namespace

// Opens a file only when its first byte arrives, so a cut after the last line leaves no empty file
// behind. The figures are updated piece by piece because the text goes straight on to the sink.
Status Slicer::emit(std::string_view text) {
    if (text.empty()) return {};
    if (!open_) {
        if (sink_ != nullptr)
            if (auto st = sink_->begin(); !st) return st;
        File f;
        f.Held = false;
        files_.push_back(std::move(f));
        md5_ = Md5();
        seen_.fill(false);
        last_[0] = last_[1] = 0;
        open_ = true;
    }
    File& f = files_.back();
    md5_.update(text);
    whole_.update(text);
    f.Bytes += int64_t(text.size());
    f.Lines += int64_t(std::ranges::count(text, '\n'));
    if (f.Head.size() < kHeadBytes) f.Head.append(text.substr(0, kHeadBytes - f.Head.size()));
    for (const char c : text) seen_[static_cast<unsigned char>(c)] = true;
    // Keeps the last two bytes across pieces: "ab" and then "c" leave 'b' and 'c', since a
    // one-byte piece moves the older byte along.
    last_[0] = text.size() >= 2 ? text[text.size() - 2] : last_[1];
    last_[1] = text.back();
    total_ += int64_t(text.size());
    if (sink_ != nullptr) return sink_->write(text);
    return {};
}

Status Slicer::cut() {
    if (!open_) return {};
    open_ = false;
    File& f = files_.back();
    f.MD5 = md5_.hex();
    for (size_t b = 0; b < seen_.size(); ++b)
        if (seen_[b]) f.Charset.push_back(char(b));
    // True for a lone line feed or two at the end. With one byte last_[0] is still the 0 set by
    // emit, hence the test on Bytes.
    f.EndsInEmptyLine = last_[1] == '\n' && (f.Bytes == 1 || last_[0] == '\n');
    if (sink_ != nullptr) return sink_->end();
    return {};
}

// A line goes into the current slice unless the slice holds something and
// the line would take it past the limit; that is known once the line is
// complete, or once its start alone goes past.
Status Slicer::place(std::string_view part, bool complete) {
    // Settled once per line, at its start. A slice that holds nothing takes the line however long
    // it is, so its pieces can stream through without waiting in pending_.
    if (lineStart_) {
        deciding_ = open_ && files_.back().Bytes > 0;
        lineStart_ = false;
    }
    if (deciding_) {
        pending_.append(part);
        const int64_t held = open_ ? files_.back().Bytes : 0;
        // With a limit of 10 and 6 bytes held, a line of 4 stays (10 is not past 10), while a line
        // of 5 ends this file and opens the next.
        const bool over = held + int64_t(pending_.size()) > limit_;
        if (!complete && !over) return {};
        if (over)
            if (auto st = cut(); !st) return st;
        if (auto st = emit(pending_); !st) return st;
        pending_.clear();
        deciding_ = false;
    } else if (auto st = emit(part); !st) {
        return st;
    }
    if (complete) lineStart_ = true;
    return {};
}

Status Slicer::feed(std::string_view text) {
    if (limit_ <= 0) return emit(text);
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        const size_t len = lf == std::string_view::npos ? text.size() : lf + 1;
        if (auto st = place(text.substr(0, len), lf != std::string_view::npos); !st) return st;
        text.remove_prefix(len);
    }
    return {};
}

Status Slicer::finish() {
    // An unfinished last line is complete now.
    if (!pending_.empty())
        if (auto st = place({}, true); !st) return st;
    if (auto st = cut(); !st) return st;
    if (files_.empty()) {
        // Empty text is still one (empty) file.
        if (sink_ != nullptr) {
            if (auto st = sink_->begin(); !st) return st;
            if (auto st = sink_->end(); !st) return st;
        }
        File f = newFile({}, {});
        f.Held = false;
        files_.push_back(std::move(f));
    }
    return {};
}

Base64Lines::Base64Lines(int64_t lineWidth, Out out)
    : width_(size_t(lineWidth < 1 ? kDefaultLineWidth : lineWidth)), out_(std::move(out)) {
    buf_.reserve(kBufferBytes + kBufferBytes / 8);
}

Status Base64Lines::flush() {
    if (buf_.empty()) return {};
    auto st = out_(buf_);
    buf_.clear();
    return st;
}

Status Base64Lines::put(std::string_view enc) {
    while (!enc.empty()) {
        // A full line resets column_ to 0, so it is below width_ here and the loop takes at least
        // one character each time.
        const size_t take = std::min(width_ - column_, enc.size());
        buf_.append(enc.substr(0, take));
        enc.remove_prefix(take);
        column_ += take;
        if (column_ == width_) {
            buf_.push_back('\n');
            column_ = 0;
        }
        if (buf_.size() >= kBufferBytes)
            if (auto st = flush(); !st) return st;
    }
    return {};
}

Status Base64Lines::update(std::string_view data) {
    if (data.empty()) return {};
    any_ = true;
    // Base64 turns three bytes into four characters. Bytes left from the last call are filled up
    // to a group first, or padding would land in the middle of the text.
    if (!carry_.empty()) {
        while (carry_.size() < 3 && !data.empty()) {
            carry_.push_back(data.front());
            data.remove_prefix(1);
        }
        if (carry_.size() < 3) return {};
        if (auto st = put(base64Encode(carry_)); !st) return st;
        carry_.clear();
    }
    // A multiple of three, so 49152 bytes become 65536 characters without padding. Of 7 remaining
    // bytes, 6 are encoded here and 1 waits in carry_.
    constexpr size_t kGroup = 3 * 16 * 1024;
    const size_t whole = data.size() / 3 * 3;
    for (size_t at = 0; at < whole; at += kGroup)
        if (auto st = put(base64Encode(data.substr(at, std::min(kGroup, whole - at)))); !st)
            return st;
    carry_.assign(data.substr(whole));
    return {};
}

Status Base64Lines::finish() {
    if (!carry_.empty()) {
        if (auto st = put(base64Encode(carry_)); !st) return st;
        carry_.clear();
    }
    // Ends a last line shorter than the width; a full one already got its line feed in put. Data
    // without a byte still gives one empty line.
    if (column_ > 0) buf_.push_back('\n');
    if (!any_) buf_ = "\n";
    column_ = 0;
    return flush();
}

}  // namespace kf::payload
