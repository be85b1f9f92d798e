// The lossy proxy's framing of a viewer's bytes: a recorded TigerVNC session,
// and built streams with every client message the proxy knows, fed whole and
// one byte at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "rfb_filter.h"

namespace {

using rfbproxy::ClientStream;
using rfbproxy::Dropper;
using rfbproxy::Rule;

// Builds RFB client streams from small byte helpers, runs them through ClientStream, and compares
// what comes out and what the Dropper counted with what each case expects. A case is a list of
// pieces marked lost or kept, and the expected output is the kept pieces joined together.
// Multi-byte fields are written high byte first, as the filter reads them. Two further tests
// replay a recorded session and check that random drops can be repeated.
std::string be16(uint32_t v) {
    return {char(v >> 8), char(v)};
}
// High half first: 0xffe1 becomes 00 00 ff e1.
std::string be32(uint32_t v) {
    return be16(v >> 16) + be16(v & 0xffff);
}

// Eight bytes: type 4, the down flag, two of padding, the keysym. The padding is built by count
// because a "\0\0" literal would convert to an empty string.
std::string key(bool down, uint32_t sym) {
    return std::string{char(4), char(down)} + std::string(2, '\0') + be32(sym);
}
// Twelve bytes: type 255, subtype 0, a 16-bit down flag, the keysym, the key code.
std::string ext(bool down, uint32_t sym, uint32_t code) {
    return std::string{char(255), char(0)} + be16(down) + be32(sym) + be32(code);
}
// A key typed in the plain and the extended form.
std::string tap(uint32_t sym) {
    return key(true, sym) + key(false, sym);
}
std::string xtap(uint32_t sym, uint32_t code) {
    return ext(true, sym, code) + ext(false, sym, code);
}

const std::string v38 = "RFB 003.008\n";
const std::string v33 = "RFB 003.003\n";
const std::string none38 = v38 + "\x01" + "\x01";  // version, security None, ClientInit
// One security type on offer, None. From version 3.7 on the filter takes the type from the
// client's choice, so only the 3.3 cases depend on the server's bytes.
const std::string server38 = v38 + std::string("\x01\x01", 2);

// A message that is not a key, with bytes inside that look like one.
const std::string lookalike = key(true, 'z');

Rule dropEvery(uint64_t n) {
    Rule r;
    r.DropEvery = n;
    return r;
}
Rule dropAt(std::set<uint64_t> at) {
    Rule r;
    r.DropAt = std::move(at);
    return r;
}

// A piece passes or is lost as a whole, so bytes that meet different fates need separate pieces.
struct Piece {
    std::string Bytes;
    bool Lost = false;
};

// Presses counts numbered presses only: spared modifiers and auto-repeats are left out, and so are
// keys sent after the filter has begun to pass everything through.
struct Case {
    std::string Name;
    Rule Drop;
    std::string Server;  // what the server said first
    std::vector<Piece> Client;
    uint64_t Presses;
    uint64_t Dropped;
};

std::vector<Case> cases() {
    const Rule every2 = dropEvery(2), first = dropAt({1}), all = dropEvery(1);
    Rule firstAll = first;
    firstAll.SpareModifiers = false;
    Rule stall2;
    stall2.StallAfter = 2;
    const uint32_t shift = 0xffe1;
    // Three encodings, so the length is 4 + 4 * 3 = 16 bytes.
    std::string setEncodings =
        std::string{char(2), 0} + be16(3) + be32(7) + be32(0xffffff21) + be32(0xfffffefe);
    // Four bytes of header and two lookalikes of 8 make the fixed 20.
    std::string pixelFormat = std::string{char(0), 0, 0, 0} + lookalike + lookalike;
    std::string cut = std::string{char(6), 0, 0, 0} + be32(8) + lookalike;
    // The length of -12 stands for 12 bytes in the extended form: 4 of flags and the 8 of the
    // lookalike, 20 with the header.
    std::string extendedCut =
        std::string{char(6), 0, 0, 0} + be32(uint32_t(-12)) + be32(1) + lookalike;
    // The length byte at offset 8 says 4, so the message is 9 + 4 = 13 bytes. Its payload begins
    // with 4, the type of a key event, and needs an explicit size because it contains zero bytes.
    std::string fence = std::string{char(248), 0, 0, 0} + be32(0x80000001) + char(4) +
                        std::string("\x04\x01\x00\x00", 4);
    // One screen, counted at offset 6, gives 8 + 16 = 24 bytes.
    std::string desktop = std::string{char(251), 0} + be16(800) + be16(600) + char(1) + char(0) +
                          be32(0) + be16(0) + be16(0) + be16(800) + be16(600) + be32(0);
    // The high bit of the second byte is clear, so the length 08 00 is read low byte first as 8.
    // Read the other way it would be 2048 and swallow the messages behind it.
    std::string gii = std::string{char(253), char(0x01)} + std::string{char(8), 0} + lookalike;
    std::string giiBig = std::string{char(253), char(0x81)} + be16(8) + lookalike;
    std::string audio = std::string{char(255), char(1)} + be16(0);
    // Operation 2 carries a format and is 10 bytes long, where operations 0 and 1 take 4.
    std::string audioFormat =
        std::string{char(255), char(1)} + be16(2) + char(4) + char(2) + be32(44100);
    std::string updates = std::string{char(150), 1} + be16(0) + be16(0) + be16(800) + be16(600);
    std::string request = std::string{char(3), 1} + be16(0) + be16(0) + be16(800) + be16(600);
    // The y position holds the bytes 04 01, which would look like the start of a key press if
    // framing slipped.
    std::string pointer = std::string{char(5), 0} + be16(4) + be16(0x0401);
    std::string xvp = std::string{char(250), 0, 1, 2};
    // Expected counts follow from the rule: with every second press lost, a, b, c, d are numbered
    // 1 to 4, and b and d go. When modifiers are numbered too, Shift is press 1 and is lost, while
    // A is press 2 and passes. Three downs of a held x count as one press.
    return {
        {"plain form, every second press with its release",
         every2,
         server38,
         {{none38}, {tap('a')}, {tap('b'), true}, {tap('c')}, {tap('d'), true}},
         4,
         2},
        {"extended form, a spared Shift around a lost key",
         first,
         server38,
         {{none38},
          {ext(true, shift, 0x2a)},
          {xtap('A', 0x1e), true},
          {ext(false, shift, 0x2a)},
          {xtap('b', 0x30)}},
         2,
         1},
        {"modifiers numbered and dropped when asked",
         firstAll,
         server38,
         {{none38},
          {ext(true, shift, 0x2a), true},
          {xtap('A', 0x1e)},
          {ext(false, shift, 0x2a), true}},
         2,
         1},
        {"the auto-repeat of a lost key is lost, and not numbered",
         first,
         server38,
         {{none38},
          {ext(true, 'x', 0x2d) + ext(true, 'x', 0x2d) + ext(true, 'x', 0x2d), true},
          {ext(false, 'x', 0x2d), true},
          {xtap('y', 0x15)}},
         2,
         1},
        {"a release found by its key code when its keysym changed",
         first,
         server38,
         {{none38}, {ext(true, 'a', 0x1e) + ext(false, 'A', 0x1e), true}, {xtap('b', 0x30)}},
         2,
         1},
        {"a console that stops taking keys",
         stall2,
         server38,
         {{none38}, {tap('a') + xtap('b', 0x30)}, {tap('c') + xtap('d', 0x20), true}, {pointer}},
         4,
         2},
        {"every other message passes whole, whatever it holds",
         all,
         server38,
         {{none38},
          {setEncodings},
          {pixelFormat},
          {tap('a'), true},
          {cut},
          {extendedCut},
          {xtap('b', 0x30), true},
          {fence},
          {desktop},
          {gii},
          {giiBig},
          {audio},
          {audioFormat},
          {updates},
          {request},
          {pointer},
          {xvp},
          {tap('c'), true}},
         3,
         3},
        {"after a message of unknown length, nothing is dropped",
         all,
         server38,
         {{none38},
          {tap('a'), true},
          {std::string{char(99), 4, 1, 0}},
          {tap('b') + xtap('c', 0x2e)}},
         1,
         1},
        {"RFB 3.3: the server chooses None",
         every2,
         v38 + be32(1),
         {{v33 + "\x01"}, {tap('a')}, {tap('b'), true}},
         2,
         1},
        {"RFB 3.3: a VNC authentication response that looks like keys",
         first,
         v38 + be32(2),
         {{v33 + lookalike + lookalike + "\x01"}, {tap('a'), true}, {tap('b')}},
         2,
         1},
        {"RFB 3.8 with VNC authentication",
         first,
         v38 + std::string("\x01\x02", 2),
         {{v38 + "\x02" + lookalike + lookalike + "\x01"}, {tap('a'), true}, {tap('b')}},
         2,
         1},
        {"RFB 3.7, None",
         first,
         "RFB 003.007\n" + std::string("\x01\x01", 2),
         {{"RFB 003.007\n\x01\x01"}, {tap('a'), true}},
         1,
         1},
        {"a security type it cannot follow passes untouched",
         all,
         v38 + std::string("\x01\x13", 2),
         {{v38 + "\x13"}, {lookalike + tap('a')}},
         0,
         0},
    };
}

void feed(const Case& c, bool byByte, std::string& out, Dropper& d) {
    ClientStream s(d);
    // Given first so that an RFB 3.3 stream knows its security type by the time the client's bytes
    // arrive.
    s.serverBytes(c.Server);
    std::string in;
    for (const auto& p : c.Client) in += p.Bytes;
    if (byByte) {
        // Puts a break inside every header, so a length read before all of its bytes are there
        // would show up as wrong output.
        for (char ch : in) s.feed(std::string_view(&ch, 1), out);
    } else {
        s.feed(in, out);
    }
    // Each case ends on a message boundary, so nothing may be left waiting for more bytes.
    EXPECT_EQ(s.waiting(), 0u);
}

TEST(RfbFilter, FramesEveryMessageAndDropsChosenKeys) {
    for (const Case& c : cases()) {
        std::string want;
        for (const auto& p : c.Client)
            if (!p.Lost) want += p.Bytes;
        for (bool byByte : {false, true}) {
            SCOPED_TRACE(c.Name + (byByte ? ", one byte at a time" : ", whole"));
            // A fresh Dropper for each run, because numbering goes on across streams: with press 1
            // chosen, a second run on the same one would lose nothing.
            Dropper d(c.Drop);
            std::string out;
            feed(c, byByte, out, d);
            EXPECT_EQ(out, want);
            EXPECT_EQ(d.counts().Presses, c.Presses);
            EXPECT_EQ(d.counts().Dropped, c.Dropped);
        }
    }
}

// A file that cannot be opened gives an empty string, which the caller must check. KF_TEST_DATA
// has to be a string literal, since it is joined to the file name at compile time.
std::string recorded() {
    std::ifstream f(KF_TEST_DATA "/rfb-viewer-session.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// "echo Hi > r" and Enter, as the TigerVNC viewer sent it to Xvnc: the
// handshake, encodings, fences, continuous updates, update requests, a
// pointer event and extended key events.
TEST(RfbFilter, RecordedViewerSession) {
    const std::string in = recorded();
    // Stops the test here, since an empty input would equal its empty output and pass the first
    // comparison.
    ASSERT_FALSE(in.empty());
    const std::string typed = "echo Hi > r\r";
    auto typedBy = [](const std::vector<rfbproxy::KeyEvent>& keys, bool kept) {
        std::string s;
        // Only numbered presses count, which leaves out Shift and auto-repeats. With kept true
        // this picks the presses that passed, with false the lost ones. For the printable
        // characters typed here the keysym equals the character code.
        for (const auto& k : keys)
            if (k.Down && k.Counted && k.Dropped != kept)
                s += k.Keysym == 0xff0d ? '\r' : char(k.Keysym);
        return s;
    };

    // An empty rule loses nothing, so the output must match the recording byte for byte.
    Dropper clean(Rule{});
    ClientStream s(clean);
    s.KeepKeys = true;
    std::string out;
    s.feed(in, out);
    EXPECT_EQ(out, in);
    EXPECT_TRUE(s.inMessages());
    EXPECT_EQ(s.waiting(), 0u);
    EXPECT_EQ(typedBy(s.Keys, true), typed);
    EXPECT_EQ(clean.counts().Modifiers, 2u);  // the Shift of H and of >
    for (const auto& k : s.Keys) EXPECT_TRUE(k.Extended);

    // The c and the H lost, their releases too; the Shift around H stays.
    Dropper lossy(dropAt({2, 6}));
    ClientStream l(lossy);
    l.KeepKeys = true;
    std::string lost;
    for (char ch : in) l.feed(std::string_view(&ch, 1), lost);
    EXPECT_EQ(typedBy(l.Keys, true), "eho i > r\r");
    EXPECT_EQ(typedBy(l.Keys, false), "cH");
    // Two presses and two releases are missing, each an extended event of 12 bytes, so 48 bytes in
    // all.
    EXPECT_EQ(lost.size(), in.size() - 4 * 12);
    EXPECT_EQ(lossy.counts().ReleasesDropped, 2u);
    EXPECT_EQ(lossy.counts().Modifiers, 2u);
}

TEST(RfbFilter, RandomShareDependsOnlyOnSeedAndNumber) {
    auto lost = [](uint64_t seed) {
        Rule r;
        r.DropRate = 0.1;
        r.Seed = seed;
        Dropper d(r);
        std::vector<uint64_t> at;
        // Starts at 1 to match the Dropper, which numbers its first press 1.
        for (uint64_t n = 1; n <= 2000; n++)
            if (d.nextPressDropped()) at.push_back(n);
        return at;
    };
    const auto a = lost(7);
    EXPECT_EQ(a, lost(7));
    EXPECT_NE(a, lost(8));
    // A share of 0.1 of 2000 presses is 200 on average with a standard deviation of about 13, so
    // the bounds leave some four and a half deviations on each side. The seed is fixed, so the
    // result is the same on every run.
    EXPECT_GT(a.size(), 140u);
    EXPECT_LT(a.size(), 260u);
}

}  // namespace
