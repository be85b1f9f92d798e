/*
 * Runs one client program and records it as a Step. RunStepWith hands the program to runProcess
 * with the caller's token and folds each ending, whether an exit code, a stop or a failed start,
 * into the same fields, so callers need only look at Failed and the texts. The other functions
 * shape text for the log and the error message.
 */
#include <chrono>

#include "transfer/transfer.h"

namespace kf::transfer {

std::string Step::Output() const {
    return std::string(trimSpace(Stdout + Stderr));
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const auto& a : args) {
        line.push_back(' ');
        // Quotes only arguments with a space or tab: scp, "a b" and c become scp "a b" c. Other
        // characters are not escaped; the process itself gets the list of arguments, not this
        // text.
        if (a.find_first_of(" \t") != std::string::npos) {
            line += "\"" + a + "\"";
        } else {
            line += a;
        }
    }
    return line;
}

std::vector<std::string> interestingLines(std::string_view output) {
    std::vector<std::string> out;
    for (std::string line : split(trimSpace(output), '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto t = trimSpace(line);
        if (t.empty()) continue;
        out.emplace_back(t);
        // Limits what one step adds to the log to 12 lines and this notice.
        if (out.size() == 12) {
            out.emplace_back("... (the full output is in the report)");
            break;
        }
    }
    return out;
}

std::string describeStartError(const Error& err) {
    const std::string text = err.message();
    const std::string lower = toLowerAscii(text);
    if (lower.find("dll") != std::string::npos || lower.find("0xc0000135") != std::string::npos)
        return "the program could not be started (a DLL it needs is probably missing next to "
               "it): " +
               text;
    return "the program could not be started: " + text;
}

Step RunStepWith(const CancelToken& ctx, const std::string& name, const std::string& program,
                 const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& input, const LogFn& log) {
    Step step;
    step.Name = name;
    step.Command = CommandLine(program, args);
    // Callers may pass the path of a program that was not found; it becomes a failed step without
    // a start.
    if (program.empty()) {
        step.Failed = true;
        step.Stderr = "the program is missing";
        return step;
    }
    // Shows the program and its arguments, but not env or input.
    if (log) log("running: " + step.Command);

    ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.env = env;
    spec.input = input;
    spec.hideWindow = true;
    spec.cancel = ctx;
    const auto start = std::chrono::steady_clock::now();
    auto run = runProcess(spec);
    step.Duration = std::chrono::steady_clock::now() - start;

    if (run) {
        step.Stdout = std::move(run->out);
        step.Stderr = std::move(run->err);
        step.ExitCode = run->exitCode;
        // A stopped run counts as failed even if its exit code is 0.
        step.Failed = run->exitCode != 0 || run->stopped.has_value();
        // Without this line a run cut short would look like a silent failure.
        if (run->stopped)
            step.Stderr = std::string(trimSpace(step.Stderr)) +
                          "\nthe program was stopped: " + run->stopped->message();
    } else {
        // The program never ran, so there is no exit code to report.
        step.ExitCode = -1;
        step.Failed = true;
        step.Stderr = std::string(trimSpace(step.Stderr)) + "\n" + describeStartError(run.error());
    }

    if (log) {
        const auto rounded = std::chrono::round<std::chrono::milliseconds>(step.Duration);
        log(fmt::format("  {} exited {} after {}", program, step.ExitCode,
                        durationText(std::chrono::duration_cast<kf::Duration>(rounded))));
        for (const auto& line : interestingLines(step.Stdout + step.Stderr)) log("  | " + line);
    }
    return step;
}

}  // namespace kf::transfer
