#!/usr/bin/env python3
"""Checks a udev rules file without udev: every line against udev's grammar
(known keys, the operators each key takes, quoted values), then what the rules
assign to recorded devices.  The same for the rule that the user guide gives
for limiting access to the lamp alone.

Debian 12's udevadm has no "verify", and the rules cannot be tried on real
devices in a test, so this applies udev's matching to device records as
`udevadm info` prints them (see udev-fixtures/).

    udev_rules.py RULES_FILE FIXTURE_DIR GUIDE
"""

import fnmatch
import os
import re
import sys

MATCH = {"==", "!="}
ASSIGN = {"=", "+=", "-=", ":="}

# Key -> (operators it takes, whether it takes {attribute}: "no", "yes", "optional")
# as udev(7) of systemd 252 lists them.
KEYS = {
    "ACTION": (MATCH, "no"),
    "DEVPATH": (MATCH, "no"),
    "KERNEL": (MATCH, "no"),
    "KERNELS": (MATCH, "no"),
    "SUBSYSTEM": (MATCH, "no"),
    "SUBSYSTEMS": (MATCH, "no"),
    "DRIVER": (MATCH, "no"),
    "DRIVERS": (MATCH, "no"),
    "ATTRS": (MATCH, "yes"),
    "TAGS": (MATCH, "no"),
    "CONST": (MATCH, "yes"),
    "TEST": (MATCH, "optional"),
    "PROGRAM": (MATCH, "no"),
    "RESULT": (MATCH, "no"),
    "NAME": (MATCH | {"=", ":="}, "no"),
    "SYMLINK": (MATCH | ASSIGN, "no"),
    "ATTR": (MATCH | {"=", ":="}, "yes"),
    "SYSCTL": (MATCH | {"=", ":="}, "yes"),
    "ENV": (MATCH | ASSIGN, "yes"),
    "TAG": (MATCH | ASSIGN, "no"),
    "OWNER": ({"=", ":="}, "no"),
    "GROUP": ({"=", ":="}, "no"),
    "MODE": ({"=", ":="}, "no"),
    "SECLABEL": ({"=", "+=", ":="}, "yes"),
    "RUN": ({"=", "+=", ":="}, "optional"),
    "IMPORT": (MATCH | {"="}, "yes"),
    "OPTIONS": ({"=", "+=", ":="}, "no"),
    "LABEL": ({"="}, "no"),
    "GOTO": ({"="}, "no"),
}

PAIR = re.compile(
    r'\s*(?P<key>[A-Z_]+)(?:\{(?P<attr>[^{}"]*)\})?\s*'
    r'(?P<op>==|!=|\+=|-=|:=|=)\s*'
    r'(?P<prefix>e?)"(?P<value>(?:[^"\\]|\\.)*)"\s*'
    r'(?P<sep>,|$)')


class RuleError(Exception):
    pass


def logical_lines(text):
    """Joins backslash-continued lines; yields (first line number, line)."""
    pending, start = "", None
    for number, line in enumerate(text.splitlines(), 1):
        if start is None:
            start = number
        if line.endswith("\\"):
            pending += line[:-1]
            continue
        yield start, pending + line
        pending, start = "", None
    if pending:
        raise RuleError(f"line {start}: file ends inside a continued line")


def parse_rules(text):
    """Returns the rules as lists of (key, attr, op, value); raises RuleError
    naming the first line that udev would reject or misread."""
    rules = []
    for number, line in logical_lines(text):
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        pairs, position = [], 0
        while position < len(line):
            match = PAIR.match(line, position)
            if not match:
                raise RuleError(f"line {number}: cannot read a key, operator and quoted value at: {line[position:]!r}")
            key, attr, op = match["key"], match["attr"], match["op"]
            if key not in KEYS:
                raise RuleError(f"line {number}: unknown key {key}")
            operators, takes_attr = KEYS[key]
            if op not in operators:
                raise RuleError(f"line {number}: {key} does not take the operator {op}")
            if takes_attr == "yes" and not attr:
                raise RuleError(f"line {number}: {key} needs {{name}}")
            if takes_attr == "no" and attr is not None:
                raise RuleError(f"line {number}: {key} takes no {{name}}")
            value = match["value"]
            if key == "MODE" and not re.fullmatch(r"0?[0-7]{3,4}", value):
                raise RuleError(f"line {number}: MODE {value!r} is not an octal mode")
            pairs.append((key, attr, op, value))
            position = match.end()
            if match["sep"] == "," and position >= len(line.rstrip()):
                raise RuleError(f"line {number}: trailing comma")
        rules.append((number, pairs))
    return rules


