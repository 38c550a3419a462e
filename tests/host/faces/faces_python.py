"""The Python face of faces-campaign: runs scenario files through the norvane
package's Unit as a Python test would, one request after the other.

Each line on standard input is a request, {"scenario": FILE, "folder": DIR,
"start_from": DIR, "installation": true|false}; the answer is one line,
"done" or "error: ...". DIR gets what the other faces leave: can.log (the
whole bus), outputs.txt (the 64 outputs at the end), verdict.txt (each
failed check's line, then "N passed, M failed") and the screenshots.

At each unit time of the file, as norvane-run does at the end of that
millisecond: the screenshots and the checks of that time, then its inputs.
The checks on the bus (can, no-can, signal) are asked with at_ms once the
run is over, so a check's window never holds up the inputs after it.
A new verb joins by its line in VERBS."""
import json
import os
import sys
import traceback

import can

import norvane


def _number(text):
    return float(text) if "." in text else int(text)


def _send(unit, words, folder):
    port, frame = int(words[0]), words[1]
    frame_id, data = frame.split("#")
    message = can.Message(arbitration_id=int(frame_id, 16), is_extended_id=len(frame_id) > 3,
                          data=bytes.fromhex(data))
    try:
        unit.send(message, port=port)
    except can.CanOperationError:
        pass  # a full bus drops the frame, as norvane-run's run says


VERBS = {
    "press": lambda unit, w, folder: unit.press(int(w[0])),
    "release": lambda unit, w, folder: unit.release(int(w[0])),
    "event": lambda unit, w, folder: unit.event(int(w[0])),
    "can": _send,
    "screenshot": lambda unit, w, folder: unit.save_screen(os.path.join(folder, w[0])),
    "exit": lambda unit, w, folder: None,  # the run's end
    "switch": lambda unit, w, folder: unit.switch(w[0], int(w[1]), w[2] == "on"),
    "push": lambda unit, w, folder: unit.push(w[0], int(w[1]), int(w[2])),
    "tank": lambda unit, w, folder: unit.tank(int(w[0]), _number(w[1])),
    "volts": lambda unit, w, folder: unit.volts(int(w[0]), _number(w[1])),
    "fault": lambda unit, w, folder: unit.fault(w[0], int(w[1]), int(w[2]), int(w[3])),
    "module": lambda unit, w, folder: unit.module(w[0], {"on": True, "off": False}.get(w[1], w[1])),
}
ON_THE_BUS = ("can", "no-can", "signal")
DEFAULT_END_MS = 10000


def read_scenario(path):
    """(ms, line number, words) of each action and each check, in file order."""
    actions, checks = [], []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            ms, rest = line.split(None, 1)
            if rest.startswith("expect "):
                checks.append((int(ms), number, rest[len("expect "):]))
            else:
                actions.append((int(ms), number, rest.split()))
    return actions, checks


def check(unit, path, number, words, at_ms=None):
    """None when it held, else the line a scenario prints for it."""
    try:
        unit.expect(words, at_ms=at_ms)
        return None
    except AssertionError as failure:
        return f"{path}:{number}: " + str(failure).split(": ", 1)[1]


def run(request):
    path, folder = request["scenario"], request["folder"]
    actions, checks = read_scenario(path)
    end = min([ms for ms, _, words in actions if words[0] == "exit"], default=DEFAULT_END_MS)
    verdicts = {}
    with norvane.Unit(workdir=os.path.join(folder, "unit"), installation=request["installation"] or None,
                      start_from=request["start_from"]) as unit:
        unit.output_dir = os.path.join(folder, "err")
        for ms in sorted({ms for ms, _, _ in actions} | {ms for ms, _, _ in checks}):
            unit.run(ms - unit.time_ms)
            for at, number, words in actions:
                if at == ms and words[0] == "screenshot":
                    VERBS["screenshot"](unit, words[1:], folder)
            for at, number, words in checks:
                if at == ms and words.split()[0] not in ON_THE_BUS:
                    verdicts[number] = check(unit, path, number, words)
            for at, number, words in actions:
                if at == ms and words[0] != "screenshot":
                    VERBS[words[0]](unit, words[1:], folder)
        unit.run(end - unit.time_ms)
        for at, number, words in checks:
            if words.split()[0] in ON_THE_BUS:
                verdicts[number] = check(unit, path, number, words, at_ms=at)
        unit.save_can_log(os.path.join(folder, "can.log"))
        with open(os.path.join(folder, "outputs.txt"), "w", encoding="utf-8") as f:
            if request["installation"]:
                for p in range(1, 9):
                    for o in range(1, 9):
                        f.write(f"PWRB{p} {o} {'on' if unit.output(f'PWRB{p}', o) else 'off'}\n")
    failures = [verdicts[number] for number in sorted(verdicts) if verdicts[number]]
    with open(os.path.join(folder, "verdict.txt"), "w", encoding="utf-8") as f:
        for line in failures:
            f.write(line + "\n")
        f.write(f"{len(verdicts) - len(failures)} passed, {len(failures)} failed\n")


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            run(json.loads(line))
            answer = "done"
        except Exception as e:  # the campaign says it and stops
            traceback.print_exc()
            answer = f"error: {type(e).__name__}: {e}".replace("\n", " ")
        print(answer, flush=True)


if __name__ == "__main__":
    main()
