#pragma once
// Byte-level codecs: md5, base64, gzip. All work on whole buffers in memory.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kf {

// MD5 (RFC 1321) as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view data);

// Streaming md5 for data that arrives in pieces.
class Md5 {
  public:
    Md5();
    void update(std::string_view data);
    std::string hex();  // finishes the digest
  private:
    unsigned int state_[4];
    unsigned long long length_ = 0;
    unsigned char buffer_[64];
    void block(const unsigned char* p);
};

// Standard base64 (RFC 4648, "+/" alphabet, "=" padding), no line breaks.
std::string base64Encode(std::string_view data);

// gzip (RFC 1952) at level 9 with a plain header: no name, no comment, mtime 0.
Expected<std::string> gzipBytes(std::string_view data);
// gzipBytes for data that arrives in pieces: the same bytes, handed to out as
// they are made, so neither the input nor the output is held whole.
class Gzip {
  public:
    using Out = std::function<Status(std::string_view)>;
    explicit Gzip(Out out);
    ~Gzip();
    Gzip(const Gzip&) = delete;
    Gzip& operator=(const Gzip&) = delete;
    Status update(std::string_view data);
    Status finish();
    int64_t total() const { return total_; }  // bytes handed out so far

  private:
    Status run(std::string_view data, int flush);
    Out out_;
    std::unique_ptr<struct z_stream_s> zs_;
    std::string buf_;
    int64_t total_ = 0;
    bool ok_ = false;
};

// Decompresses one or more concatenated gzip members.
Expected<std::string> gunzipBytes(std::string_view data);

}  // namespace kf
