// The page: the array, redrawn from `orvikctl status` whenever an event
// arrives and at least every two seconds (every second while an operation
// runs, so its bar moves), the live events and the activity log.
import { read, followEvents } from "./console.js";
import { el, drawArray, stableName, driveArgument, localTime, logLine } from "./view.js";
import { setUpDialog, commandDialog, testAlertDialog, settingsDialog } from "./dialogs.js";

const kQuietPoll = 2000;
const kBusyPoll = 1000;
const kActivityPoll = 10000;
const kEventsShown = 50;

let statusRunning = false;
let statusAgain = false;
let timer = null;
let follower = null;
let lastDoc = null;

function $(id) {
    return document.getElementById(id);
}

function notice(text) {
    $("notice").textContent = text;
    $("notice").hidden = !text;
}

function banner(parts, look) {
    const b = $("banner");
    if (!parts) {
        b.hidden = true;
        b.replaceChildren();
        return;
    }
    b.className = "banner " + look;
    b.replaceChildren(...parts);
    b.hidden = false;
}

function startDaemon() {
    cockpit.spawn(["systemctl", "start", "orvikd.service"], { superuser: "require", err: "message" })
            .then(() => {
                notice("orvikd.service started.");
                refresh();
            }, ex => notice("systemctl start orvikd.service: " + cockpit.message(ex)));
}

function showUnreachable(message) {
    // The console's reason tells a daemon that is not running from one
    // that does not answer.
    banner([el("strong", {}, "The Orvik daemon is not answering: "),
        el("span", { class: "reason" }, message), ". If it is not running, start it with ",
        el("code", {}, "systemctl start orvikd"), " ",
        el("button", { type: "button", id: "start-daemon", onclick: startDaemon }, "Start the daemon")],
           "danger");
    // What is left on the page is what the daemon said last: nothing to
    // act on.
    $("array").classList.add("stale");
    for (const button of $("array").querySelectorAll("button"))
        button.disabled = true;
}

function showDriver(doc) {
    const d = doc.daemon;
    if (d.driverAnswering) {
        banner(null);
        return;
    }
    banner([el("strong", {}, "The controller's driver is not answering"),
        d.driverNotAnsweringSince ? " since " + localTime(d.driverNotAnsweringSince) : "",
        ". What the page shows is what the daemon saw last."], "warning");
}

function act(kind, target) {
    const ld = target.members !== undefined;
    const name = ld ? target.name : stableName(target);
    const serial = !ld && target.serial ? ` (serial ${target.serial})` : "";
    const table = {
        check: ["Start a consistency check", `Start a consistency check of ${name}.`, "Start check"],
        rebuild: ["Start a rebuild", `Start a rebuild of ${name}.`, "Start rebuild"],
        init: ["Initialize", `Initialize ${name}.`, "Initialize"],
        stop: ["Stop the operation",
            `Stop the ${target.operation ? target.operation.kind : "operation"} running on ${name}.`, "Stop"],
        fail: ["Fail a drive", `Mark ${name}${serial} failed.`, "Fail drive"],
        spare: ["Make a hot spare", `Make ${name}${serial} a hot spare.`, "Make hot spare"],
        restore: ["Restore a drive", `Restore the failed drive ${name}${serial}.`, "Restore"],
        "rebuild-drive": ["Rebuild onto a drive", `Start a rebuild onto ${name}${serial}.`, "Start rebuild"],
    };
    const [title, what, button] = table[kind];
    let typeName = null;
    if (kind === "fail" && lastDoc && target.logicalDrive !== null) {
        const owner = lastDoc.logicalDrives.find(l => l.number === target.logicalDrive);
        typeName = owner ? owner.name : null;
    }
    commandDialog({
        title,
        what,
        button,
        args: [kind, ld ? String(target.number) : driveArgument(target)],
        typeName,
        done: message => {
            notice(message);
            refresh();
        },
    });
}