class Device:
    """One recorded device: its properties (E: lines) and the chain of itself
    and its parents (udevadm info -a)."""

    def __init__(self, text):
        self.properties = {}
        self.chain = []
        current = None
        for line in text.splitlines():
            line = line.strip()
            if line.startswith("E: "):
                key, _, value = line[3:].partition("=")
                self.properties[key] = value
            elif line.startswith("looking at"):
                current = {"ATTR": {}}
                self.chain.append(current)
            elif current is not None and line:
                match = re.fullmatch(r'([A-Z]+)(?:\{([^}]*)\})?=="(.*)"', line)
                if not match:
                    raise ValueError(f"unreadable fixture line: {line!r}")
                key, attr, value = match.groups()
                # The device itself shows KERNEL, ATTR{..}; its parents KERNELS, ATTRS{..}.
                key = {"KERNELS": "KERNEL", "SUBSYSTEMS": "SUBSYSTEM", "DRIVERS": "DRIVER", "ATTRS": "ATTR"}.get(key, key)
                if key in ("ATTR", "ATTRS"):
                    current["ATTR"][attr] = value
                else:
                    current[key] = value
        if not self.chain:
            raise ValueError("fixture has no 'looking at device' record")


def glob_matches(pattern, value):
    return any(fnmatch.fnmatchcase(value, alternative) for alternative in pattern.split("|"))


def compare(op, pattern, value):
    found = value is not None and glob_matches(pattern, value)
    return found if op == "==" else not found


SELF_KEYS = {"KERNEL": "KERNEL", "SUBSYSTEM": "SUBSYSTEM", "DRIVER": "DRIVER"}
PARENT_KEYS = {"KERNELS": "KERNEL", "SUBSYSTEMS": "SUBSYSTEM", "DRIVERS": "DRIVER"}


def evaluate(rules, device, action="add"):
    """Runs the rules over @p device; returns what they assign:
    {"TAG": set, "GROUP": str, "MODE": str, "ENV": dict}."""
    result = {"TAG": set(), "GROUP": None, "MODE": None, "ENV": {}}
    env = dict(device.properties)
    itself = device.chain[0]
    skip_to = None
    for _, pairs in rules:
        if skip_to is not None:
            if ("LABEL", None, "=", skip_to) in pairs:
                skip_to = None
            continue
        matched = True
        parent_tests = []
        for key, attr, op, value in pairs:
            if op not in MATCH:
                continue
            if key == "ACTION":
                matched &= compare(op, value, action)
            elif key in SELF_KEYS:
                matched &= compare(op, value, itself.get(SELF_KEYS[key]))
            elif key == "ATTR":
                matched &= compare(op, value, itself["ATTR"].get(attr))
            elif key == "ENV":
                matched &= compare(op, value, env.get(attr))
            elif key == "TAG":
                matched &= compare(op, value, next((t for t in result["TAG"] if glob_matches(value, t)), None))
            elif key in PARENT_KEYS or key == "ATTRS":
                parent_tests.append((key, attr, op, value))
            else:
                raise RuleError(f"the checker cannot evaluate {key}")
        if matched and parent_tests:
            # All parent keys of one rule must hold on the same device of the chain.
            matched = any(
                all(compare(op, value, node["ATTR"].get(attr) if key == "ATTRS" else node.get(PARENT_KEYS[key]))
                    for key, attr, op, value in parent_tests)
                for node in device.chain)
        if not matched:
            continue
        for key, attr, op, value in pairs:
            if op in MATCH:
                continue
            if key == "TAG":
                if op == "-=":
                    result["TAG"].discard(value)
                else:
                    if op in ("=", ":="):
                        result["TAG"].clear()
                    result["TAG"].add(value)
            elif key in ("GROUP", "MODE"):
                result[key] = value
            elif key == "ENV":
                env[attr] = value
                result["ENV"][attr] = value
            elif key == "GOTO":
                skip_to = value
            elif key == "LABEL":
                pass
            else:
                raise RuleError(f"the checker cannot evaluate the assignment {key}")
    if skip_to is not None:
        raise RuleError(f"GOTO without its LABEL {skip_to!r}")
    return result


# What the lamp rule must give: the seat's user reaches every device a person
# may plug the lamp into over FTDI's chip, and nothing else; the device keeps
# the group and mode the system gives it, so nobody loses access.
LAMP_ACCESS = {"TAG": {"uaccess"}, "GROUP": None, "MODE": None, "ENV": {"ID_MM_DEVICE_IGNORE": "1"}}
NOTHING = {"TAG": set(), "GROUP": None, "MODE": None, "ENV": {}}

