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

function operationText(operation, percent) {
    const left = duration(operation.secondsRemaining);
    return `${operation.kind} ${percent}%` + (left ? " · " + left : "");
}

function operationCell(operation) {
    if (!operation)
        return el("td", { class: "operation" }, el("span", { class: "muted" }, "none"));
    const percent = clampPercent(operation.progressPercent);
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
              el("span", { class: "progress-text" }, operationText(operation, percent)));
}

function clampPercent(value) {
    return Math.max(0, Math.min(100, value));
}

// The same operation further on: its bar and text change where they are.
function updateOperation(row, operation) {
    const cell = row.querySelector("td.operation");
    if (!operation || cell.dataset.operation !== operation.kind) {
        cell.replaceWith(operationCell(operation));
        return;
    }
    const percent = clampPercent(operation.progressPercent);
    cell.querySelector(".bar").setAttribute("aria-valuenow", percent);
    cell.querySelector(".fill").style.width = percent + "%";
    cell.querySelector(".progress-text").textContent = operationText(operation, percent);
}

function card(id, title, headings) {
    return el("section", { class: "card", id },
              el("h2", {}, title),
              el("table", {},
                 el("thead", {}, el("tr", {}, headings.map(h => el("th", {}, h)))),
                 el("tbody", {})));
}

function actionButton(label, onclick) {
    return el("button", { type: "button", class: "small", "data-action": label, onclick }, label);
}

// Rows stay while what they show is unchanged, so a button is not replaced
// under a person's pointer; a running operation moves on in place.
function reconcile(tbody, items) {
    const old = new Map([...tbody.children].map(row => [row.dataset.key, row]));
    items.forEach((item, i) => {
        const signature = JSON.stringify(item.shows);
        let row = old.get(item.key);
        old.delete(item.key);
        if (!row || row.dataset.signature !== signature) {
            const fresh = item.make();
            fresh.dataset.key = item.key;
            fresh.dataset.signature = signature;
            if (row)
                row.replaceWith(fresh);
            row = fresh;
        }
        if (item.update)
            item.update(row);
        if (tbody.children[i] !== row)
            tbody.insertBefore(row, tbody.children[i] || null);
    });
    for (const row of old.values())
        row.remove();
}

// Draws `doc` into `main`; act(kind, target) opens the dialog of one
// command.
export function drawArray(main, doc, act) {
    if (!main.querySelector("#drives")) {
        main.replaceChildren(
            card("controllers", "Controllers", ["Controller", "Type", "Bus", "Speed", "Version"]),
            card("logical-drives", "Logical drives",
                 ["Logical drive", "RAID level", "Size", "State", "Operation", "Members", ""]),
            card("drives", "Drives", ["Drive", "Serial", "Model", "Size", "State", "SMART",
                "Media errors", "Bad blocks", "Belongs to", ""]));
    }
    const byNumber = new Map(doc.drives.map(d => [d.number, d]));
    reconcile(main.querySelector("#controllers tbody"), doc.controllers.map(c => ({
        key: String(c.number),
        shows: c,
        make: () => el("tr", {},
                       el("td", {}, c.name),
                       el("td", {}, c.type),
                       el("td", {}, c.bus),
                       el("td", {}, c.speed),
                       el("td", {}, c.version)),
    })));
    reconcile(main.querySelector("#logical-drives tbody"), doc.logicalDrives.map(ld => {
        const members = ld.members.map(n => byNumber.get(n)).map(d => d ? stableName(d) : "");
        const { operation, ...rest } = ld;
        return {
            key: String(ld.number),
            shows: { ...rest, members, operation: operation ? operation.kind : null },
            make: () => el("tr", { "data-logical-drive": ld.number },
                           el("td", { class: "name" }, ld.name),
                           el("td", {}, ld.raid),
                           el("td", {}, ld.sizeText),
                           el("td", { class: "state" }, badge(ld.stateText, kLogicalDriveLook[ld.state])),
                           operationCell(operation),
                           el("td", { class: "members" }, members.join(", ")),
                           el("td", { class: "buttons" }, logicalDriveActions(ld, act))),
            update: row => updateOperation(row, operation),
        };
    }));
    reconcile(main.querySelector("#drives tbody"), doc.drives.map(d => {
        const belongs = belongsTo(d, doc);
        return {
            key: `${d.number}/${d.serial}`,
            shows: { ...d, belongs },
            make: () => el("tr", { "data-serial": d.serial },
                           el("td", { class: "name", title: d.name }, stableName(d)),
                           el("td", { class: "serial" }, d.serial),
                           el("td", { class: "model" }, d.model),
                           el("td", {}, d.sizeText),
                           el("td", { class: "state" }, badge(d.stateText, kDriveLook[d.state])),
                           el("td", {}, badge(d.smartText, /^ok$/i.test(d.smartText) ? "optimal" : "critical")),
                           el("td", {}, d.mediaErrors),
                           el("td", {}, d.badBlocks === null ? "—" : d.badBlocks),
                           el("td", {}, belongs),
                           el("td", { class: "buttons" }, driveActions(d, act))),
        };
    }));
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
