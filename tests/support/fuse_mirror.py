#!/usr/bin/python3
"""A FUSE pass-through mirror of one folder, for the hand-over's tests: every name below the
mount point shows the file of the same name below the source, the way a union pool or bindfs
shows its branches. Built on the libfuse 2 API, so renames with flags (no-replace, exchange)
are refused as by many FUSE file systems. With --fold-case, a name the source does not hold
opens the first (in sorted order) of its folder's entries that match it but for case, as a
disk that ignores case does, while the listing shows the names as the source holds them.
Usage: fuse_mirror.py [--fold-case] SOURCE MOUNTPOINT"""
import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class Mirror(Operations):
    def __init__(self, source, fold_case=False):
        self.source = source
        self.fold_case = fold_case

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
        return {key: getattr(st, key) for key in ("st_mode", "st_nlink", "st_size", "st_uid",
                                                  "st_gid", "st_atime", "st_mtime", "st_ctime")}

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
    fold_case = arguments[:1] == ["--fold-case"]
    if fold_case:
        arguments = arguments[1:]
    if len(arguments) != 2:
        sys.exit(__doc__)
    FUSE(Mirror(arguments[0], fold_case), arguments[1], foreground=True, nothreads=True)
