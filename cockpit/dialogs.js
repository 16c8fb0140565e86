// Every command behind a dialog. The console decides what needs a second
// word: the page runs it without --yes first, and where the console would
// have asked, shows its very sentence and runs it again with --yes only
// once the person has agreed (and typed the logical drive's name where all
// its data would become unreachable).
import { el } from "./view.js";
import { command, read } from "./console.js";

let onGo = null;

function $(id) {
    return document.getElementById(id);
}

function show({ title, body, go, danger }) {
    $("dialog-title").textContent = title;
    $("dialog-body").replaceChildren(...body);
    $("dialog-error").hidden = true;
    setGo(go, danger);
    $("dialog-cancel").textContent = "Cancel";
    $("dialog-cancel").disabled = false;
    if (!$("dialog").open)
        $("dialog").showModal();
}

function setGo(label, danger) {
    const button = $("dialog-go");
    button.hidden = !label;
    button.disabled = false;
    button.textContent = label || "";
    button.className = danger ? "danger" : "primary";
}

function close() {
    onGo = null;
    $("dialog").close();
}

// The outcome stays in the dialog when it is a refusal: the reason is what
// the person needs to read.
function refused(message) {
    $("dialog-error").textContent = message || "The console gave no reason.";
    $("dialog-error").hidden = false;
    setGo(null);
    $("dialog-cancel").textContent = "Close";
    $("dialog-cancel").disabled = false;
    onGo = null;
}

export function setUpDialog() {
    $("dialog-form").addEventListener("submit", event => {
        event.preventDefault();
        if (!onGo)
            return;
        const go = onGo;
        $("dialog-go").disabled = true;
        $("dialog-cancel").disabled = true;
        $("dialog-error").hidden = true;
        go();
    });
    $("dialog-cancel").addEventListener("click", close);
}

// what: the sentence saying what the command does; typeName: the name to
// type when the consequence is that a logical drive goes offline.
export function commandDialog({ title, what, button, args, typeName, done }) {
    const finish = r => {
        if (r.ok) {
            close();
            done(r.message);
        } else {
            refused(r.message);
        }
    };
    onGo = () => command(args, false).then(r => {
        if (!r.consequence) {
            finish(r);
            return;
        }
        askAgain(title, r.consequence, typeName, () => command(args, true).then(finish));
    });
    show({ title, body: [el("p", {}, what)], go: button });
}

function askAgain(title, consequence, typeName, proceed) {
    const body = [el("p", { class: "consequence" }, consequence + ".")];
    const mustType = typeName && /will go Offline/.test(consequence);
    let input = null;
    if (mustType) {
        input = el("input", { type: "text", id: "type-name", autocomplete: "off", spellcheck: "false" });
        body.push(el("label", { for: "type-name" }, "Type ", el("strong", {}, typeName), " to go ahead:"),
                  input);
    }
    show({ title, body, go: "Go ahead", danger: true });
    if (input) {
        $("dialog-go").disabled = true;
        input.addEventListener("input", () => { $("dialog-go").disabled = input.value !== typeName });
        input.focus();
    }
    onGo = proceed;
}

export function testAlertDialog(done) {
    onGo = () => command(["test-alert"], false).then(r => {
        const results = r.doc && Array.isArray(r.doc.results) ? r.doc.results : [];
        if (!results.length && !r.ok && r.message) {
            refused(r.message);
            return;
        }
        show({
            title: "Test alert",
            body: [results.length
                ? el("ul", { class: "results" },
                     results.map(t => el("li", { class: t.ok ? "ok" : "failed" },
                                         `${t.target}: ${t.result}`)))
                : el("p", {}, "No alert program and no mail address is configured.")],
            go: null,
        });
        $("dialog-cancel").textContent = "Close";
        done(r.ok ? "Every alert target reported success." : "");
    });
    show({
        title: "Send a test alert",
        body: [el("p", {}, "The daemon sends a test alert through every alert program and mail " +
                   "address it is configured with, and each one's result is shown here.")],
        go: "Send",
    });
}

export function settingsDialog(done) {
    read(["settings"]).then(r => {
        if (!r.doc || !Array.isArray(r.doc.fields)) {
            show({ title: "Settings", body: [], go: null });
            refused(r.message || "This console does not describe its settings.");
            return;
        }
        const inputs = new Map();
        const rows = r.doc.fields.map(f => {
            const id = "setting-" + f.name;
            const input = f.boolean
                ? el("input", { type: "checkbox", id, disabled: !f.settable })
                : el("input", {
                    type: "number", id, min: f.minimum, max: f.maximum, step: 1,
                    required: true, disabled: !f.settable
                });
            if (f.boolean)
                input.checked = r.doc[f.name] !== 0;
            else
                input.value = r.doc[f.name];
            inputs.set(f.name, { input, field: f });
            return el("div", { class: "field" },
                      el("label", { for: id }, f.name),
                      input,
                      el("span", { class: "muted" },
                         f.meaning + (f.boolean || !f.settable ? "" : ` (${f.minimum} to ${f.maximum})`)));
        });
        onGo = () => {
            const assignments = [];
            for (const [name, { input, field }] of inputs) {
                if (!field.settable)
                    continue;
                const value = field.boolean ? (input.checked ? 1 : 0) : Number(input.value);
                if (value !== r.doc[name])
                    assignments.push(`${name}=${value}`);
            }
            if (!assignments.length) {
                close();
                return;
            }
            command(["settings", "set", ...assignments], false).then(s => {
                if (!s.ok) {
                    refused(s.message);
                    return;
                }
                close();
                const notes = s.doc && Array.isArray(s.doc.notes) ? s.doc.notes : [];
                done(["Settings saved.", ...notes].join(" "));
            });
        };
        const reset = el("button", {
            type: "button",
            id: "settings-reset",
            class: "link",
            onclick: () => commandDialog({
                title: "Reset the settings",
                what: "Reset the daemon's settings to their defaults.",
                button: "Reset",
                args: ["settings", "reset"],
                done: () => done("Settings reset to their defaults."),
            }),
        }, "Reset to defaults…");
        show({ title: "Settings", body: [...rows, reset], go: "Save" });
    });
}
