#pragma once
// The lossy proxy's view of the bytes a VNC viewer sends: the handshake is
// passed through, then every client message is framed, and key events (the
// plain KeyEvent and the QEMU extended one) are kept or dropped by a rule; a
// dropped press takes its release with it, so no key is left held down.
// No sockets here, so recorded streams can be fed in tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rfbproxy {

// Which key presses are lost. Presses are numbered from 1 over every
// connection; spared modifiers are neither numbered nor dropped.
struct Rule {
    uint64_t DropEvery = 0;  // every Nth press (0: none)
    double DropRate = 0;     // a random share of the presses
    uint64_t Seed = 1;
    std::set<uint64_t> DropAt;           // these press numbers
    std::optional<uint64_t> StallAfter;  // every press after the Kth
    bool SpareModifiers = true;
};

struct Counts {
    uint64_t Presses = 0;  // numbered presses
    uint64_t Passed = 0;
    uint64_t Dropped = 0;
    uint64_t ReleasesDropped = 0;
    uint64_t Modifiers = 0;  // spared modifier presses
    uint64_t Repeats = 0;    // presses of a key already down (auto-repeat)
};

// The rule and the counts, shared by every connection.
class Dropper {
  public:
    explicit Dropper(Rule rule) : rule_(std::move(rule)), state_(rule_.Seed ? rule_.Seed : 1) {}

    // Numbers the next press and says whether it is lost.
    bool nextPressDropped() {
        const uint64_t n = ++counts_.Presses;
        // The generator moves on every press, so a press's fate depends only
        // on its number and the seed.
        const double draw = double(splitmix() >> 11) * 0x1.0p-53;
        bool drop = (rule_.DropEvery > 0 && n % rule_.DropEvery == 0) ||
                    (rule_.DropRate > 0 && draw < rule_.DropRate) || rule_.DropAt.contains(n) ||
                    (rule_.StallAfter && n > *rule_.StallAfter);
        (drop ? counts_.Dropped : counts_.Passed)++;
        return drop;
    }
    bool stalled() const { return rule_.StallAfter && counts_.Presses > *rule_.StallAfter; }
    const Rule& rule() const { return rule_; }
    Counts& counts() { return counts_; }
    const Counts& counts() const { return counts_; }

  private:
    uint64_t splitmix() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    Rule rule_;
    uint64_t state_;
    Counts counts_;
};

// Shift, Control, Caps/Shift Lock, Meta, Alt, Super, Hyper, and the AltGr
// keysyms a European layout presses as a modifier.
inline bool isModifier(uint32_t keysym, uint32_t keycode) {
    if ((keysym >= 0xffe1 && keysym <= 0xffee) || keysym == 0xfe03 || keysym == 0xfe11 ||
        keysym == 0xff7e)
        return true;
    if (keysym != 0) return false;
    // No keysym: the XT scan codes of the same keys.
    switch (keycode) {
        case 0x2a:
        case 0x36:
        case 0x1d:
        case 0x9d:
        case 0x38:
        case 0xb8:
        case 0xdb:
        case 0xdc:
        case 0x3a:
            return true;
        default:
            return false;
    }
}

struct KeyEvent {
    bool Down = false;
    uint32_t Keysym = 0;
    uint32_t Keycode = 0;  // XT scan code of the extended form; 0 in the plain form
    bool Extended = false;
    bool Dropped = false;
    bool Counted = false;  // a numbered press
    uint64_t Number = 0;
};

// One viewer connection's client-to-server bytes.
class ClientStream {
  public:
    using Log = std::function<void(const std::string&)>;
    ClientStream(Dropper& dropper, Log log = {}) : dropper_(dropper), log_(std::move(log)) {}

    // Appends to OUT what goes on to the server. Bytes of a message not yet
    // complete wait for the next call.
    void feed(std::string_view in, std::string& out) {
        pending_.append(in);
        step(out);
        pending_.erase(0, pos_);
        pos_ = 0;
    }

    // What the server sent, watched for the security type of RFB 3.3 (the
    // server chooses it there; the client's later bytes depend on it).
    void serverBytes(std::string_view in) {
        if (serverHead_.size() < 16) serverHead_.append(in.substr(0, 16 - serverHead_.size()));
    }

