// An RFB proxy on loopback that loses key presses the way a busy KVM console
// or a slow link does: the server's bytes go to the viewer untouched, the
// viewer's are framed message by message and a chosen share of key presses
// (with their releases) never reaches the server.
//
// usage: lossy_proxy --listen PORT --server [HOST:]PORT [rule...] [--stats FILE]
//   rules (any mix; a press is lost when one of them says so):
//     --drop-every N         every Nth key press
//     --drop-rate R          a random share R of the presses (--seed S, default 1)
//     --drop-at K1,K2,...    these press numbers (from 1)
//     --stall-after K        every press after the Kth: a console that stops taking keys
//   --drop-modifiers         number and drop modifier keys too (by default they
//                            pass: a lost Shift would change a character, not lose it)
//   --stats FILE             the counts, rewritten after every drop and on exit
//   --record FILE            the viewer's bytes as they came (for test fixtures)
//   --quiet                  no line per dropped press
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "rfb_filter.h"

namespace {

// Relays each accepted viewer over its own new connection to the server, with one thread and one
// poll loop for all of them. A viewer's bytes go through its session's ClientStream, which appends
// what survives to ToServer; the server's bytes are shown to the same stream and then appended to
// ToClient. The sessions share one Dropper, so press numbers and counts run on from one connection
// to the next. flush empties the two buffers as far as the sockets take data, and a signal sets
// stopping, which the loop tests before each round.
volatile sig_atomic_t stopping = 0;
// Does no more than set the flag, since little else may be done inside a signal handler; the
// closing work happens in main after the loop.
void onSignal(int) {
    stopping = 1;
}

// Beyond this much unsent data in one direction, its source is not read.
constexpr size_t kBacklog = 1 << 20;

// A port of 0 means "not given": port() refuses 0, so parse can tell a missing option by it. An
// empty Stats or Record turns that file off.
struct Options {
    int Listen = 0;
    std::string ServerHost = "127.0.0.1";
    int ServerPort = 0;
    rfbproxy::Rule Rule;
    std::string Stats;
    std::string Record;
    bool Quiet = false;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "lossy_proxy: " << why
              << "\nusage: lossy_proxy --listen PORT --server [HOST:]PORT [--drop-every N] "
                 "[--drop-rate R [--seed S]] [--drop-at K1,K2,...] [--stall-after K] "
                 "[--drop-modifiers] [--stats FILE] [--record FILE] [--quiet]\n";
    std::exit(2);
}

// Takes the whole text or ends the program: "12x" stops at the x and is refused, as are an empty
// text and a value too large for T.
template <typename T>
T number(std::string_view opt, std::string_view text) {
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size())
        usage(std::string(opt) + ": not a number: " + std::string(text));
    return v;
}

int port(std::string_view opt, std::string_view text) {
    const int p = number<int>(opt, text);
    if (p < 1 || p > 65535) usage(std::string(opt) + ": not a port: " + std::string(text));
    return p;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string_view a = argv[i];
        // Moves i on to the value it returns, so the loop in parse does not read that value as an
        // option. Call it once per option.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) usage(std::string(a) + " needs a value");
            return argv[++i];
        };
        if (a == "--listen") {
            o.Listen = port(a, value());
        } else if (a == "--server") {
            std::string_view v = value();
            if (auto colon = v.rfind(':'); colon != std::string_view::npos) {
                o.ServerHost = std::string(v.substr(0, colon));
                v = v.substr(colon + 1);
            }
            o.ServerPort = port(a, v);
        } else if (a == "--drop-every") {
            o.Rule.DropEvery = number<uint64_t>(a, value());
        } else if (a == "--drop-rate") {
            // strtod needs a terminated string, which a string_view does not promise, hence the
            // copy.
            const std::string v(value());
            char* end = nullptr;
            o.Rule.DropRate = std::strtod(v.c_str(), &end);
            // The range test is written as a negation so that "nan", which strtod accepts and
            // which fails every comparison, is refused too.
            if (end == v.c_str() || *end != 0 || !(o.Rule.DropRate >= 0 && o.Rule.DropRate <= 1))
                usage("--drop-rate: not a share between 0 and 1: " + v);
        } else if (a == "--seed") {
            o.Rule.Seed = number<uint64_t>(a, value());
        } else if (a == "--drop-at") {
            std::string_view v = value();
            while (!v.empty()) {
                // Without a comma the element runs to the end of the text. For "3,7" the first
                // round reads 3 and cuts two characters; the second reads 7 and leaves nothing,
                // which ends the loop.
                const size_t comma = std::min(v.find(','), v.size());
                const auto k = number<uint64_t>(a, v.substr(0, comma));
                if (k == 0) usage("--drop-at: presses are numbered from 1");
                o.Rule.DropAt.insert(k);
                v.remove_prefix(std::min(comma + 1, v.size()));
            }
        } else if (a == "--stall-after") {
            // 0 is a real setting here, not "off": every press has a number above 0, so all
            // numbered presses are lost. Leaving the option out keeps StallAfter empty.
            o.Rule.StallAfter = number<uint64_t>(a, value());
        } else if (a == "--drop-modifiers") {
            o.Rule.SpareModifiers = false;
        } else if (a == "--spare-modifiers") {
            // Names the default, so it matters only after an earlier --drop-modifiers: the later
            // of the two wins.
            o.Rule.SpareModifiers = true;
        } else if (a == "--stats") {
            o.Stats = value();
        } else if (a == "--record") {
            o.Record = value();
        } else if (a == "--quiet") {
            o.Quiet = true;
        } else {
            usage("unknown option " + std::string(a));
        }
    }
    if (o.Listen == 0 || o.ServerPort == 0) usage("--listen and --server are required");
    return o;
}

