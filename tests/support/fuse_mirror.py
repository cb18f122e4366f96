#!/usr/bin/python3
"""A FUSE pass-through mirror of one folder, for the hand-over's tests: every name below the
mount point shows the file of the same name below the source, the way a union pool or bindfs
shows its branches. Built on the libfuse 2 API, so renames with flags (no-replace, exchange)
are refused as by many FUSE file systems. With --fold-case, a name the source does not hold
opens the first (in sorted order) of its folder's entries that match it but for case, as a
disk that ignores case does, while the listing shows the names as the source holds them. With
--inode NAME=NUMBER (repeatable), the entry NAME (its path below the mount point) shows the inode
number NUMBER, as a pool of several disks that passes their numbers through does, and every
other entry its source's number (without it, the numbers are libfuse's own, one per path).
Usage: fuse_mirror.py [--fold-case] [--inode NAME=NUMBER]... SOURCE MOUNTPOINT"""
import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class Mirror(Operations):
    def __init__(self, source, fold_case=False, inodes=None):
        self.source = source
        self.fold_case = fold_case
        self.inodes = inodes or {}

    def _full(self, path):
        full = self.source
        for name in [part for part in path.split("/") if part]:
            if self.fold_case and not os.path.lexists(os.path.join(full, name)):
                matches = sorted(entry for entry in os.listdir(full)
                                 if entry.casefold() == name.casefold())
                name = matches[0] if matches else name
            full = os.path.join(full, name)
        return full

    def getattr(self, path, fh=None):
        st = os.lstat(self._full(path))
        attributes = {key: getattr(st, key) for key in ("st_ino", "st_mode", "st_nlink", "st_size",
                                                        "st_uid", "st_gid", "st_atime",
                                                        "st_mtime", "st_ctime")}
        attributes["st_ino"] = self.inodes.get(path.strip("/"), st.st_ino)
        return attributes

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._full(path))

    def open(self, path, flags):
        return os.open(self._full(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._full(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._full(path), length)

    def release(self, path, fh):
        os.close(fh)

    def flush(self, path, fh):
        return 0

    def unlink(self, path):
        os.unlink(self._full(path))

    def rename(self, old, new):
        os.rename(self._full(old), self._full(new))

    def link(self, target, source):
        os.link(self._full(source), self._full(target))

    def mkdir(self, path, mode):
        os.mkdir(self._full(path), mode)

    def rmdir(self, path):
        os.rmdir(self._full(path))

    def chmod(self, path, mode):
        os.chmod(self._full(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._full(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._full(path), times)

    def statfs(self, path):
        st = os.statvfs(self._full(path))
        return {key: getattr(st, key) for key in ("f_bavail", "f_bfree", "f_blocks", "f_bsize",
                                                  "f_favail", "f_ffree", "f_files", "f_flag",
                                                  "f_frsize", "f_namemax")}


if __name__ == "__main__":
    arguments = sys.argv[1:]
    fold_case = False
    inodes = {}
    while arguments[:1] and arguments[0].startswith("--"):
        option = arguments.pop(0)
        if option == "--fold-case":
            fold_case = True
        elif option == "--inode" and arguments and "=" in arguments[0]:
            name, number = arguments.pop(0).rsplit("=", 1)
            inodes[name.strip("/")] = int(number)
        else:
            sys.exit(__doc__)
    if len(arguments) != 2:
        sys.exit(__doc__)
    FUSE(Mirror(arguments[0], fold_case, inodes), arguments[1], foreground=True, nothreads=True,
         use_ino=bool(inodes))