# fixture, action, what the package's rule gives, what the guide's rule for
# the lamp alone (description "Pavo-Trine") gives
CASES = [
    ("ftdi-ttyUSB0.txt", "add", LAMP_ACCESS, LAMP_ACCESS),
    ("ftdi-ttyUSB0.txt", "change", LAMP_ACCESS, LAMP_ACCESS),
    ("ftdi-ttyUSB0.txt", "remove", NOTHING, NOTHING),
    ("ftdi-usb-device.txt", "add", LAMP_ACCESS, LAMP_ACCESS),
    ("ftdi-usb-device.txt", "change", LAMP_ACCESS, LAMP_ACCESS),
    ("ftdi-usb-interface.txt", "add", NOTHING, NOTHING),
    ("ftdi-adapter-ttyUSB1.txt", "add", LAMP_ACCESS, NOTHING),
    ("ftdi-adapter-usb-device.txt", "add", LAMP_ACCESS, NOTHING),
    ("prolific-ttyUSB0.txt", "add", NOTHING, NOTHING),
    ("prolific-usb-device.txt", "add", NOTHING, NOTHING),
    ("ch340-ttyUSB0.txt", "add", NOTHING, NOTHING),
    ("stm-ttyACM0.txt", "add", NOTHING, NOTHING),
    ("ttyS0.txt", "add", NOTHING, NOTHING),
]

# Assignments that would take access away from someone who has it.
TAKING_KEYS = {"OWNER", "GROUP", "MODE"}


# Lines udev rejects or misreads; the grammar check must refuse each.
BAD_LINES = [
    'SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", TAG+="uaccess",',   # trailing comma
    'SUBSYSTEM=="tty" ATTRS{idVendor}=="0403"',                      # missing comma
    'SUBSYSTEM=tty, TAG+="uaccess"',                                  # unquoted value
    'SUBSYSTEM="tty", TAG+="uaccess"',                                # assignment to a match-only key
    'SUBSYSTEMS=="usb", ATTRS=="0403", TAG+="uaccess"',               # ATTRS without {name}
    'SUBSYSTEM=="usb", VENDOR=="0403", TAG+="uaccess"',               # unknown key
    'SUBSYSTEM=="usb", MODE="rw-rw----"',                             # MODE not octal
    'SUBSYSTEM=="usb", GROUP=="plugdev"',                             # GROUP is assignment only
    'SUBSYSTEM=="usb", TAG+="uaccess" # comment after a rule',        # udev has no trailing comments
]


def guide_rule(guide_text):
    """The rule for the lamp alone that the guide gives: the first indented
    block that jumps to the package rule's end label."""
    block = []
    for line in guide_text.splitlines() + [""]:
        if line.startswith("    "):
            block.append(line[4:])
            continue
        if any('GOTO="quorvel_lamp_end"' in text for text in block):
            return "\n".join(block)
        block = []
    raise RuleError("the guide gives no rule that ends at quorvel_lamp_end")


def main(argv):
    rules_path, fixture_dir, guide_path = argv[1], argv[2], argv[3]
    failures = 0
    name = os.path.basename(rules_path)
    # logind's uaccess handling lives in 73-seat-late.rules: the tag must be set before.
    if not (name.endswith(".rules") and name < "73-seat-late.rules"):
        print(f"FAIL: {name} does not sort before 73-seat-late.rules")
        failures += 1
    try:
        rules = {"package": parse_rules(open(rules_path, encoding="utf-8").read()),
                 "guide": parse_rules(guide_rule(open(guide_path, encoding="utf-8").read()))}
    except RuleError as error:
        print(f"FAIL: {error}")
        return 1
    for origin, parsed in rules.items():
        taking = [(number, f'{key}{op}"{value}"') for number, pairs in parsed
                  for key, _, op, value in pairs if key in TAKING_KEYS and op not in MATCH]
        for number, assignment in taking:
            print(f"FAIL: the {origin}'s rule, line {number}: {assignment} changes who has access")
        failures += 1 if taking else 0
    for line in BAD_LINES:
        try:
            parse_rules(line)
        except RuleError:
            continue
        print(f"FAIL: the grammar check accepts the faulty line {line!r}")
        failures += 1
    checks = 1 + 2 + len(BAD_LINES)
    for fixture, action, *expected in CASES:
        device = Device(open(os.path.join(fixture_dir, fixture), encoding="utf-8").read())
        for origin, wanted in zip(rules, expected):
            checks += 1
            got = evaluate(rules[origin], device, action)
            if got != wanted:
                print(f"FAIL: {origin}'s rule, {fixture} ({action}): got {got}, expected {wanted}")
                failures += 1
            else:
                print(f"ok: {origin}'s rule, {fixture} ({action})")
    print(f"{checks - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
