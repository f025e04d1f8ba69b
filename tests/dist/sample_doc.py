"""examples/NIMBO.DOC: what its generator writes, laid out as REPAGE expects
(42 pages of 66 CR LF lines, header in lines 1-3, footer in 64-66), and
`make demo` converting it with the real repage."""

import os
import re
import subprocess
import sys
import tempfile

from distcheck import BUILD, SAMPLE, SRC, check, converted, unavailable

with open(SAMPLE, "rb") as f:
    doc = f.read()

with tempfile.TemporaryDirectory() as tmp:
    fresh = os.path.join(tmp, "NIMBO.DOC")
    subprocess.run([sys.executable, os.path.join(SRC, "tools", "make-sample-doc.py"), fresh], check=True)
    with open(fresh, "rb") as f:
        check(f.read() == doc, "examples/NIMBO.DOC differs from what tools/make-sample-doc.py writes")

check(doc.count(b"\n") == doc.count(b"\r\n") and doc.count(b"\r") == doc.count(b"\r\n"),
      "a line end other than CR LF")
check(b"\x1a" not in doc and doc.endswith(b"\r\n"), "Ctrl-Z inside, or no final line end")
lines = doc.decode("ascii").split("\r\n")[:-1]
check(len(lines) == 42 * 66, f"{len(lines)} lines, not 42 pages of 66")
check(max(len(line) for line in lines) <= 80, "a line wider than 80 columns")

header = re.compile(r"Page (\d+) of 42$")
footer = re.compile(r"- (\d+) -")
for p in range(42):
    page = lines[p * 66:(p + 1) * 66]
    m = header.search(page[0])
    check(m and int(m.group(1)) == p + 1, f"page {p + 1}: header line is {page[0]!r}")
    m = footer.search(page[65])
    check(m and int(m.group(1)) == p + 1, f"page {p + 1}: footer line is {page[65]!r}")
    check(page[1] == page[64] == "-" * 78, f"page {p + 1}: rules of header or footer missing")
    body = page[3:63]
    check(not any(header.search(b) or footer.search(b) or b == "-" * 78 for b in body),
          f"page {p + 1}: header or footer text inside the body")
    check(any(b.strip() for b in body), f"page {p + 1}: empty body")

# What the conversion leaves: no header or footer line at all.
out = converted(doc).decode("ascii")
check(len(out.split("\r\n")) - 1 == 2520, "conversion rule gives other than 2520 lines")
check(not any(header.search(x) or footer.search(x) for x in out.split("\r\n")),
      "header or footer survives the rule")

repage = os.path.join(BUILD, "repage")
if not os.path.exists(repage):
    unavailable("repage is not built in this build tree")
demo = subprocess.run(["make", "-s", "-C", SRC, "demo", f"BUILD={BUILD}"],
                      capture_output=True, text=True, timeout=120)
text = demo.stdout
check(demo.returncode == 0, f"make demo failed:\n{text}\n{demo.stderr}")
check("Pages processed: 42 of 42    Done, NIMBO.60 is ready to print." in text,
      f"make demo: no completion row\n{text}")
first_page = converted(doc).decode("ascii").split("\r\n")[:60]
check("\n".join(first_page) in text, f"make demo does not show the first page\n{text}")
check("Page 1 of 42" not in text, "make demo shows a header line")
# Every path it shows is there to use once it has ended.
commands = [line for line in text.split("\n") if line.startswith("$ ")]
shown = re.findall(r"(?<![\w.])/[\w./-]+", "\n".join(commands))
check(shown, f"make demo shows no command line\n{text}")
for path in shown:
    check(os.path.exists(path), f"make demo shows {path}, which is gone when it ends")
print("NIMBO.DOC: 42 pages of 66 lines, CR LF; make demo converts it")
