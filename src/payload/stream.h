#pragma once
// The pieces that make typed text as a stream: base64 lines and the cutting
// into slices, each keeping only a line or a slice's worth of state.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "payload/payload.h"

namespace kf::payload {

// Cuts typed text into files of at most the limit, at line boundaries (a
// longer line makes a file of its own), while it streams through; keeps at
// most one slice's worth of a line that is still undecided. A limit of 0 or
// less makes one file.
class Slicer {
  public:
    Slicer(int64_t limit, TypedSink* sink) : limit_(limit), sink_(sink) {}
    Status feed(std::string_view text);
    // The files, unnamed and not Held, and whether the text was cut.
    Status finish();
    std::vector<File>& files() { return files_; }
    bool sliced() const { return limit_ > 0 && total_ > limit_; }
    std::string wholeMD5() { return whole_.hex(); }

  private:
    Status emit(std::string_view text);  // into the current file
    Status cut();                        // ends the current file
    Status place(std::string_view line, bool complete);

    int64_t limit_;
    TypedSink* sink_;
    std::vector<File> files_;
    bool open_ = false;
    Md5 md5_;
    Md5 whole_;
    std::array<bool, 256> seen_{};
    char last_[2] = {0, 0};
    int64_t total_ = 0;
    std::string pending_;  // the start of a line not yet placed
    bool lineStart_ = true;
    bool deciding_ = false;  // whether the current line may start a new slice
};

// Base64 in lines of a width (kDefaultLineWidth below 1) for data that
// arrives in pieces, handing the lines on in batches.
class Base64Lines {
  public:
    using Out = std::function<Status(std::string_view lines)>;
    Base64Lines(int64_t lineWidth, Out out);
    Status update(std::string_view data);
    Status finish();

  private:
    Status put(std::string_view encoded);
    Status flush();
    size_t width_;
    Out out_;
    std::string carry_;  // up to two bytes of an unfinished group
    std::string buf_;
    size_t column_ = 0;
    bool any_ = false;
};

}  // namespace kf::payload
