// The array as `orvikctl --json status` describes it, drawn into the page.
// Every text the daemon gives goes in as text, never as markup.

export function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
        if (value === undefined || value === null || value === false)
            continue;
        if (name === "onclick")
            node.addEventListener("click", value);
        else
            node.setAttribute(name, value === true ? "" : value);
    }
    for (const child of children.flat()) {
        if (child === null || child === undefined)
            continue;
        node.append(child instanceof Node ? child : String(child));
    }
    return node;
}

// "PORT # 2" of "PORT # 2(Controller#1)": the daemon appends the controller
// when it has several.
function barePosition(position) {
    return (position || "").replace(/\s*\(Controller#\d+\)\s*$/, "");
}

// The name that stays with the slot: the controller and its position label.
export function stableName(drive) {
    const position = barePosition(drive.position);
    return position ? `controller ${drive.controller} ${position}` : drive.name;
}

// The same drive as the console's DRIVE argument.
export function driveArgument(drive) {
    const position = barePosition(drive.position);
    if (position)
        return `controller:${drive.controller}/pos:${position.replace(/ /g, "-")}`;
    if (drive.serial)
        return `serial:${drive.serial}`;
    return String(drive.number);
}

const kLogicalDriveLook = { 0: "optimal", 1: "critical", 2: "degraded", 3: "offline" };
const kDriveLook = { 0: "optimal", 1: "critical", 2: "offline", 13: "spare", 14: "degraded", 15: "offline" };

function badge(text, look) {
    return el("span", { class: "badge " + (look || "neutral") }, text);
}

function duration(seconds) {
    if (seconds === null || seconds === undefined || seconds <= 0)
        return "";
    if (seconds < 90)
        return `${seconds} s left`;
    const minutes = Math.round(seconds / 60);
    if (minutes < 90)
        return `${minutes} min left`;
    return `${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

function operationCell(operation) {
    if (!operation)
        return el("td", { class: "operation" }, el("span", { class: "muted" }, "none"));
    const percent = Math.max(0, Math.min(100, operation.progressPercent));
    const fill = el("div", { class: "fill" });
    fill.style.width = percent + "%";
    return el("td", { class: "operation", "data-operation": operation.kind },
              el("div", {
                  class: "bar",
                  role: "progressbar",
                  "aria-valuenow": percent,
                  "aria-valuemin": 0,
                  "aria-valuemax": 100
              }, fill),
              el("span", { class: "progress-text" },
                 `${operation.kind} ${percent}%`,
                 duration(operation.secondsRemaining) ? " · " + duration(operation.secondsRemaining) : ""));
}

function table(headings, rows) {
    return el("table", {},
              el("thead", {}, el("tr", {}, headings.map(h => el("th", {}, h)))),
              el("tbody", {}, rows));
}

function actionButton(label, onclick) {
    return el("button", { type: "button", class: "small", "data-action": label, onclick }, label);
}

// act(kind, target) opens the dialog of one command.
export function renderArray(doc, act) {
    const byNumber = new Map(doc.drives.map(d => [d.number, d]));
    const controllers = el("section", { class: "card", id: "controllers" },
                           el("h2", {}, "Controllers"),
                           table(["Controller", "Type", "Bus", "Speed", "Version"],
                                 doc.controllers.map(c => el("tr", {},
                                                             el("td", {}, c.name),
                                                             el("td", {}, c.type),
                                                             el("td", {}, c.bus),
                                                             el("td", {}, c.speed),
                                                             el("td", {}, c.version)))));

    const logicalDrives = el("section", { class: "card", id: "logical-drives" },
                             el("h2", {}, "Logical drives"),
                             table(["Logical drive", "RAID level", "Size", "State", "Operation", "Members", ""],
                                   doc.logicalDrives.map(ld => el("tr", { "data-logical-drive": ld.number },
                                                                  el("td", { class: "name" }, ld.name),
                                                                  el("td", {}, ld.raid),
                                                                  el("td", {}, ld.sizeText),
                                                                  el("td", { class: "state" },
                                                                     badge(ld.stateText, kLogicalDriveLook[ld.state])),
                                                                  operationCell(ld.operation),
                                                                  el("td", { class: "members" }, ld.members.map(n => byNumber.get(n))
                                                                          .map(d => d ? stableName(d) : "")
                                                                          .join(", ")),
                                                                  el("td", { class: "buttons" },
                                                                     logicalDriveActions(ld, act))))));

    const drives = el("section", { class: "card", id: "drives" },
                      el("h2", {}, "Drives"),
                      table(["Drive", "Serial", "Model", "Size", "State", "SMART", "Media errors",
                          "Bad blocks", "Belongs to", ""],
                            doc.drives.map(d => el("tr", { "data-serial": d.serial },
                                                   el("td", { class: "name", title: d.name }, stableName(d)),
                                                   el("td", { class: "serial" }, d.serial),
                                                   el("td", { class: "model" }, d.model),
                                                   el("td", {}, d.sizeText),
                                                   el("td", { class: "state" },
                                                      badge(d.stateText, kDriveLook[d.state])),
                                                   el("td", {}, badge(d.smartText,
                                                                      /^ok$/i.test(d.smartText) ? "optimal" : "critical")),
                                                   el("td", {}, d.mediaErrors),
                                                   el("td", {}, d.badBlocks === null ? "—" : d.badBlocks),
                                                   el("td", {}, belongsTo(d, doc)),
                                                   el("td", { class: "buttons" }, driveActions(d, act))))));
    return [controllers, logicalDrives, drives];
}

function belongsTo(drive, doc) {
    if (drive.state === 13)
        return "hot spare";
    if (drive.logicalDrive === null)
        return "—";
    const ld = doc.logicalDrives.find(l => l.number === drive.logicalDrive);
    return ld ? ld.name : `Logical Drive#${drive.logicalDrive}`;
}

function logicalDriveActions(ld, act) {
    // What the daemon allows now is its to say: a refusal tells why.
    const buttons = [];
    if (ld.operation)
        buttons.push(actionButton("Stop", () => act("stop", ld)));
    buttons.push(actionButton("Check", () => act("check", ld)));
    buttons.push(actionButton("Rebuild", () => act("rebuild", ld)));
    buttons.push(actionButton("Initialize", () => act("init", ld)));
    return buttons;
}

function driveActions(drive, act) {
    const buttons = [];
    if (drive.state === 2)
        buttons.push(actionButton("Restore", () => act("restore", drive)));
    else
        buttons.push(actionButton("Fail", () => act("fail", drive)));
    if (drive.state !== 13 && drive.logicalDrive === null)
        buttons.push(actionButton("Make hot spare", () => act("spare", drive)));
    if (drive.state === 2 || drive.state === 13 || drive.state === 255)
        buttons.push(actionButton("Rebuild onto", () => act("rebuild-drive", drive)));
    return buttons;
}

// A time the daemon gave in seconds since 1970, in the browser's zone.
export function localTime(seconds, fallback) {
    if (typeof seconds !== "number")
        return fallback || "";
    return new Date(seconds * 1000).toLocaleString();
}

export function logLine(timeText, text) {
    return el("li", {}, el("time", {}, timeText), " ", el("span", {}, text));
}
