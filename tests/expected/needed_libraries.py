"""What the Linux programs link, per Debian architecture (readelf's NEEDED
entries), and the packages that hold those libraries (the package's
Depends). The C library everywhere. On arm64 and armhf glibc exports the
stack protector's guard from the dynamic loader, so the hardened programs
name the loader too; it is part of libc6. 32-bit ARM has no divide
instruction in Debian's baseline and unwinds by its own tables: the
helpers for both come from libgcc_s (libgcc-s1, which Debian always
installs)."""

import re
import subprocess

C_LIBRARY = ["libc.so.6"]
NEEDED = {
    "arm64": ["libc.so.6", "ld-linux-aarch64.so.1"],
    "armhf": ["libgcc_s.so.1", "libc.so.6", "ld-linux-armhf.so.3"],
}
PACKAGES = {"armhf": ["libc6", "libgcc-s1"]}


def needed(arch):
    """The sorted NEEDED entries of keyprobe and repage built for arch."""
    return sorted(NEEDED.get(arch, C_LIBRARY))


def depends(arch):
    """The package names the Debian package's Depends gives for arch."""
    return sorted(PACKAGES.get(arch, ["libc6"]))


def linked(path):
    """The sorted NEEDED entries of an ELF file (readelf reads any architecture's)."""
    dynamic = subprocess.run(["readelf", "-dW", path], capture_output=True, text=True, check=True).stdout
    return sorted(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic))
