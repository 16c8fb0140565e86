#!/usr/bin/env python3
"""The Orvik page in a real Cockpit and a real browser.

A simulated controller and orvikd in a temporary root; cockpit-ws serving
this user's session with the page found through XDG_DATA_DIRS; headless
Chromium driven through chromedriver. Every process started here is
stopped again, and every wait has a deadline. Screenshots of each state go
to the artifacts directory.

Exit status 77 (skipped) where cockpit-ws, the bridge, Chromium,
chromedriver or Selenium are missing.
"""
import argparse
import json
import os
import signal
import socket
import sys
import time

sys.dont_write_bytecode = True  # the tests run from the source tree
from cockpit_bed import Bed, Failure, free_port, shell_installed, tools, wait_for  # noqa: E402

SKIPPED = 77
# Well inside ctest's time-out, so the clean-up still runs.
OWN_DEADLINE_SECONDS = 90
# How long the daemon waits for the driver, and the page between two reads
# of the status while nothing runs.
DRIVER_DEADLINE_SECONDS = 4
PAGE_POLL_SECONDS = 2
# A driver back again is tried once a poll cycle at first, then less often.
RESTORE_SECONDS = 20
SCENARIO_SERIALS = ["Y200H7KE", "Y210H7KE", "Y220H7KE", "Y230H7KE"]


def out_of_time(signo, frame):
    raise Failure("the test ran past its own deadline of %d s" % OWN_DEADLINE_SECONDS)


