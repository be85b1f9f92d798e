// The upload core shared by the console program and the desktop program.
#include "job/upload.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/process.h"

namespace kf::job {
namespace {

using payload::Mode;

std::unexpected<Error> tagged(const Error& sentinel, const Error& err) {
    return fail(Error::wrap(sentinel, err.message()));
}

// Text that only its carriage returns keep off the text route.
bool isCrlfText(std::string_view data) {
    if (data.find('\r') == std::string_view::npos) return false;
    for (size_t i = 0; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == '\r') {
            if (i + 1 >= data.size() || data[i + 1] != '\n') return false;
            continue;
        }
        if (c != '\t' && c != '\n' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// The local file, held or read again from its path on each pass.
struct Local {
    std::string content;
    payload::Source read;
    payload::Scan scan;
};

// src with each piece refused once the caller no longer wants the upload.
payload::Source stoppable(payload::Source src, const std::function<bool()>& stopped) {
    if (!stopped) return src;
    return [src = std::move(src), stopped](const std::function<Status(std::string_view)>& take) {
        return src([&](std::string_view piece) -> Status {
            if (stopped()) return fail(ErrCancelled);
            return take(piece);
        });
    };
}

// A device or a pipe would be read without end, a folder not at all.
Status openSource(const UploadRequest& req, Local& s) {
    if (auto st = requireRegularFile(req.Path); !st) return st;
    s.read = stoppable(
        [path = req.Path](const std::function<Status(std::string_view)>& take) {
            return readChunks(path, take);
        },
        req.Stopped);
    if (req.Hold) {
        std::string content;
        // Grown piece by piece, a large file would be copied again and again.
        std::error_code ec;
        if (const auto size = std::filesystem::file_size(u8path(req.Path), ec); !ec)
            content.reserve(size_t(size));
        auto st = s.read([&](std::string_view piece) -> Status {
            content.append(piece);
            return {};
        });
        if (!st) return st;
        s.content = std::move(content);
        // Handed on in pieces, so that a preparation no longer wanted stops soon.
        s.read = stoppable(payload::sourceOf(s.content, size_t(1) << 20), req.Stopped);
    }
    auto scan = payload::ScanSource(s.read);
    if (!scan) return fail(scan.error());
    s.scan = std::move(*scan);
    return {};
}

// The plan to type: the one the route was counted with when it is that
// plan, else built here.
Status finishPlan(Upload& up, std::optional<std::vector<keys::Item>> counted) {
    Request req = up.PlanRequest;
    req.Payload = &up.Payload;
    if (!req.Only.empty())
        if (auto files = FilesToType(req); !files) return tagged(ErrSlices, files.error());
    if (counted) {
        up.Plan = std::move(*counted);
    } else {
        auto plan = Build(req);
        if (!plan) return tagged(ErrPlan, plan.error());
        up.Plan = std::move(*plan);
    }
    return {};
}

}  // namespace

Expected<Upload> PrepareUpload(const UploadRequest& req) {
    Local src;
    if (auto st = openSource(req, src); !st)
        return is(st.error(), ErrCancelled) ? fail(st.error()) : tagged(ErrSource, st.error());
    const std::string own = baseName(req.Path);
    // The default restored name is typed by the restore command.
    const std::string typeable = payload::TypeableName(own);
    std::optional<payload::Options> made[2];  // per route, what it was prepared with
    bool ownOutput[2] = {false, false};       // per route, whether Output was left to us
    const PrepareOn prepare = [&](Mode m, bool keep) -> Expected<payload::Result> {
        if (req.Stopped && req.Stopped()) return fail(ErrCancelled);
        auto names = req.NamesFor(m);
        if (!names) return fail(names.error());
        payload::Options o = req.Options;
        o.Route = m;
        o.RemoteName = names->Remote;
        ownOutput[int(m)] = names->Output.empty();
        o.OutputName = ownOutput[int(m)] ? typeable : names->Output;
        if (m == Mode::Base64)
            if (auto st = payload::ValidateOutputName(o.OutputName); !st) return fail(st.error());
        made[int(m)] = o;
        payload::TypedSink* sink = keep && req.SinkFor ? req.SinkFor(m) : nullptr;
        auto p = req.Hold ? payload::Prepare(src.read, src.scan, o)
                          : payload::PrepareStream(src.read, src.scan, o, sink);
        if (!p) return is(p.error(), ErrCancelled) ? p : tagged(ErrPayload, p.error());
        return p;
    };
    auto routed = PrepareRouted(req.Ask, src.scan.Route, req.Plan, prepare);
    if (!routed) return fail(routed.error());

    Upload up;
    up.Payload = std::move(routed->Payload);
    const Mode mode = up.Payload.Mode;
    up.Options = *made[int(mode)];
    if (mode == Mode::Text) {
        // The typed file is the remote file: no output name comes into play.
        up.Payload.OutputName = up.Options.RemoteName;
    } else if (ownOutput[int(mode)] && typeable != own) {
        up.Renamed = typeable;
    }
    up.Payload.SourcePath = req.Path;
    up.Payload.SourceName = own;
    up.Taken = routed->Taken;
    up.Other = routed->Other;
    up.CrlfText = mode == Mode::Base64 && req.Hold && isCrlfText(src.content);
    up.PlanRequest = req.Plan;
    up.PlanRequest.Payload = nullptr;
    if (req.Typed)
        if (auto st = finishPlan(up, std::move(routed->Plan)); !st) return fail(st.error());
    return up;
}

}  // namespace kf::job