function draw(doc) {
    lastDoc = doc;
    $("host").textContent = `on ${doc.host} · orvikd ${doc.daemon.version} · driver ${doc.daemon.driverVersion}`;
    // Back from a daemon that did not answer: every button anew.
    if ($("array").classList.contains("stale"))
        $("array").replaceChildren();
    $("array").classList.remove("stale");
    drawArray($("array"), doc, act);
    showDriver(doc);
}

function schedule() {
    clearTimeout(timer);
    const busy = lastDoc && lastDoc.logicalDrives.some(l => l.operation);
    timer = setTimeout(refresh, busy ? kBusyPoll : kQuietPoll);
}

function refresh() {
    if (statusRunning) {
        statusAgain = true;
        return;
    }
    statusRunning = true;
    read(["status"]).then(r => {
        statusRunning = false;
        if (r.doc && Array.isArray(r.doc.logicalDrives)) {
            draw(r.doc);
            if (!follower)
                follow();
        } else if (r.unreachable) {
            showUnreachable(r.message);
        } else {
            banner([el("strong", {}, "orvikctl status: "), r.message], "danger");
        }
        if (statusAgain) {
            statusAgain = false;
            refresh();
            return;
        }
        schedule();
    });
}

function refreshActivity() {
    read(["activity", "--last", "30"]).then(r => {
        const list = $("activity");
        if (!r.doc || !Array.isArray(r.doc.records)) {
            list.replaceChildren(el("li", { class: "muted" }, r.message));
            return;
        }
        if (!r.doc.records.length) {
            list.replaceChildren(el("li", { class: "muted" }, "The activity log is empty."));
            return;
        }
        list.replaceChildren(...r.doc.records.slice().reverse()
                .map(a => logLine(localTime(a.time, a.timeText), a.text)));
    });
}

// The controller's own log, as the daemon collected it: read when opened.
function refreshControllerEvents() {
    if (!$("controller-events").open)
        return;
    read(["controller-events"]).then(r => {
        const list = $("controller-events-list");
        if (!r.doc || !Array.isArray(r.doc.events)) {
            $("controller-events-version").textContent = "";
            list.replaceChildren(el("li", { class: "muted" }, r.message));
            return;
        }
        $("controller-events-version").textContent = `Driver information ${r.doc.driverInfoVersion}`;
        list.replaceChildren(...r.doc.events.map(e => el("li", { "data-index": e.index },
                                                         el("time", {}, `#${e.sequence}`),
                                                         ` code ${e.code}, value ${e.value}`)));
        if (!r.doc.events.length)
            list.replaceChildren(el("li", { class: "muted" }, "No controller events."));
    });
}

function addEvent(e) {
    const list = $("events");
    list.querySelector(".muted")?.remove();
    const line = logLine(localTime(e.time, e.timeText), e.text);
    line.dataset.kind = e.kind;
    list.prepend(line);
    while (list.children.length > kEventsShown)
        list.lastChild.remove();
}

let eventTimer = null;

// A burst of events redraws once.
function eventArrived(e) {
    $("follow-state").textContent = "(live)";
    addEvent(e);
    clearTimeout(eventTimer);
    eventTimer = setTimeout(() => {
        refresh();
        refreshActivity();
        refreshControllerEvents();
    }, 100);
}

function follow() {
    $("follow-state").textContent = "(live)";
    follower = followEvents(eventArrived, note => { $("follow-state").textContent = `(${note})` }, why => {
        follower = null;
        $("follow-state").textContent = why ? `(not following: ${why})` : "(not following)";
    });
}

function init() {
    setUpDialog();
    $("test-alert").addEventListener("click", () => testAlertDialog(notice));
    $("settings").addEventListener("click", () => settingsDialog(message => {
        notice(message);
        refresh();
    }));
    $("events").replaceChildren(el("li", { class: "muted" }, "No events yet."));
    $("controller-events").addEventListener("toggle", refreshControllerEvents);
    refresh();
    refreshActivity();
    setInterval(refreshActivity, kActivityPoll);
}

if (document.readyState === "loading")
    document.addEventListener("DOMContentLoaded", init);
else
    init();
