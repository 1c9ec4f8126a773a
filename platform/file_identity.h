// Which file a path names, beyond its spelling: two spellings of one directory ("/srv/tomo",
// "/SRV/TOMO/", a link to it, "/srv/x/../tomo") are the same directory, and a name whose last
// component is a symbolic link (dangling or not) leads to the file the link names. Paths are
// resolved as the file layer resolves them (case-blind, Files().Resolve) before the operating
// system is asked.
#pragma once

#include <string>

namespace tomo::platform {

// True when both paths exist and name the same file or directory (the same device and
// inode, links followed). A path that does not exist is the same as nothing.
bool SameFile(const std::string& a, const std::string& b);

// True when a and b are one place: the same file (as SameFile), or, where they do not exist,
// the same path spelt otherwise (letters in any case, trailing slashes, "." and "..").
bool SamePlace(const std::string& a, const std::string& b);

// The path the file layer would reach for path, with every link of its last component
// followed (also one that leads nowhere yet) and the directories made absolute and free of
// links, "." and "..": the name a file made or opened there would really get. A loop of
// links ends after a bounded number of steps at the last name reached.
std::string FinalTarget(const std::string& path);

}  // namespace tomo::platform
