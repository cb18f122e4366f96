#!/usr/bin/env python3
"""Makes the Debian package of a build and checks it as a user of the package would meet it.

  check_package.py BUILD_DIR VERSION MAN_PAGES(ON|OFF)

CPack packages the build into a temporary folder; the package must be vellicor_VERSION_ARCH.deb,
hold exactly the files `cmake --install` lists in its manifest, each owned by root with the
usual modes, depend on what its binaries link to, unpack with dpkg-deb -x into programs that
answer --version with one line and find copies, and pass lintian (no errors) and
appstreamcli validate --no-net. Exits 77 (skipped) when a tool it needs is missing, after the
checks it could make."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
build, version, man_pages = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3] == "ON"
failures, missing = [], []


def run(*args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL:", message)


def contents(deb):
    """(path, mode string, owner) of every entry of the package but its folders."""
    entries = []
    for line in run("dpkg-deb", "--contents", deb).stdout.splitlines():
        fields = line.split(None, 5)
        mode, owner, name = fields[0], fields[1], fields[5].split(" -> ")[0]
        if not mode.startswith("d"):
            entries.append((name.removeprefix("."), mode, owner))
        else:
            check(mode == "drwxr-xr-x", f"folder {name} has mode {mode}")
    return entries


def manifest(work):
    """The files `cmake --install` writes below /usr, as its manifest in the build names them."""
    stage = work / "stage"
    env = dict(os.environ, DESTDIR=str(stage))
    result = run("cmake", "--install", build, "--prefix", "/usr", env=env)
    check(result.returncode == 0, "cmake --install failed: " + result.stderr)
    listed = (build / "install_manifest.txt").read_text().split("\n")
    return sorted(p.removeprefix(str(stage)) for p in listed if p)


def check_contents(deb, work):
    entries = contents(deb)
    names = sorted(name for name, _, _ in entries)
    print("The package holds:\n  " + "\n  ".join(names))
    check(names == manifest(work), "the package's files are not the install manifest's")
    for name, mode, owner in entries:
        check(owner == "root/root", f"{name} is owned by {owner}")
        wanted = "-rwxr-xr-x" if name.startswith("/usr/bin/") else "-rw-r--r--"
        check(mode == wanted, f"{name} has mode {mode}, not {wanted}")
    wanted = ["/usr/bin/vellicor", "/usr/bin/vellicor-cli",
              "/usr/share/applications/vellicor.desktop",
              "/usr/share/icons/hicolor/scalable/apps/vellicor.svg",
              "/usr/share/icons/hicolor/48x48/apps/vellicor.png",
              "/usr/share/bash-completion/completions/vellicor-cli",
              "/usr/share/metainfo/org.vellicor.vellicor.metainfo.xml",
              "/usr/share/doc/vellicor/copyright", "/usr/share/doc/vellicor/changelog.gz"]
    if man_pages:
        wanted += ["/usr/share/man/man1/vellicor.1.gz", "/usr/share/man/man1/vellicor-cli.1.gz"]
    for name in wanted:
        check(name in names, f"the package lacks {name}")


def check_fields(deb):
    depends = run("dpkg-deb", "--field", deb, "Depends").stdout
    print("Depends:", depends.strip())
    for package in ("libc6", "libqt6widgets6", "libqt6dbus6", "qt6-qpa-plugins"):
        check(re.search(rf"(^|, ){package}( |,|$)", depends.strip()) is not None,
              f"Depends names no {package}: {depends}")
    check(run("dpkg-deb", "--field", deb, "Version").stdout.strip() == version,
          "the package's version is not the build's")


def check_programs(deb, work):
    root = work / "root"
    check(run("dpkg-deb", "-x", deb, root).returncode == 0, "dpkg-deb -x failed")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for program in ("vellicor", "vellicor-cli"):
        result = run(root / "usr/bin" / program, "--version", env=env)
        check(result.returncode == 0 and result.stdout == f"Vellicor {version}\n",
              f"{program} --version said {result.stdout!r} {result.stderr!r}")
    tree = work / "tree"
    for name in ("a", "b/c"):
        (tree / name).parent.mkdir(parents=True, exist_ok=True)
        (tree / name).write_text("the same bytes")
    result = run(root / "usr/bin/vellicor-cli", tree)
    check(result.returncode == 0 and result.stdout.count("\n") == 3,
          f"the unpacked vellicor-cli listed {result.stdout!r} ({result.stderr})")
    return root


def check_lintian(deb):
    if not shutil.which("lintian"):
        return missing.append("lintian")
    result = run("lintian", "--fail-on", "error", "--display-info", deb)
    print("lintian:", result.returncode, "\n" + result.stdout + result.stderr)
    check(result.returncode == 0, "lintian found errors")


def check_appstream(root):
    if not shutil.which("appstreamcli"):
        return missing.append("appstreamcli")
    metainfo = root / "usr/share/metainfo/org.vellicor.vellicor.metainfo.xml"
    result = run("appstreamcli", "validate", "--no-net", "--explain", metainfo)
    print("appstreamcli validate:", result.returncode, "\n" + result.stdout + result.stderr)
    check(result.returncode == 0, "appstreamcli validate failed")
    # The metainfo, the desktop entry and the icons it names, together.
    result = run("appstreamcli", "validate-tree", "--no-net", "--explain", root)
    print("appstreamcli validate-tree:", result.returncode, "\n" + result.stdout + result.stderr)
    check(result.returncode == 0, "appstreamcli validate-tree failed")


def main():
    for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps"):
        if not shutil.which(tool):
            print(f"SKIPPED: {tool} is missing (apt-get install dpkg-dev)")
            return SKIPPED
    if not man_pages:
        missing.append("help2man (the build made no man pages)")
    with tempfile.TemporaryDirectory(prefix="vellicor-package-") as name:
        work = pathlib.Path(name)
        arch = run("dpkg", "--print-architecture").stdout.strip()
        result = run("cpack", "-G", "DEB", "--config", build / "CPackConfig.cmake",
                     "-B", work / "out")
        deb = work / "out" / f"vellicor_{version}_{arch}.deb"
        if result.returncode != 0 or not deb.exists():
            print(result.stdout, result.stderr)
            print("FAIL: cpack made no", deb.name)
            return 1
        check_contents(deb, work)
        check_fields(deb)
        root = check_programs(deb, work)
        check_lintian(deb)
        check_appstream(root)
    if failures:
        return 1
    if missing:
        print("SKIPPED: missing " + ", ".join(missing) + "; every other check passed")
        return SKIPPED
    return 0


sys.exit(main())