    // Every key event seen, in order (for tests and the log).
    std::vector<KeyEvent> Keys;
    bool KeepKeys = false;

    bool passingThrough() const { return state_ == State::PassThrough; }
    bool inMessages() const { return state_ == State::Messages; }
    size_t waiting() const { return pending_.size() - pos_; }

  private:
    enum class State { Version, Security, ClientInit, Messages, PassThrough };

    void say(const std::string& line) {
        if (log_) log_(line);
    }

    void passThrough(const std::string& why, std::string& out) {
        say(why + ": the rest of this connection passes untouched");
        state_ = State::PassThrough;
        pass(left(), out);
    }

    // The bytes not yet framed.
    size_t left() const { return pending_.size() - pos_; }
    uint8_t at(size_t i) const { return uint8_t(pending_[pos_ + i]); }
    uint32_t be16(size_t i) const { return uint32_t(at(i)) << 8 | at(i + 1); }
    uint32_t be32(size_t i) const { return be16(i) << 16 | be16(i + 2); }

    // Moves N bytes on to OUT.
    void pass(size_t n, std::string& out) {
        out.append(pending_, pos_, n);
        pos_ += n;
    }

    void step(std::string& out) {
        for (;;) {
            if (skip_ > 0) {
                size_t n = std::min<uint64_t>(skip_, left());
                pass(n, out);
                skip_ -= n;
                if (skip_ > 0) return;
            }
            switch (state_) {
                case State::PassThrough:
                    pass(left(), out);
                    return;
                case State::Version: {
                    if (left() < 12) return;
                    const std::string v = pending_.substr(pos_, 12);
                    pass(12, out);
                    if (v.compare(0, 4, "RFB ") != 0 || v[11] != '\n') {
                        passThrough("not an RFB protocol version", out);
                        break;
                    }
                    version33_ = std::atoi(v.substr(8, 3).c_str()) < 7;
                    state_ = version33_ ? State::ClientInit : State::Security;
                    break;
                }
                case State::Security:
                    if (left() == 0) return;
                    security_ = at(0);
                    pass(1, out);
                    state_ = State::ClientInit;
                    break;
                case State::ClientInit: {
                    if (left() == 0) return;
                    // RFB 3.3: the server chose the type; wait until it is known.
                    if (!security_) {
                        if (serverHead_.size() < 16) return;
                        security_ = uint32_t(uint8_t(serverHead_[12])) << 24 |
                                    uint32_t(uint8_t(serverHead_[13])) << 16 |
                                    uint32_t(uint8_t(serverHead_[14])) << 8 |
                                    uint8_t(serverHead_[15]);
                    }
                    if (*security_ == 2 && !authDone_) {
                        if (left() < 16) return;
                        pass(16, out);  // the VNC authentication response
                        authDone_ = true;
                        break;
                    }
                    if (*security_ != 1 && *security_ != 2) {
                        passThrough("security type " + std::to_string(*security_), out);
                        break;
                    }
                    pass(1, out);
                    state_ = State::Messages;
                    break;
                }
                case State::Messages:
                    if (!message(out)) return;
                    break;
            }
        }
    }

