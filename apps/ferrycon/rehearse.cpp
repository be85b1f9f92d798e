// The rehearse command: the whole plan performed against a simulated
// terminal (or a real shell and vim), and what it saved compared with the
// payload.
#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "base/files.h"
#include "ferrycon.h"
#include "keys/keys.h"
#include "rehearse/real.h"
#include "rehearse/sim.h"
#include "runner/runner.h"
#include "watch_mode.h"

namespace kf::ferrycon {

namespace {

// The title the runner expects, as the desktop program does by default; the
// -title option names the window that the click finds, so any other title
// meets the safety gate. An empty -title switches the check off.
constexpr const char* kExpectedTitle = "vnc";

// Options that only the rehearsal knows; those shared with the plan command stay in options. They
// act on the terminal, the clock or the way the run is driven, while the plan is still made from
// options.
struct Extra {
    bool fast = false;
    bool real = false;
    std::string damage;  // a saved file that loses a character
    bool watch = false;
    int64_t lose = 0;  // every Nth key is lost
    std::string remoteLayout;
};

// Removes a folder that the command made, on every way out.
struct TempDir {
    // Empty means that there is nothing to remove. A folder named with -dir is never stored here,
    // so the user's own folder survives.
    std::string path;
    TempDir() = default;
    // Copying is ruled out because two holders of one path would both remove it, the first while
    // the second still relies on it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        if (!path.empty()) removeAll(path);
    }
};

Json textsOrNull(const std::vector<std::string>& items) {
    return items.empty() ? Json(nullptr) : Json(items);
}

// What the restore makes of files that arrived whole: the joined text, or
// on the base64 route the source's own bytes.
Expected<std::string> restoredContent(const payload::Result& res) {
    // Base64 files carry encoded text, so joining them would not give the restored content; the
    // source is read again from disk, which can fail. On other routes the texts are joined in file
    // order: "ab" and "cd" give "abcd".
    if (res.Mode == payload::Mode::Base64) return readFile(res.SourcePath);
    std::string text;
    for (const payload::File& f : res.Files) text += f.Text;
    return text;
}

// A rehearsal writes into its folder; it must never replace the file it
// rehearses.
Status guardSource(const std::string& folder, const std::vector<std::string>& names,
                   const std::string& source) {
    // Each name is resolved inside the folder before the comparison. With -dir /tmp and the source
    // /tmp/a.txt, a payload file called a.txt is refused, while the same name in another folder
    // passes.
    for (const auto& name : names) {
        if (sameFile(pathInside(folder, name), source)) {
            return failf(
                "the rehearsal would replace {}, the file it rehearses, with {}; choose "
                "another -dir",
                source, name);
        }
    }
    return {};
}

// A folder given with -dir is created when needed and kept afterwards. Otherwise a temporary one
// is made and handed to temp for removal, so temp must live as long as the folder is in use.
Expected<std::string> makeFolder(const options& o, TempDir& temp) {
    if (!o.dir.empty()) {
        if (auto st = mkdirAll(o.dir, 0755); !st) return fail(st.error());
        return o.dir;
    }
    auto dir = makeTempDir("keyferry-rehearsal-*");
    if (!dir) return fail(dir.error());
    temp.path = *dir;
    return *dir;
}

// Returns an empty function with -json, so progress lines are not printed then.
std::function<void(const runner::Progress&)> printer(const options& o, Io io) {
    if (o.json) return nullptr;
    // The last note sits behind a shared pointer because a std::function may be copied: all copies
    // then see the same note, and a repeated one is printed once.
    auto last = std::make_shared<std::string>();
    return [io, last](const runner::Progress& p) {
        if (p.Note.empty() || p.Note == *last) return;
        *last = p.Note;
        // A total of zero counts as 0% and avoids a division by zero. Otherwise the percentage is
        // cut, not rounded: 7 of 9 shows 77.
        const int64_t pct = p.Total == 0 ? 0 : p.Done * 100 / p.Total;
        io.err << fmt::format("  [{:3d}%] {}\n", pct, p.Note);
    };
}

// Runs the restore command's result through the real shell's folder and
// records what came out.
void checkRestored(envelope& env, const payload::Result& res, const std::string& folder,
                   rehearse::RealTerminal& term, std::vector<std::string>& lines, Io io) {
    // The wait comes first because the restored file can be judged only after the command has
    // finished. Every failure below adds a problem to the envelope and prints the screen to
    // stderr, so the reader sees what the shell said.
    if (auto st = term.Settle(); !st) {
        env.addError("the restore command did not finish: " + st.error().message());
        io.err << term.Screen() << "\n";
        return;
    }
    const std::string name = payload::RestoredName(res);
    auto content = readFile(joinPath(folder, name));
    if (!content) {
        // The md5 check says what to type again: that is the news. Its line
        // starts the line; the echoed command only holds its text.
        const std::string screen = term.Screen();
        // Searching from the end finds the latest verdict. For a screen ending in "\ndamaged
        // a.txt\n$ " the text after the first line break up to the next one is taken, "damaged
        // a.txt". If no line break follows, the length is huge and substr stops at the end of the
        // screen.
        const size_t at = screen.rfind("\ndamaged ");
        env.addError(at != std::string::npos
                         ? screen.substr(at + 1, screen.find('\n', at + 1) - at - 1)
                         : fmt::format("the restore command did not create {}", name));
        io.err << screen << "\n";
        return;
    }
    const std::string got = payload::MD5Hex(*content);
    // The name, size and both md5 sums are recorded whether or not they agree; a mismatch then
    // adds a problem on top.
    lines.push_back(fmt::format("{} ({} bytes, md5 {}; expected {})", name, content->size(), got,
                                res.RemoteMD5));
    env.Messages.push_back(
        fmt::format("restored {}: md5 {}, expected {}", name, got, res.RemoteMD5));
    if (!equalFold(got, res.RemoteMD5)) {
        env.addError(
            fmt::format("the restored file {} has md5 {}, expected {}", name, got, res.RemoteMD5));
        io.err << term.Screen() << "\n";
    }
}

// The terminal the plan is performed against: the simulated one, or a real
// shell and vim started in the folder with a throwaway HOME.
Expected<std::unique_ptr<rehearse::Terminal>> openTerminal(const options& o, const Extra& x,
                                                           const std::string& folder, Clock& clock,
                                                           TempDir& home) {
    // The simulated terminal is the only one given the clock, so its waits can run on virtual
    // time. It needs no home folder, so home stays empty and its destructor removes nothing.
    if (!x.real) {
        auto sim = rehearse::New(folder, clock);
        sim->ClickTitle = o.title;
        sim->DamageFile = x.damage;
        return std::unique_ptr<rehearse::Terminal>(std::move(sim));
    }
    auto h = makeTempDir("keyferry-home-*");
    if (!h) return fail(h.error());
    // The path is stored before the shell is started, so the folder is removed even when the start
    // fails.
    home.path = *h;
    rehearse::RealOptions ro;
    ro.Dir = folder;
    ro.Home = home.path;
    ro.ClickTitle = o.title;
    ro.DamageFile = x.damage;
    auto started = rehearse::StartReal(ro);
    if (!started) return fail(started.error());
    return std::unique_ptr<rehearse::Terminal>(std::move(*started));
}

// Compares every payload file with what the terminal saved; the matches are
// returned, the rest become problems.
std::vector<std::string> compareFiles(envelope& env, const std::vector<const payload::File*>& files,
                                      rehearse::Terminal& term) {
    // Judges each file on its own and goes on after a failure, so one run reports every missing or
    // differing file. A match needs equal bytes; the md5 in the line is the payload's and is not
    // computed from the saved file.
    std::vector<std::string> compared;
    for (const payload::File* fp : files) {
        const payload::File& f = *fp;
        const auto saved = term.File(f.Name);
        if (!saved) {
            env.addError(f.Name + " was not written by the simulated terminal");
        } else if (*saved == f.Text) {
            compared.push_back(
                fmt::format("{}: identical ({} bytes, md5 {})", f.Name, f.Text.size(), f.MD5));
        } else {
            env.addError(
                fmt::format("{} does not match the payload ({} bytes typed, {} bytes in the file)",
                            f.Name, f.Text.size(), saved->size()));
        }
    }
    return compared;
}

// What printFindings shows, gathered in steps: cmdRehearse sets run and folder, recordFindings
// reads the terminal, and checkRestored adds to restored after a real run.
struct Findings {
    std::string folder;
    int64_t clicks = 0;
    std::vector<std::string> files, errors, compared, restored;
    Status run;
};

// A run that stopped early still prints its clicks, files and matches, with the reason on a line
// of its own.
void printFindings(const Findings& f, Io io) {
    io.out << fmt::format("rehearsal in {}\n", f.folder);
    io.out << fmt::format("  clicks      : {}\n", f.clicks);
    io.out << fmt::format("  files       : {}\n", join(f.files, ", "));
    for (const auto& c : f.compared) io.out << fmt::format("  ok          : {}\n", c);
    for (const auto& e : f.errors) io.out << fmt::format("  problem     : {}\n", e);
    if (!f.run) io.out << fmt::format("  stopped     : {}\n", f.run.error().message());
    for (const auto& r : f.restored) io.out << fmt::format("  restored    : {}\n", r);
}

// The real restore command runs on this machine: its names must not reach
// outside the rehearsal folder.
std::optional<CommandResult> checkRealNames(const options& o, const payload::Result& res) {
    // An empty reason means that the real shell and vim can be used. For the caller, an empty
    // optional means carry on, and a value is the finished result to return.
    if (auto why = rehearse::RealUnavailable(); !why.empty())
        return failed(ExitTool, Error("cannot rehearse with -real: " + why));
    // The remote name comes from the option with surrounding blanks removed, the output name from
    // the payload result, where it is already settled. The first name that leads outside ends the
    // command.
    const std::pair<const char*, std::string> names[] = {
        {"-remote", std::string(trimSpace(o.remote))}, {"-out", res.OutputName}};
    for (const auto& [option, name] : names) {
        if (leavesFolder(name))
            return failed(ExitTool,
                          Error(fmt::format("{} {} leaves the rehearsal folder; with -real the "
                                            "restore command runs on this machine, so give a "
                                            "name inside -dir",
                                            option, quote(name))));
    }
    return std::nullopt;
}

// Why a console that passes physical keys garbles, and what fixes it.
void printGarbles(const layouts::Layout& sender, const layouts::Layout& receiver, Io io) {
    // The sender's layout decides which key position is pressed and the receiver's decides which
    // character it gives. Swapping the two arguments would describe the opposite mistake.
    const auto garbles = layouts::Garbles(sender, receiver);
    if (garbles.empty()) {
        io.out << fmt::format(
            "  layouts     : {} key positions arrive unchanged on a {} keyboard\n", sender.Name(),
            receiver.Name());
        return;
    }
    std::vector<std::string> parts;
    for (const auto& g : garbles)
        parts.push_back(fmt::format("{} -> {}", quote(std::string(1, g.sent)), g.arrives));
    io.out << fmt::format(
        "  layouts     : {} of 95 characters typed with {} key positions arrive "
        "otherwise on a {} keyboard: {}\n",
        garbles.size(), sender.Name(), receiver.Name(), join(parts, ", "));
    // The advice names the receiver's layout because the positions typed must be those that the
    // remote machine will read.
    io.out << fmt::format(
        "  fix         : -layout {} types the key positions that a {} keyboard "
        "needs\n",
        receiver.Name(), receiver.Name());
}

}  // namespace