void log(const std::string& line) {
    std::cerr << "lossy_proxy: " << line << std::endl;
}

// The counts as "name value" lines; a reader never sees half a file.
void writeStats(const std::string& path, const rfbproxy::Counts& c, int connections) {
    if (path.empty()) return;
    // The temporary file lies beside the target, so the rename stays within one directory and
    // replaces the old file in one step.
    const std::string tmp = path + ".tmp";
    {
        // The stream lives in its own block so that it is closed, and its buffer written out,
        // before the rename.
        std::ofstream f(tmp, std::ios::trunc);
        f << "presses " << c.Presses << "\npassed " << c.Passed << "\ndropped " << c.Dropped
          << "\nreleases-dropped " << c.ReleasesDropped << "\nmodifiers " << c.Modifiers
          << "\nrepeats " << c.Repeats << "\nconnections " << connections << "\n";
        if (!f) {
            log("cannot write " + tmp);
            return;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        log("cannot rename " + tmp + ": " + std::strerror(errno));
}

// Returns the listening socket, or -1 with the descriptor already closed.
int listenOn(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // Lets a restarted proxy take the same port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The host must be a dotted IPv4 address; inet_pton looks up no names, so "localhost" fails. The
// socket still blocks at this point, so connect returns with its outcome known.
int connectTo(const std::string& host, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Both sockets must be non-blocking before they join the loop: flush sends until the socket
// refuses, and a send that waited would hold up every other session.
void setUp(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Key events are tiny; each goes on at once, as from a real viewer.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Owns both sockets and closes them when destroyed. ToServer and ToClient hold bytes accepted from
// one side and not yet sent to the other. Stream keeps a reference to the shared Dropper, which
// must outlive the session.
struct Session {
    int Id;
    int Client;
    int Server;
    rfbproxy::ClientStream Stream;
    std::string ToServer;
    std::string ToClient;
    Session(int id, int client, int server, rfbproxy::Dropper& d, bool quiet)
        : Id(id), Client(client), Server(server), Stream(d, [quiet](const std::string& line) {
              // Quiet mode picks out the per-press lines by their text, so the wording must match
              // what ClientStream logs; other lines, such as the stall notice, still appear.
              if (!quiet || line.find("dropped press") == std::string::npos) log(line);
          }) {}
    ~Session() {
        close(Client);
        close(Server);
    }
};

// Sends what it can; false when the peer is gone.
bool flush(int fd, std::string& out) {
    while (!out.empty()) {
        const ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        // A full socket buffer or an interrupted call is no failure: the rest stays in out, and
        // the loop asks for POLLOUT while it is not empty.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        // send may take only part of the data, so just the part it took is removed.
        out.erase(0, size_t(n));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // flush already suppresses the signal for its own sends; this covers other writes, such as log
    // lines to a pipe whose reader has gone.
    signal(SIGPIPE, SIG_IGN);

    const int lfd = listenOn(o.Listen);
    if (lfd < 0) {
        log("cannot listen on 127.0.0.1:" + std::to_string(o.Listen) + ": " + std::strerror(errno));
        return 3;
    }
    std::ofstream record;
    if (!o.Record.empty()) {
        record.open(o.Record, std::ios::binary | std::ios::trunc);
        if (!record) {
            log("cannot write " + o.Record);
            return 3;
        }
    }
    // Declared before the sessions, so it is destroyed after them.
    rfbproxy::Dropper dropper(o.Rule);
    int connections = 0;
    // The press count at the last rewrite made for viewer traffic, used below to limit how often
    // the file is written.
    uint64_t statsAt = 0;
    writeStats(o.Stats, dropper.counts(), connections);
    log("listening on 127.0.0.1:" + std::to_string(o.Listen) + ", relaying to " + o.ServerHost +
        ":" + std::to_string(o.ServerPort));

    std::list<std::unique_ptr<Session>> sessions;
    char buf[65536];
    while (!stopping) {
        // Rebuilt each round: the listener is entry 0, and then each session has two entries,
        // viewer first, in list order. The loop over the sessions relies on this layout.
        std::vector<pollfd> fds{{lfd, POLLIN, 0}};
        for (auto& s : sessions) {
            short c = 0, v = 0;
            // Reading from one side depends on the buffer towards the other, so a slow receiver in
            // the end slows its sender through TCP instead of filling memory.
            if (s->ToServer.size() < kBacklog) c |= POLLIN;
            if (!s->ToClient.empty()) c |= POLLOUT;
            if (s->ToClient.size() < kBacklog) v |= POLLIN;
            if (!s->ToServer.empty()) v |= POLLOUT;
            fds.push_back({s->Client, c, 0});
            fds.push_back({s->Server, v, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            // A stop signal interrupts poll and lands here; going round again tests stopping.
            if (errno == EINTR) continue;
            log(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (fds[0].revents & POLLIN) {
            const int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                const int srv = connectTo(o.ServerHost, o.ServerPort);
                if (srv < 0) {
                    log("cannot reach the server " + o.ServerHost + ":" +
                        std::to_string(o.ServerPort) + ": " + std::strerror(errno));
                    close(c);
                } else {
                    setUp(c);
                    setUp(srv);
                    sessions.push_back(
                        std::make_unique<Session>(++connections, c, srv, dropper, o.Quiet));
                    log("connection " + std::to_string(connections));
                    writeStats(o.Stats, dropper.counts(), connections);
                }
            }
        }
        size_t i = 1;
        // A session accepted in this round has no entries in fds yet, so the size test ends the
        // loop before it. i moves by two even when a session is erased, which keeps the later
        // sessions matched with their entries.
        for (auto it = sessions.begin(); it != sessions.end() && i + 1 < fds.size(); i += 2) {
            Session& s = **it;
            const pollfd& pc = fds[i];
            const pollfd& ps = fds[i + 1];
            bool gone = false;
            // poll reports POLLHUP and POLLERR even when no events were asked for; the recv then
            // tells whether data is left or the connection is over.
            if (pc.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(s.Client, buf, sizeof buf, 0);
                if (n > 0) {
                    // Recorded before the filter, so dropped keys are in the file too. Connections
                    // share the file in order of arrival.
                    if (record.is_open()) record.write(buf, n).flush();
                    const uint64_t dropped = dropper.counts().Dropped;
                    s.Stream.feed(std::string_view(buf, size_t(n)), s.ToServer);
                    // Rewrites after a drop or once 256 presses have come since the last rewrite
                    // here: with a drop at press 10 and none after it, the next is due at press
                    // 266.
                    if (dropper.counts().Dropped != dropped ||
                        dropper.counts().Presses >= statsAt + 256) {
                        statsAt = dropper.counts().Presses;
                        writeStats(o.Stats, dropper.counts(), connections);
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    gone = true;
                }
            }
            if (ps.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(s.Server, buf, sizeof buf, 0);
                if (n > 0) {
                    // Noted before the viewer can receive these bytes, so when an RFB 3.3 viewer
                    // answers the server's security type, the stream already knows it.
                    s.Stream.serverBytes(std::string_view(buf, size_t(n)));
                    s.ToClient.append(buf, size_t(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    gone = true;
                }
            }
            // Sends at once instead of waiting a round for POLLOUT. If the server side fails, the
            // viewer's flush is skipped here and made up for below.
            if (!flush(s.Server, s.ToServer) || !flush(s.Client, s.ToClient)) gone = true;
            if (gone) {
                // One side left: what the other still has to get goes out, as
                // far as it goes without waiting.
                flush(s.Server, s.ToServer);
                flush(s.Client, s.ToClient);
                // Logged before the erase, which destroys the session that s refers to and closes
                // both sockets.
                log("connection " + std::to_string(s.Id) + " closed");
                it = sessions.erase(it);
                writeStats(o.Stats, dropper.counts(), connections);
            } else {
                ++it;
            }
        }
    }
    sessions.clear();
    close(lfd);
    const auto& c = dropper.counts();
    // Covers presses passed since the last rewrite, which may not have reached the file yet.
    writeStats(o.Stats, c, connections);
    log("presses " + std::to_string(c.Presses) + ", passed " + std::to_string(c.Passed) +
        ", dropped " + std::to_string(c.Dropped) + " (modifiers passed " +
        std::to_string(c.Modifiers) + ")");
    return 0;
}