    // Frames one message at the front of pending_; false when more bytes
    // are needed.
    bool message(std::string& out) {
        if (left() == 0) return false;
        const uint8_t type = at(0);
        auto have = [&](size_t n) { return left() >= n; };
        // A message that holds no key: its length is known once its header
        // is there; the rest streams through.
        auto other = [&](uint64_t total) {
            const size_t now = std::min<uint64_t>(total, left());
            pass(now, out);
            skip_ = total - now;
            return true;
        };
        switch (type) {
            case 0:  // SetPixelFormat
                return other(20);
            case 2:  // SetEncodings
                if (!have(4)) return false;
                return other(4 + 4 * uint64_t(be16(2)));
            case 3:  // FramebufferUpdateRequest
                return other(10);
            case 4: {  // KeyEvent
                if (!have(8)) return false;
                key(KeyEvent{.Down = at(1) != 0, .Keysym = be32(4)}, 8, out);
                return true;
            }
            case 5:  // PointerEvent
                return other(6);
            case 6: {  // ClientCutText; a negative length is the extended form's
                if (!have(8)) return false;
                const int32_t len = int32_t(be32(4));
                return other(8 + (len < 0 ? -int64_t(len) : int64_t(len)));
            }
            case 150:  // EnableContinuousUpdates
                return other(10);
            case 248:  // ClientFence
                if (!have(9)) return false;
                return other(9 + uint64_t(at(8)));
            case 250:  // xvp
                return other(4);
            case 251:  // SetDesktopSize
                if (!have(8)) return false;
                return other(8 + 16 * uint64_t(at(6)));
            case 253: {  // gii: the length's byte order is in the high bit of byte 1
                if (!have(4)) return false;
                const bool big = at(1) & 0x80;
                const uint64_t len = big ? be16(2) : uint64_t(at(2)) | uint64_t(at(3)) << 8;
                return other(4 + len);
            }
            case 255: {  // QEMU client messages
                if (!have(2)) return false;
                const uint8_t sub = at(1);
                if (sub == 0) {  // extended key event
                    if (!have(12)) return false;
                    key(KeyEvent{.Down = be16(2) != 0,
                                 .Keysym = be32(4),
                                 .Keycode = be32(8),
                                 .Extended = true},
                        12, out);
                    return true;
                }
                if (sub == 1) {  // audio: enable, disable, or set format
                    if (!have(4)) return false;
                    const uint32_t op = be16(2);
                    if (op <= 1) return other(4);
                    if (op == 2) return other(10);
                    passThrough("QEMU audio operation " + std::to_string(op), out);
                    return true;
                }
                passThrough("QEMU message subtype " + std::to_string(sub), out);
                return true;
            }
            default:
                passThrough("client message type " + std::to_string(type), out);
                return true;
        }
    }

    struct Held {
        uint32_t Keysym;
        uint32_t Keycode;
    };
    static std::vector<Held>::iterator find(std::vector<Held>& held, const KeyEvent& k) {
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (k.Keycode != 0 && it->Keycode != 0 ? it->Keycode == k.Keycode
                                                   : it->Keysym == k.Keysym)
                return it;
        }
        return held.end();
    }

    void key(KeyEvent k, size_t size, std::string& out) {
        if (k.Down) {
            if (find(dropped_, k) != dropped_.end()) {
                k.Dropped = true;  // a repeat of a lost key is lost too
                dropper_.counts().Repeats++;
            } else if (find(passed_, k) != passed_.end()) {
                dropper_.counts().Repeats++;
            } else if (dropper_.rule().SpareModifiers && isModifier(k.Keysym, k.Keycode)) {
                dropper_.counts().Modifiers++;
                passed_.push_back({k.Keysym, k.Keycode});
            } else {
                const bool wasStalled = dropper_.stalled();
                k.Dropped = dropper_.nextPressDropped();
                k.Counted = true;
                k.Number = dropper_.counts().Presses;
                (k.Dropped ? dropped_ : passed_).push_back({k.Keysym, k.Keycode});
                if (k.Dropped && !dropper_.stalled()) {
                    say(describe("dropped press", k));
                } else if (!wasStalled && dropper_.stalled()) {
                    say("stalled after press " + std::to_string(*dropper_.rule().StallAfter) +
                        ": every key from here on is dropped");
                }
            }
        } else if (auto it = find(dropped_, k); it != dropped_.end()) {
            dropped_.erase(it);
            k.Dropped = true;
            dropper_.counts().ReleasesDropped++;
        } else if (auto it = find(passed_, k); it != passed_.end()) {
            passed_.erase(it);
        }
        if (KeepKeys) Keys.push_back(k);
        if (k.Dropped)
            pos_ += size;
        else
            pass(size, out);
    }

    static std::string describe(const std::string& what, const KeyEvent& k) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " %llu (keysym 0x%x%s, keycode 0x%x)",
                      static_cast<unsigned long long>(k.Number), unsigned(k.Keysym),
                      k.Extended ? ", extended" : "", unsigned(k.Keycode));
        return what + buf;
    }

    Dropper& dropper_;
    Log log_;
    State state_ = State::Version;
    std::string pending_;
    size_t pos_ = 0;
    uint64_t skip_ = 0;
    bool version33_ = false;
    std::optional<uint32_t> security_;
    bool authDone_ = false;
    std::string serverHead_;  // the server's version and, in RFB 3.3, its security type
    std::vector<Held> passed_;
    std::vector<Held> dropped_;
};

}  // namespace rfbproxy
