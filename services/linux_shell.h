// How the shell of a Linux station finds its answers: pure functions over the texts the
// kernel gives (/proc/self/mountinfo), so each can be tested on literal lines, and the bounded
// file readers that feed them.
//
// A mountinfo line (proc(5)):
//   36 35 98:0 /root /mnt/point rw,noatime master:1 - nfs4 host:/export rw,vers=4.2
//   id parent dev root mount-point options [optional fields...] - type source super-options
// Blanks, tabs, line feeds and backslashes inside a field are written as \040 \011 \012 \134.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomo::services {

struct MountEntry {
  std::string mount_point;  // unescaped
  std::string fs_type;
  std::string source;  // unescaped
};

// One mountinfo line; nothing when the line lacks a field or the " - " separator.
std::optional<MountEntry> ParseMountInfoLine(std::string_view line);

// The mount holding path (an absolute path without symbolic links): the longest mount point
// that is path itself or a directory above it; of equal ones the last listed (it lies on
// top). Nothing when no mount point matches.
std::optional<MountEntry> MountHolding(const std::vector<MountEntry>& mounts,
                                       std::string_view path);

// The server name for the file system holding path, from the lines of a mountinfo file: the
// source of an NFS mount ("host:/path") or of an SMB mount ("//host/share"), otherwise
// localHost. Cut to the 47 characters of the server record.
std::string ServerNameFor(const std::vector<std::string>& mountInfoLines, std::string_view path,
                          std::string_view localHost);

// Reads at most maxBytes of a file (the /proc and /sys files are small; a bound keeps a
// strange one from taking memory) and splits it into lines; empty when it cannot be read.
std::string ReadBounded(const std::string& path, std::size_t maxBytes);
std::vector<std::string> SplitLines(std::string_view text, std::size_t maxLines);

// A network interface as /sys/class/net/NAME describes it (-1: a value that was not read).
struct NetInterface {
  std::string name;
  long type = -1;   // ARPHRD_* number; 772 is loopback
  long index = -1;  // ifindex
  long flags = -1;  // IFF_* bits: 0x1 up, 0x8 loopback
};
// The interface the shell reports as LAN board 0: no loopback; one that is up before one that
// is down; then the lowest index, then the name. Nothing when there is none.
std::optional<std::string> ChooseLanInterface(const std::vector<NetInterface>& interfaces);

// "aa:bb:cc:dd:ee:ff" into six bytes; false (and zeros) when the text is no MAC address.
bool ParseMacAddress(std::string_view text, std::uint8_t out[6]);

// Largest number of bytes, lines and directory entries any reader takes.
inline constexpr std::size_t kMaxProcBytes = 1 << 20;  // mountinfo of a busy host: ~100 KB
inline constexpr std::size_t kMaxProcLines = 16384;
inline constexpr int kMaxDirEntries = 4096;

}  // namespace tomo::services
