// What a Trash, a stopped run and a file system leave in a tree, known by their names: the
// folders no run takes a copy from or keeps a file in, the private names only --recover may
// touch, and the hidden names of files deleted while open.
#pragma once

#include <string>
#include <string_view>

namespace vellicor {

// A Trash folder by its own name and the two above it: ".Trash-<digits>", ".Trash/<digits>"
// or ".local/share/Trash", at any depth (other users' Trashes too).
bool isTrashFolder(std::string_view grandparent, std::string_view parent, std::string_view name);

// Whether folder (an absolute path, or one as a walk spells it) is a Trash folder or lies in
// one by the names on its path, or is or lies below knownTrash (a Trash known by its place;
// empty for none).
bool liesInTrash(std::string_view folder, std::string_view knownTrash = {});

// $XDG_DATA_HOME/Trash where XDG_DATA_HOME is an absolute path, else empty: the default place,
// ~/.local/share/Trash, is known by its name.
std::string dataHomeTrash();

// A private name or journal of the hand-over (".vellicor-" and 16 lower-case hex digits,
// optionally ".journal"): what a run that was stopped mid-copy leaves.
bool isLeftByStoppedRun(std::string_view name);
// The name a file system gives a file deleted while a program still holds it open, until it is
// closed: ".fuse_hidden" and 16 lower-case hex digits (FUSE drivers, such as exFAT's and
// NTFS's), ".nfs" and 24 (an NFS client's, seen on the server's own disk too).
bool isDeletedWhileOpen(std::string_view name);

// Whether the entry name of folder is a stopped run's leftover worth its own word: a private
// name, or a journal whose private name is not beside it (else the name's word says it).
bool worthNamingAsLeftOver(int folder, std::string_view name);

// The command that puts back what a stopped run left in folder, with folder quoted for a
// shell where it needs it: "vellicor-cli --recover '/data/my photos'".
std::string recoverCommand(std::string_view folder);

} // namespace vellicor