namespace {

// The plan's options are registered first, so both commands accept the same ones. Arguments that
// are not options are refused, as in cmdPlan.
void addRehearseFlags(FlagSet& fs, options& o, Extra& x) {
    addPlanFlags(fs, o);
    fs.stringVar(&o.dir, "dir", "",
                 "where the simulated terminal writes its files (default: a temporary folder)");
    // The default equals kExpectedTitle, so the click is accepted. With -title foo the terminal
    // offers "foo" while the runner still expects "vnc", which sets off the gate.
    fs.stringVar(&o.title, "title", "vnc",
                 "the window title the simulated terminal has (use a different one to test the "
                 "safety gate)");
    fs.boolVar(&x.fast, "fast", false,
               "run on a virtual clock: the same plan, events and report, without the waiting");
    fs.stringVar(&x.damage, "damage", "",
                 "the saved file NAME loses a character, as over a lossy console: see how the "
                 "restore names the broken slice and -only types it again");
    fs.boolVar(&x.real, "real", false,
               "perform the plan against a real shell and vim in a pseudo-terminal, then run the "
               "restore command and check the restored file's md5");
    fs.stringVar(&x.remoteLayout, "remote-layout", "",
                 "the simulated remote machine's keyboard layout, as a console that passes "
                 "physical keys meets it (default: none, the keys arrive as typed)");
    fs.boolVar(&x.watch, "watch", false,
               fmt::format("read each file's verdict from the simulated screen and type a "
                           "damaged file again, as type -watch does (slices of {} bytes unless "
                           "-slice says otherwise)",
                           loop::kSliceBytes));
    fs.intVar(&x.lose, "lose", 0,
              "the simulated console loses every Nth key press (0: none), to see -watch repair "
              "it");
    fs.refuseArguments();
}

// The options that the rehearsal's terminal cannot honour, as a usage error.
Status checkExtra(const options& o, const Extra& x) {
    // These combinations are refused before a payload is prepared or a folder is made, so a usage
    // error leaves nothing behind. The shared test of -only comes last.
    if (x.lose < 0) return failf("-lose {}: give a number of keys, 0 for none", x.lose);
    if (x.watch && x.real)
        return failf(
            "-watch reads the remote screen's pixels, and the real terminal here has none: "
            "rehearse -watch with the simulated terminal");
    if (x.lose > 0 && x.real) return failf("-lose works with the simulated terminal only");
    return checkOnly(o);
}

}  // namespace

