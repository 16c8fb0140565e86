// The page's one way to the daemon: orvikctl --json, run by the bridge.
// Reads go through the administrator's privileges when the session has
// them; commands need them.

// What the console answers, whatever form it answered in: one document on
// standard output (also for a refusal), or nothing there and a line on
// standard error.
export function consoleResult(stdout, stderr, exitStatus) {
    let doc = null;
    const text = (stdout || "").trim();
    if (text) {
        try {
            doc = JSON.parse(text);
        } catch (e) {
            doc = null;
        }
    }
    const status = doc && typeof doc.exitStatus === "number" ? doc.exitStatus : exitStatus;
    let message = doc && typeof doc.message === "string" ? doc.message : "";
    if (!message)
        message = (stderr || "").split("\n").map(l => l.replace(/^orvikctl: /, "").trim())
                .filter(l => l).join(" ");
    const ok = doc && typeof doc.ok === "boolean" ? doc.ok : status === 0;
    return {
        doc,
        ok,
        exitStatus: status,
        message,
        // The console runs without a terminal here, so whatever it would
        // have asked first comes back as a refusal naming the consequence.
        consequence: confirmationAsked(message),
        unreachable: !ok && (status & 3) === 3,
    };
}

const kAskedFor = ". Standard input is not a terminal: give --yes to go ahead.";

function confirmationAsked(message) {
    const at = message.indexOf(kAskedFor);
    return at < 0 ? null : message.slice(0, at);
}

function run(args, superuser) {
    return new Promise(resolve => {
        cockpit.spawn(["orvikctl", "--json", ...args], { superuser, err: "message" })
                .then((stdout, stderr) => resolve(consoleResult(stdout, stderr, 0)),
                      (ex, stdout) => {
                          if (ex.problem) {
                              resolve({
                                  doc: null, ok: false, exitStatus: -1, consequence: null,
                                  unreachable: false,
                                  message: "orvikctl could not run: " + cockpit.message(ex),
                              });
                              return;
                          }
                          resolve(consoleResult(stdout, ex.message, ex.exit_status));
                      });
    });
}

export function read(args) {
    return run(args, "try");
}

export function command(args, confirmed) {
    return run(confirmed ? ["--yes", ...args] : args, "require");
}

// Calls onEvent with every event `orvikctl events --follow` prints, one
// JSON object a line, and onNote with what it says about the following
// itself (its standard error, here in the same stream). Returns the
// process, to close it.
export function followEvents(onEvent, onNote, onEnd) {
    const proc = cockpit.spawn(["orvikctl", "--json", "events", "--follow"],
                               { superuser: "try", err: "out" });
    let pending = "";
    proc.stream(chunk => {
        pending += chunk;
        const lines = pending.split("\n");
        pending = lines.pop();
        for (const line of lines) {
            if (!line.trim())
                continue;
            let item = null;
            try {
                item = JSON.parse(line);
            } catch (e) {
                item = null;
            }
            if (item && typeof item.number === "number" && typeof item.text === "string")
                onEvent(item);
            else if (item && typeof item.message === "string")
                onNote(item.message);
            else if (!item)
                onNote(line.replace(/^orvikctl: /, ""));
        }
    });
    proc.then(() => onEnd(""), ex => onEnd(ex.message || cockpit.message(ex)));
    return proc;
}
