"""The design rules, stated mechanically: program code (console/,
machine_check/, repaginate/ without their linux/ and dos/ backends) has no
#if and includes only <cstdint>, <cstddef> and program headers; a backend
includes only the platform interfaces, never a program's own header."""

import os
import re
import subprocess
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM_DIRS = ("console", "machine_check", "repaginate")
BACKEND_DIRS = ("linux", "dos")
FREESTANDING = {"cstdint", "cstddef"}
# What a backend may see of the program side: the interfaces it implements
# or calls, the console's screen size and entry point, Text, the cursor rule.
INTERFACES = {
    "console/platform_console.h", "console/os_files.h", "machine_check/firmware.h",
    "console/console.h", "console/text.h", "console/cursor_rule.h",
}
# What the code that runs in signal handlers may call of the C library: the
# async-signal-safe functions of POSIX that it needs.
ASYNC_SIGNAL_SAFE = {
    "_exit", "write", "read", "kill", "getpid", "raise", "unlink", "tcsetattr", "tcgetattr",
    "sigaction", "sigaddset", "sigemptyset", "sigfillset", "sigprocmask",
    "memcpy", "memset", "strlen", "__atomic_signal_fence",
    "getpgrp", "tcgetpgrp", "sigpending", "sigismember",
}
# The files that hold every handler and all they call, and the helpers they
# use: the retry helper, and the code page's glyphs in UTF-8 (pure tables).
SIGNAL_SAFE_FILES = ("console/linux/signal_safe.cpp", "console/linux/removal_list.cpp",
                     "console/linux/retry.h", "console/linux/cp437.cpp")
# KeyProbe's Linux backend in layers, each calling only those below it: the
# firmware backend hands the setting to the keyboard services, which talk
# through the session's plumbing.
LAYERS = ("machine_check/linux/", "machine_check/linux/repeat/", "machine_check/linux/session/")
# Not functions: keywords, and the retry helper calling what it was given.
KEYWORDS = {"void", "decltype", "call", "if", "for", "while", "switch", "return", "sizeof", "static_cast", "reinterpret_cast"}
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')
CALL = re.compile(r"\b([A-Za-z_]\w*)\s*\(")
DEFINITION = re.compile(r"^[\w:<>*& ]*?\b(\w+)\([^;{]*\)\s*(?:const\s*)?\{", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
CONDITIONAL = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b", re.M)


def tracked():
    out = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], cwd=ROOT, capture_output=True,
                         text=True, check=True).stdout.split()
    return out


def kind(path):
    parts = path.split("/")
    if parts[0] not in PROGRAM_DIRS:
        return None
    return "backend" if any(p in BACKEND_DIRS for p in parts[1:-1]) else "program"


def resolved(path, quoted):
    """A quoted include as a path from the root."""
    return os.path.normpath(os.path.join(os.path.dirname(path), quoted))


class DesignRules(unittest.TestCase):
    def setUp(self):
        self.files = {p: kind(p) for p in tracked() if kind(p)}
        self.assertTrue(any(k == "program" for k in self.files.values()))
        self.assertTrue(any(k == "backend" for k in self.files.values()))

    def read(self, path):
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            return f.read()

    def test_program_code_has_no_conditional_compilation(self):
        found = [p for p, k in self.files.items() if k == "program" and CONDITIONAL.search(self.read(p))]
        self.assertEqual(found, [])

    def test_program_code_includes_only_freestanding_and_program_headers(self):
        wrong = []
        for p, k in self.files.items():
            if k != "program":
                continue
            for bracket, name in INCLUDE.findall(self.read(p)):
                if bracket == "<" and name not in FREESTANDING:
                    wrong.append(f"{p}: <{name}>")
                elif bracket == '"' and self.files.get(resolved(p, name)) != "program":
                    wrong.append(f'{p}: "{name}"')
        self.assertEqual(wrong, [])

    def test_backends_include_no_program_header(self):
        wrong = []
        for p, k in self.files.items():
            if k != "backend":
                continue
            for bracket, name in INCLUDE.findall(self.read(p)):
                target = resolved(p, name)
                if bracket == '"' and self.files.get(target) == "program" and target not in INTERFACES:
                    wrong.append(f'{p}: "{name}"')
        self.assertEqual(wrong, [])

    def test_keyboard_services_are_backends_in_layers_without_a_circle(self):
        def layer(path):
            return max((i for i, d in enumerate(LAYERS) if path.startswith(d)), default=None)
        files = {p: layer(p) for p in self.files if layer(p) is not None}
        for i in (1, 2):
            self.assertTrue(any(files[p] == i and self.files[p] == "backend" for p in files), LAYERS[i])
        text = {p: COMMENT.sub("", self.read(p)) for p in files}
        code = {p: STRING.sub('""', t) for p, t in text.items()}
        defined = [set() for _ in LAYERS]
        for p, i in files.items():
            defined[i] |= set(DEFINITION.findall(code[p]))
        self.assertIn("ApplyRepeat", defined[1])
        wrong = []
        for p, i in files.items():
            for bracket, name in INCLUDE.findall(text[p]):
                target = layer(resolved(p, name))
                if bracket == '"' and target is not None and target < i:
                    wrong.append(f'{p}: "{name}"')
            above = set().union(*defined[:i]) - set().union(*defined[i:])
            wrong += [f"{p}: {name}()" for name in sorted(set(CALL.findall(code[p])) & above)]
        self.assertEqual(wrong, [])

    # clang-tidy's signal-handler checks follow only handlers given to
    # signal(), not to sigaction(): this states the rule for the file that
    # holds every handler and all they call.
    def test_signal_safe_code_calls_only_async_signal_safe_functions(self):
        code = "\n".join(STRING.sub('""', COMMENT.sub("", self.read(f))) for f in SIGNAL_SAFE_FILES)
        defined = set(DEFINITION.findall(code))
        self.assertIn("OnOsBreak", defined)
        called = set(CALL.findall(code)) - KEYWORDS - defined
        self.assertEqual(sorted(called - ASYNC_SIGNAL_SAFE), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