namespace {

Expected<const layouts::Layout*> remoteLayoutOption(const std::string& name) {
    // There are three outcomes: a null pointer when the option is absent, a layout when the name
    // is known, and an error that lists the known names. Callers must check for the error first
    // and for null second.
    if (name.empty()) return nullptr;
    if (const layouts::Layout* l = layouts::Find(name)) return l;
    return failf("unknown -remote-layout {} (one of: {})", quote(name),
                 join(layouts::Names(), ", "));
}

// The simulated terminal's knobs. With -watch it also restores the slices
// in its folder, as the typed restore command would.
Status setUpSim(rehearse::Terminal& term, const Extra& x, const layouts::Layout* remote,
                const std::string& folder, const Prepared& prepared) {
    // The real terminal has no such settings. The cast then gives null and the function succeeds
    // without doing anything, so callers need not ask which terminal they hold.
    auto* sim = dynamic_cast<rehearse::Sim*>(&term);
    if (!sim) return {};
    sim->RemoteLayout = remote;
    sim->LoseEvery = x.lose;
    if (!x.watch) return {};
    const payload::Result& res = *prepared.payload;
    // The expected content is made before the run and moved into the simulated shell. If the
    // source cannot be read on the base64 route, the rehearsal ends here, before a key is pressed.
    auto made = restoredContent(res);
    if (!made) return fail(made.error());
    sim->Shell = rehearse::RestoreInFolder(folder, loop::RestoreCommand(prepared.request), res,
                                           std::move(*made));
    return {};
}

// The folder the terminal writes to, when no file it writes would
// overwrite the source.
Expected<std::string> workFolder(const options& o, const Extra& x, const payload::Result& res,
                                 TempDir& temp) {
    // The folder must exist before the names can be compared with the source, and the comparison
    // must pass before a terminal is opened on it, since from then on files may be replaced.
    auto folder = makeFolder(o, temp);
    if (!folder) return folder;
    std::vector<std::string> written;
    for (const auto& f : res.Files) written.push_back(f.Name);
    // Only these two modes perform the restore, so only then can the restored file's name collide
    // with the source.
    if (x.real || x.watch) written.push_back(payload::RestoredName(res));
    if (auto st = guardSource(*folder, written, o.file); !st) return fail(st.error());
    return folder;
}

void printVirtualTime(Duration took, const std::vector<keys::Item>& plan, Io io) {
    io.out << fmt::format("  time        : {} on a virtual clock (the plan's estimate: {})\n",
                          keys::DurationShort(took), keys::DurationShort(keys::Estimate(plan)));
}

// What the terminal holds after the run, compared with the payload, into
// the report.
void recordFindings(envelope& env, Findings& f, rehearse::Terminal& term, const Prepared& prepared,
                    const std::optional<WatchResult>& watched) {
    // Must run after the plan has been performed, because it reads the terminal's final state.
    // Problems are added in a fixed order: why the run stopped, what the terminal complained of,
    // then the files that differ.
    f.clicks = term.Clicks();
    f.files = term.Files();
    f.errors = term.Errors();
    if (!f.run) env.addError(f.run.error().message());
    for (const auto& e : f.errors) env.addError(e);
    // The files come from the request and not from the whole payload, so with -only the slices
    // left out are not reported as missing. The result is used without a check, which relies on
    // checkOnly having accepted the list earlier.
    f.compared = compareFiles(env, *job::FilesToType(prepared.request), term);
    Json record;
    record["simulatedClicks"] = f.clicks;
    record["filesWritten"] = textsOrNull(f.files);
    record["terminalErrors"] = textsOrNull(f.errors);
    record["compared"] = textsOrNull(f.compared);
    // The key exists only after a watched run; the other lists are present in every record, as
    // null when empty.
    if (watched) record["watch"] = watched->Record;
    env.Rehearsal = std::move(record);
}

}  // namespace

