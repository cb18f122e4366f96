#!/usr/bin/env python3
"""Installs the Debian package of a build into a fresh Debian root made by debootstrap, with
apt resolving its Depends from the archive, and runs both programs there.

  VELLICOR_CLEAN_ROOT=1 install_clean_root.py BUILD_DIR VERSION

Takes minutes and the network: it runs only when VELLICOR_CLEAN_ROOT=1 asks for it, as root,
with debootstrap installed and the archive reachable; otherwise it exits 77 (skipped) saying
which is missing."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import urllib.request

SKIPPED = 77
MIRROR = os.environ.get("VELLICOR_MIRROR", "http://deb.debian.org/debian")
SUITE = "bookworm"
build, version = pathlib.Path(sys.argv[1]), sys.argv[2]


def reason_to_skip():
    if os.environ.get("VELLICOR_CLEAN_ROOT") != "1":
        return "set VELLICOR_CLEAN_ROOT=1 to install the package into a fresh root (minutes)"
    if os.geteuid() != 0:
        return "debootstrap and chroot need root"
    if not shutil.which("debootstrap"):
        return "debootstrap is missing (apt-get install debootstrap)"
    try:
        urllib.request.urlopen(f"{MIRROR}/dists/{SUITE}/Release", timeout=10).close()
    except OSError as error:
        return f"the archive {MIRROR} cannot be reached: {error}"
    return None


def run(*args, **kwargs):
    print("+", " ".join(str(a) for a in args), flush=True)
    return subprocess.run([str(a) for a in args], check=True, text=True, **kwargs)


def unmount_below(root):
    """Whatever debootstrap or apt left mounted in the root, deepest first."""
    mounts = [line.split()[1] for line in pathlib.Path("/proc/mounts").read_text().splitlines()]
    for point in sorted((m for m in mounts if m.startswith(str(root) + "/")), reverse=True):
        subprocess.run(["umount", "-l", point])


def main():
    if (why := reason_to_skip()) is not None:
        print("SKIPPED:", why)
        return SKIPPED
    work = pathlib.Path(tempfile.mkdtemp(prefix="vellicor-clean-root-", dir="/var/tmp"))
    root = work / "root"
    try:
        run("cpack", "-G", "DEB", "--config", build / "CPackConfig.cmake", "-B", work / "out",
            stdout=subprocess.DEVNULL)
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                              text=True).stdout.strip()
        deb = work / "out" / f"vellicor_{version}_{arch}.deb"
        run("debootstrap", "--variant=minbase", SUITE, root, MIRROR, stdout=subprocess.DEVNULL)
        shutil.copy(deb, root / "tmp" / deb.name)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        run("chroot", root, "apt-get", "update", "-qq", env=env)
        run("chroot", root, "apt-get", "install", "-y", "-qq", "--no-install-recommends",
            f"/tmp/{deb.name}", env=env, stdout=subprocess.DEVNULL)
        for program in ("vellicor", "vellicor-cli"):
            said = run("chroot", root, program, "--version", capture_output=True).stdout
            if said != f"Vellicor {version}\n":
                print(f"FAIL: {program} --version said {said!r}")
                return 1
        tree = root / "tmp/tree"
        for name in ("a", "b/c"):
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_text("the same bytes")
        listing = run("chroot", root, "vellicor-cli", "/tmp/tree", capture_output=True).stdout
        if listing.count("\n") != 3:
            print(f"FAIL: vellicor-cli listed {listing!r}")
            return 1
        run("chroot", root, "dpkg", "-L", "vellicor")
        print("Installed into a fresh", SUITE, "root; both programs run there.")
        return 0
    finally:
        unmount_below(root)
        shutil.rmtree(work, ignore_errors=True)


sys.exit(main())