def told_to_stop(signo, frame):
    # Python's own way with SIGTERM skips the clean-up.
    raise Failure("the test was sent signal %d" % signo)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--page", required=True, help="the page's source directory")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--artifacts", required=True, help="where the screenshots go")
    args = parser.parse_args()

    found, missing = tools()
    if missing:
        print("SKIPPED: the browser test needs " + ", ".join(missing) +
              " (scripts/test.sh installs them)")
        return SKIPPED

    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    os.makedirs(args.artifacts, exist_ok=True)
    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, told_to_stop)
    signal.alarm(OWN_DEADLINE_SECONDS)
    bed = Bed(os.path.abspath(args.bin), args.artifacts)
    driver = None
    try:
        os.symlink(os.path.abspath(args.page), os.path.join(bed.root, "share/cockpit/orvik"))
        bed.start("orvik-sim", [os.path.join(bed.bin, "orvik-sim"), "serve", "--root", bed.root,
                                "--scenario", args.scenario, "--socket", bed.socket],
                  death_signal=signal.SIGKILL)
        wait_for("the simulator's socket", lambda: os.path.exists(bed.socket))
        hook = os.path.join(bed.root, "hook.sh")
        with open(hook, "w") as f:
            f.write("#!/bin/sh\ncat >/dev/null\n")
        os.chmod(hook, 0o755)
        os.makedirs(os.path.join(bed.root, "etc/orvik"))
        with open(os.path.join(bed.root, "etc/orvik/orvikd.conf"), "w") as f:
            f.write("AlertProgram=%s\nAlertTimeout=5\n" % hook)
        bed.start("orvikd", [os.path.join(bed.bin, "orvikd"), "--foreground"])
        wait_for("the daemon answering",
                 lambda: bed.console("--json", "status").returncode & 3 != 3)
        r = bed.console("settings", "set", "pollInterval=1")
        if r.returncode != 0:
            raise Failure("settings set pollInterval=1: " + r.stderr)
        bed.ctl("speed", "4000000")

        web_port = free_port()
        bed.start("cockpit-ws", [found["cockpit-ws"], "--local-session=cockpit-bridge", "--no-tls",
                                 "-a", "127.0.0.1", "-p", str(web_port)])

        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", web_port)) == 0
        wait_for("cockpit-ws listening", listening)

        options = webdriver.ChromeOptions()
        options.binary_location = found["chromium"]
        for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1400,1300", "--user-data-dir=" + os.path.join(bed.root, "chromium")]:
            options.add_argument(a)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(executable_path=found["chromedriver"],
                          log_path=os.path.join(bed.root, "chromedriver.log"))
        driver = webdriver.Chrome(service=service, options=options)
        driver.set_page_load_timeout(20)
        driver.set_script_timeout(10)

        def shot(name):
            driver.save_screenshot(os.path.join(args.artifacts, name + ".png"))

        def check(what, condition, deadline=15.0):
            return wait_for(what, condition, deadline, lambda: shot("failed"))

        def text_of(css):
            return " ".join(e.text for e in driver.find_elements(By.CSS_SELECTOR, css))

        def drive_row(serial):
            return driver.find_element(By.CSS_SELECTOR, 'tr[data-serial="%s"]' % serial)

        def ld_row():
            return driver.find_element(By.CSS_SELECTOR, 'tr[data-logical-drive="0"]')

        def click(row, label):
            """Clicks a row's button; a row redrawn under the query is
            found again."""
            def press():
                row().find_element(By.CSS_SELECTOR, 'button[data-action="%s"]' % label).click()
                return True
            check("the %s button" % label, press)

        def press(element_id):
            """Clicks a button once a person could: shown and enabled."""
            def go():
                button = driver.find_element(By.ID, element_id)
                if not (button.is_displayed() and button.is_enabled()):
                    return False
                button.click()
                return True
            check("the %s button" % element_id, go)

        def dialog_open():
            return driver.find_element(By.ID, "dialog").get_attribute("open") is not None

        page = "http://127.0.0.1:%d/cockpit/@localhost/orvik/index.html" % web_port

        def in_shell(what, screenshot):
            """The page in Cockpit's shell, where a person finds it: its
            menu entry and the page in the shell's frame showing `what`."""
            if not shell_installed():
                print("NOTE: without cockpit-system (Cockpit's shell) the page is tried on its "
                      "own only")
                return
            driver.get("http://127.0.0.1:%d/orvik" % web_port)
            frame = check("the page's frame in the shell", lambda: driver.find_element(
                By.CSS_SELECTOR, 'iframe[name="cockpit1:localhost/orvik"]'))
            check("the menu entry",
                  lambda: "RAID arrays" in driver.find_element(By.TAG_NAME, "body").text)
            driver.switch_to.frame(frame)
            check("%r in the shell's frame" % what, lambda: what in ld_row().text)
            driver.switch_to.default_content()
            shot(screenshot)
            driver.get(page)

        in_shell("Logical Drive#0", "0-shell")
        if driver.current_url != page:
            driver.get(page)

        # The scenario's array.
        check("the logical drive, Optimal",
              lambda: "Logical Drive#0" in ld_row().text and "Optimal" in ld_row().text)
        drives = text_of("#drives")
        for serial in SCENARIO_SERIALS:
            if serial not in drives:
                raise Failure("the drives table lacks serial %s: %s" % (serial, drives))
        for name in ["controller 0 PORT # 0", "controller 0 PORT # 2"]:
            if name not in drives:
                raise Failure("the drives table lacks %r: %s" % (name, drives))
        if "Raid 1" not in ld_row().text:
            raise Failure("the logical drive's RAID level is not shown: " + ld_row().text)
        driver.execute_script("window.orvikNotReloaded = true")
        shot("1-array")

        # The controller's own event log, read when opened.
        driver.find_element(By.CSS_SELECTOR, "#controller-events summary").click()
        check("the controller's event log", lambda: len(driver.find_elements(
            By.CSS_SELECTOR, "#controller-events-list li[data-index]")) == 3)
        if "Driver information 2.1" not in text_of("#controller-events-version"):
            raise Failure("the controller event log's version: " +
                          text_of("#controller-events-version"))

        # What the console answers, in either of its forms: no document and
        # a line on standard error, or one document also for a failure.
        unreachable = "no daemon is listening on 127.0.0.1 port 1 (is orvikd running?)"
        asked = ("Initializing Logical Drive#0 erases all data on it. Standard input is not a "
                 "terminal: give --yes to go ahead. Nothing was sent.")
        cases = [
            (["", "orvikctl: %s\n" % unreachable, 3],
             {"ok": False, "exitStatus": 3, "message": unreachable, "consequence": None,
              "unreachable": True}),
            (['{"exitStatus": 3, "ok": false, "message": "%s"}' % unreachable,
              "orvikctl: %s\n" % unreachable, 3],
             {"ok": False, "exitStatus": 3, "message": unreachable, "consequence": None,
              "unreachable": True}),
            (["", "orvikctl: %s\n" % asked, 1],
             {"ok": False, "exitStatus": 1, "message": asked, "unreachable": False,
              "consequence": "Initializing Logical Drive#0 erases all data on it"}),
            (['{"exitStatus": 1, "ok": false, "message": "%s"}' % asked, "", 1],
             {"ok": False, "exitStatus": 1, "message": asked, "unreachable": False,
              "consequence": "Initializing Logical Drive#0 erases all data on it"}),
            (['{"exitStatus": 0, "ok": true, "message": "Consistency check of Logical Drive#0 '
              'started."}', "", 0],
             {"ok": True, "exitStatus": 0, "consequence": None, "unreachable": False,
              "message": "Consistency check of Logical Drive#0 started."}),
            (['{"exitStatus": 40, "logicalDrives": []}', "", 40],
             {"ok": False, "exitStatus": 40, "message": "", "consequence": None,
              "unreachable": False}),
        ]
        for given, expected in cases:
            got = driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "import('./console.js').then(m => { const r = m.consoleResult(...arguments[0]);"
                " delete r.doc; done(r); }, e => done(String(e)));", given)
            if got != expected:
                raise Failure("the console's answer %r read as %r, not %r" % (given, got, expected))

        # A consistency check through the dialog reaches the simulator.
        before = json.loads(bed.ctl("dump"))
        click(ld_row, "Check")
        check("the check dialog",
              lambda: dialog_open() and
              "Start a consistency check of Logical Drive#0." in text_of("#dialog-body"))
        press("dialog-go")
        check("the check's confirmation",
              lambda: "Consistency check of Logical Drive#0 started." in text_of("#notice"))
        # The simulator was sent requests the polls never send, and runs the
        # check (activity 2).
        after = json.loads(bed.ctl("dump"))
        sent = sorted(k for k in after["requests"] if k not in before["requests"])
        activity = after["controllers"][0]["logicalDrives"][0]["activity"]
        if activity != 2 or not sent:
            raise Failure("the simulator runs no check after the dialog (activity %r, request "
                          "codes new since the click %r)" % (activity, sent))
        check("the check's bar", lambda: ld_row().find_elements(
            By.CSS_SELECTOR, 'td[data-operation="check"] .bar'))
        shot("2-check")
        click(ld_row, "Stop")
        check("the stop dialog", lambda: dialog_open() and "Stop the check running on Logical "
              "Drive#0." in text_of("#dialog-body"))
        press("dialog-go")
        check("the check stopped",
              lambda: "Consistency check of Logical Drive#0 stopped." in text_of("#notice"))
        check("no operation on the logical drive",
              lambda: not ld_row().find_elements(By.CSS_SELECTOR, "td[data-operation]"))

        # The simulator hangs: once a request has missed the daemon's
        # deadline the page says the driver is not answering, and a command
        # is refused with the daemon's reason.
        stalled_at = time.monotonic()
        bed.stall("orvik-sim")

        def driver_banner():
            b = driver.find_element(By.ID, "banner")
            return b.is_displayed() and "The controller's driver is not answering since " in \
                b.text and b.text
        banner_shown = check("the driver-not-answering banner", driver_banner,
                             DRIVER_DEADLINE_SECONDS + 5 * PAGE_POLL_SECONDS)
        print("The banner came %.1f s after the simulator stopped" %
              (time.monotonic() - stalled_at))
        # The daemon raises its flag a moment before it writes the line.
        check("the daemon's word that the driver is lost",
              lambda: bed.logged("Driver communication lost: no answer for 4 s"), 2)
        lost = json.loads(bed.console("--json", "status").stdout)["daemon"]
        if lost["driverAnswering"] is not False or not lost["driverNotAnsweringSince"]:
            raise Failure("the console says of the driver %r" % lost)
        since = driver.execute_script("return new Date(arguments[0] * 1000).toLocaleString()",
                                      lost["driverNotAnsweringSince"])
        if "since %s. What the page shows is what the daemon saw last." % since not in banner_shown:
            raise Failure("the banner does not say since when: %r, not %r" % (banner_shown, since))
        if "warning" not in driver.find_element(By.ID, "banner").get_attribute("class"):
            raise Failure("the driver's banner is not a warning")
        shot("2-driver-not-answering")
        click(ld_row, "Check")
        check("the check dialog while the driver hangs", dialog_open)
        press("dialog-go")
        check("the refusal while the driver hangs", lambda: "the daemon refused to start a "
              "consistency check of Logical Drive#0: Function not yet ready!" in
              text_of("#dialog-error"))
        shot("2-driver-not-answering-refusal")
        press("dialog-cancel")
        check("the dialog closed", lambda: not dialog_open())
        bed.resume("orvik-sim")
        check("the daemon's word that the driver is back",
              lambda: bed.logged("Driver communication restored"), RESTORE_SECONDS)
        check("the driver's banner gone", lambda: not driver.find_element(By.ID, "banner")
              .is_displayed(), 3 * PAGE_POLL_SECONDS)
        print("The driver was back %.1f s after the simulator stopped" %
              (time.monotonic() - stalled_at))

        # A drive fails: Failed, Degraded, then the rebuild onto the spare
        # with a bar that moves, all without reloading the page.
        bed.ctl("drive-state", "0", "1", "2")
        check("the failed drive", lambda: "Failed" in drive_row("Y210H7KE").text)
        check("the logical drive Degraded", lambda: "Degraded" in ld_row().text)
        check("the logical drive Rebuilding", lambda: "Rebuilding" in ld_row().text)

        def progress():
            bars = ld_row().find_elements(By.CSS_SELECTOR, 'td[data-operation="rebuild"] .bar')
            return int(bars[0].get_attribute("aria-valuenow")) if bars else None
        first = check("the rebuild's bar", lambda: progress() is not None and [progress()])[0]
        # The row, and its buttons, stay while the bar moves.
        driver.execute_script(
            "window.orvikRow = document.querySelector('tr[data-logical-drive=\"0\"]')")
        check("the rebuild's bar moving", lambda: progress() > first)
        if not driver.execute_script(
                "return document.querySelector('tr[data-logical-drive=\"0\"]') === window.orvikRow"):
            raise Failure("the logical drive's row was redrawn for its progress")
        if not driver.execute_script("return window.orvikNotReloaded === true"):
            raise Failure("the page was reloaded")
        shot("3-rebuilding")
        in_shell("Rebuilding", "3-rebuilding-in-shell")
        check("the page again, rebuilding", lambda: "Rebuilding" in ld_row().text)

        # Failing the last in-sync member: the console's own consequence,
        # and the logical drive's name to type before anything is sent.
        click(lambda: drive_row("Y200H7KE"), "Fail")
        check("the fail dialog", lambda: dialog_open() and "Mark controller 0 PORT # 0 (serial "
              "Y200H7KE) failed." in text_of("#dialog-body"))
        press("dialog-go")
        check("the consequence", lambda: "Logical Drive#0 will go Offline: all data on it becomes "
              "unreachable." in text_of("#dialog-body"))
        go = driver.find_element(By.ID, "dialog-go")
        if go.is_enabled():
            raise Failure("the fail can go ahead before the name is typed")
        driver.find_element(By.ID, "type-name").send_keys("Logical Drive#0")
        check("the fail allowed once the name is typed", go.is_enabled)
        shot("4-fail-consequence")
        press("dialog-cancel")
        check("the dialog closed", lambda: not dialog_open())
        if "Online" not in drive_row("Y200H7KE").text:
            raise Failure("a cancelled fail changed the drive: " + drive_row("Y200H7KE").text)

        # A refusal shows the daemon's reason.
        click(ld_row, "Check")
        check("the check dialog again", dialog_open)
        press("dialog-go")
        check("the refusal", lambda: "the daemon refused to start a consistency check of Logical "
              "Drive#0" in text_of("#dialog-error"))
        shot("5-refusal")
        press("dialog-cancel")

        # Stopping the rebuild: the console's consequence, then --yes.
        click(ld_row, "Stop")
        check("the stop dialog for the rebuild", lambda: dialog_open() and "Stop the rebuild "
              "running on Logical Drive#0." in text_of("#dialog-body"))
        press("dialog-go")
        check("the rebuild's consequence", lambda: "Stopping the rebuild leaves Logical Drive#0 "
              "without its second copy until a rebuild runs again." in text_of("#dialog-body"))
        press("dialog-go")
        check("the rebuild stopped",
              lambda: "Rebuild of Logical Drive#0 stopped." in text_of("#notice"))
        activity = json.loads(bed.ctl("dump"))["controllers"][0]["logicalDrives"][0]["activity"]
        if activity != 0:
            raise Failure("the simulator still runs activity %r after the stop" % activity)

        # The settings form offers the console's limits and saves a change.
        press("settings")
        check("the settings form", lambda: dialog_open() and
              driver.find_element(By.ID, "setting-pollInterval").is_displayed())
        poll = driver.find_element(By.ID, "setting-pollInterval")
        shown = (poll.get_attribute("min"), poll.get_attribute("max"), poll.get_property("value"))
        if shown != ("1", "98", "1"):
            raise Failure("pollInterval is offered as min, max, value %r" % (shown,))
        threshold = driver.find_element(By.ID, "setting-errorThreshold")
        threshold.clear()
        threshold.send_keys("20")
        press("dialog-go")
        check("the settings saved", lambda: "Settings saved." in text_of("#notice"))
        saved = json.loads(bed.console("--json", "settings").stdout)
        if saved["errorThreshold"] != 20 or saved["pollInterval"] != 1:
            raise Failure("the daemon holds %r" % saved)
        # A reset, only once the console's own warning is agreed to.
        press("settings")
        press("settings-reset")
        press("dialog-go")
        check("the reset's consequence", lambda: "Every setting goes back to its default, for "
              "good." in text_of("#dialog-body"))
        if json.loads(bed.console("--json", "settings").stdout)["errorThreshold"] != 20:
            raise Failure("the settings were reset before the warning was agreed to")
        press("dialog-go")
        check("the settings reset",
              lambda: "Settings reset to their defaults." in text_of("#notice"))
        if json.loads(bed.console("--json", "settings").stdout)["errorThreshold"] != 32:
            raise Failure("the reset did not reach the daemon")
        r = bed.console("settings", "set", "pollInterval=1")
        if r.returncode != 0:
            raise Failure("settings set pollInterval=1: " + r.stderr)

        # A test alert: each target's result line.
        press("test-alert")
        check("the test alert dialog", dialog_open)
        press("dialog-go")
        results = check("the test alert's results", lambda: driver.find_elements(
            By.CSS_SELECTOR, "#dialog-body ul.results li"))
        lines = [(r.text, r.get_attribute("class")) for r in results]
        if len(lines) != 1 or not lines[0][0].startswith(hook + ": ok") or lines[0][1] != "ok":
            raise Failure("the test alert's results: %r" % lines)
        shot("7-test-alert")
        press("dialog-cancel")

        # The daemon stops: the banner says so and how to start it.
        bed.stop("orvikd")
        check("the banner", lambda: "The Orvik daemon is not answering: no daemon is listening on "
              "127.0.0.1 port %d (is orvikd running?). If it is not running, start it with "
              "systemctl start orvikd" % bed.daemon_port in text_of("#banner"))
        shot("8-daemon-stopped")

        # Back again: the banner goes, the array and the events follow.
        bed.start("orvikd", [os.path.join(bed.bin, "orvikd"), "--foreground"])
        check("the banner gone", lambda: not driver.find_element(By.ID, "banner").is_displayed())
        check("the array again", lambda: "Logical Drive#0" in ld_row().text and
              ld_row().find_elements(By.CSS_SELECTOR, "button:enabled"))
        bed.ctl("media-errors", "0", "0", "3")
        check("a new event followed", lambda: "3" in drive_row("Y200H7KE").text.split() and
              "(live)" in text_of("#follow-state"))
        errors = [e.get("message") for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
        if errors:
            raise Failure("the page logged errors: %s" % errors)
        print("PASSED; screenshots in " + args.artifacts)
        return 0
    except Failure as e:
        print("FAILED: %s" % e)
        for name in ["orvikd", "orvik-sim", "cockpit-ws"]:
            path = os.path.join(bed.root, name + ".log")
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print("== %s\n%s" % (name, f.read()[-2000:]))
        if driver:
            for entry in driver.get_log("browser")[-20:]:
                print("browser: %s" % entry.get("message"))
        return 1
    finally:
        signal.alarm(0)
        if driver:
            try:
                driver.quit()
            except Exception:
                pass
        bed.close()


if __name__ == "__main__":
    sys.exit(main())