// Options are checked first, then the payload is prepared, the folder and terminal are opened, the
// plan is performed, and the outcome is recorded before it is printed. Failures before the run
// return an error; what goes wrong during it becomes part of the report.
CommandResult cmdRehearse(envelope& env, const std::vector<std::string>& args, Io io) {
    FlagSet fs("rehearse", io.err);
    options o;
    Extra x;
    addRehearseFlags(fs, o, x);
    if (auto st = fs.parse(args); !st) return failed(ExitUsage, st.error());
    if (auto st = checkExtra(o, x); !st) return failed(ExitUsage, st.error());
    auto layout = layoutOption(o.layout);
    if (!layout) return failed(ExitUsage, layout.error());
    auto remote = remoteLayoutOption(x.remoteLayout);
    if (!remote) return failed(ExitUsage, remote.error());
    // This has to happen before prepare, which cuts the payload. An explicit -slice is not zero
    // and is left alone.
    if (x.watch && o.sliceBytes == 0) o.sliceBytes = loop::kSliceBytes;

    auto prepared = prepare(o, fs);
    if (!prepared) return failed(prepareExit(prepared.error()), prepared.error());
    const payload::Result& res = *prepared->payload;
    const std::vector<keys::Item>& plan = prepared->plan;
    // The names are checked before any folder is made or shell started, because the restore
    // command will really be executed.
    if (x.real) {
        if (auto r = checkRealNames(o, res)) return *r;
    }

    // Locals are destroyed in reverse order, so the terminal declared further down goes first and
    // the folders it works in are removed after it. Moving these below the terminal would delete
    // them while it still exists.
    TempDir temp, home;
    auto folder = workFolder(o, x, res, temp);
    if (!folder) return failed(ExitTool, folder.error());

    // Lives in this scope because the terminal and the runner may hold a reference to it. It must
    // be declared before them so that it outlasts them.
    FakeClock fakeClock;
    Clock& clock = x.fast ? static_cast<Clock&>(fakeClock) : SystemClock::instance();
    auto term = openTerminal(o, x, *folder, clock, home);
    if (!term) return failed(ExitTool, term.error());
    if (auto st = setUpSim(**term, x, *remote, *folder, *prepared); !st)
        return failed(ExitTool, st.error());

    runner::RunOptions ro;
    // The runner is given the fixed expected title and not o.title, or the two would always agree
    // and the title check could not fail.
    ro.Title = o.title.empty() ? "" : kExpectedTitle;
    ro.OnProgress = printer(o, io);
    ro.Layout = *layout;
    // Start and end are read from the clock that the run uses, so with -fast the difference is
    // virtual time and can be set against the plan's estimate.
    const auto began = clock.now();
    Findings f;
    std::optional<WatchResult> watched;
    // A watched run takes the place of the plain one: only one of the two performs the typing.
    // Either way f.run ends up holding the outcome, so the steps below need not tell them apart.
    if (x.watch) watched = runWatched({"rehearse", args, &*prepared}, **term, ro, clock);
    f.run = watched ? watched->Report.Outcome : runner::New(**term, ro, clock).Run(plan);
    const Duration took = clock.now() - began;

    f.folder = *folder;
    env.JSON = o.json;
    env.Plan = buildPlanReport(*prepared, plan);
    recordFindings(env, f, **term, *prepared, watched);
    // The restored file is checked only for a real terminal and only after a complete run; a run
    // that stopped may not have reached the restore command. This has to come before printing,
    // since it fills f.restored.
    auto* real = dynamic_cast<rehearse::RealTerminal*>(term->get());
    if (real && f.run) checkRestored(env, res, *folder, *real, f.restored, io);

    if (!o.json) {
        printFindings(f, io);
        if (watched)
            for (const auto& line : watched->Lines)
                io.out << fmt::format("  watch       : {}\n", line);
        // Without a named local layout the comparison takes the US layout as the sender.
        if (*remote) printGarbles(*layout ? **layout : layouts::Us(), **remote, io);
        if (x.fast) printVirtualTime(took, plan, io);
    }
    // Any recorded problem turns the exit code into ExitFindings, though the command itself
    // succeeded and its report is complete. A script can so tell a failed rehearsal from one that
    // could not be held.
    return ok(env.Problems.empty() ? ExitOK : ExitFindings);
}

}  // namespace kf::ferrycon
