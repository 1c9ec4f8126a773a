// The shell of a Linux station. Where Linux has an equivalent of a shell answer it is used;
// otherwise the answer is a fixed value, listed here:
//
//   ANSWER                  SOURCE
//   object ID               effective user ID + 1 (never 0 or FFFFFFFFh: the station is
//                           always logged in)
//   user (object) name      login name of the effective user ID; object type 1 (a user)
//   login time              the time the shell was made (program start)
//   connection number       this program's station slot (1..100) in a coordination file, as
//                           the store holds it; that of an installation directory's database
//                           first; 0 when none is held
//   server name             source of the NFS or SMB mount holding the installation
//                           directory, else this host's name (uname)
//   version                 fixed: 3.11 rev. 0, SFT and TTS level 0, one volume
//   maximum connections     fixed: 100, the station slots of a coordination file
//   connections in use      station slots held in the installation directory's
//                           coordination files (*.DIA), added up, at most 100; also the peak
//   console privileges      the effective user is root
//   lock mode               fixed: extended; capture fixed: off; TTS fixed: not available
//   broadcast mode          fixed: 0 (server stores, station retrieves and displays)
//   workstation             uname: system name, release, machine, each cut to 9 characters;
//                           shell version 3.11 rev. 0
//   LAN driver (board 0)    the first non-loopback interface of /sys/class/net (one that
//                           is up before one that is down, then by interface index):
//                           "NAME MAC" as the first configuration text, the MAC as node
//                           address; none: not ok. Other boards: not ok
//   free RAM                MemAvailable (platform::FreeMemory)
#include "services/linux_shell.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <tuple>

#include "platform/system.h"
#include "services/netware.h"
#include "store/isam.h"
#include "store/station_guard.h"

namespace tomo::services {
namespace {

namespace fs = std::filesystem;

// The fixed answers.
constexpr std::uint8_t kVersion = 3, kSubversion = 11, kRevision = 0;
constexpr std::uint16_t kMaxConnections = store::kStationSlotCount;
constexpr std::uint16_t kMaxVolumes = 1;
constexpr std::uint16_t kUserObjectType = 1;
constexpr std::size_t kServerNameMax = 47;
constexpr std::size_t kObjectNameMax = 47;
constexpr std::size_t kConfigTextMax = 79;
constexpr std::size_t kEnvTextMax = 9;
constexpr std::size_t kSmallFile = 256;  // one value of a /sys file

constexpr long kArphrdLoopback = 772;             // /sys/class/net/NAME/type of a loopback device
constexpr long kIffUp = 0x1, kIffLoopback = 0x8;  // bits of /sys/class/net/NAME/flags

std::string Cut(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, n));
}

bool IsOctal(char c) {
  return c >= '0' && c <= '7';
}

// Undoes the \ooo escapes of a mountinfo field.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && IsOctal(s[i + 1]) && IsOctal(s[i + 2]) &&
        IsOctal(s[i + 3])) {
      int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      out += static_cast<char>(v & 0xFF);
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool EndsWithDia(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view ext = name.substr(name.size() - 4);
  std::string lower;
  for (char c : ext) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == ".dia";
}

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// A number of a /sys file (decimal, or hexadecimal after 0x); -1 when unreadable.
long NumberIn(const std::string& path) {
  std::string text = Trimmed(ReadBounded(path, kSmallFile));
  if (text.empty()) return -1;
  int base = text.starts_with("0x") ? 16 : 10;
  char* stop = nullptr;
  long v = std::strtol(text.c_str(), &stop, base);
  return *stop == '\0' && v >= 0 ? v : -1;
}

std::string ResolvedDir(const std::string& dir) {
  std::error_code ec;
  fs::path p = fs::canonical(dir.empty() ? "." : dir, ec);
  if (ec) p = fs::absolute(dir.empty() ? "." : dir, ec).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string LoginName() {
  uid_t uid = ::geteuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_name != nullptr) {
    return result->pw_name;
  }
  return std::to_string(uid);  // a user without a passwd entry is named by the number
}

std::uint32_t ObjectIdOf(uid_t uid) {
  std::uint32_t id = static_cast<std::uint32_t>(uid) + 1u;
  return (id == 0 || id == 0xFFFFFFFFu) ? 1u : id;
}

// Whether another open file holds the byte of station slot s (our own opens count too: open
// file description locks conflict between descriptions).
bool SlotHeld(int fd, int slot) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(store::StationSlotByte(slot));
  fl.l_len = 1;
  fl.l_pid = 0;
  return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

int HeldSlots(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  int n = 0;
  for (int s = 1; s <= store::kStationSlotCount; ++s) n += SlotHeld(fd, s) ? 1 : 0;
  ::close(fd);
  return n;
}

std::vector<fs::path> CoordinationFiles(const std::string& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (int seen = 0; !ec && it != end && seen < kMaxDirEntries; it.increment(ec), ++seen) {
    std::error_code ec2;
    if (EndsWithDia(it->path().filename().string()) && it->is_regular_file(ec2)) {
      files.push_back(it->path());
    }
  }
  return files;
}

class LinuxShell : public NetWareShell {
 public:
  explicit LinuxShell(const std::string& programDir)
      : dir_(ResolvedDir(programDir)), login_time_(std::time(nullptr)) {}

  BinderyAccess GetBinderyAccessLevel() override {
    return EvaluateBinderyAccess(0, ObjectIdOf(::geteuid()));
  }

  std::uint8_t GetConnectionNumber() override { return static_cast<std::uint8_t>(OwnSlot()); }

  ConnectionInfo GetConnectionInformation(std::uint8_t connection) override {
    ConnectionInfo info;
    if (connection != GetConnectionNumber()) return info;  // other stations are not known
    info.object_id = ObjectIdOf(::geteuid());
    info.object_type = kUserObjectType;
    info.object_name = Cut(LoginName(), kObjectNameMax);
    std::tm tm{};
    if (::localtime_r(&login_time_, &tm) != nullptr) {
      const int fields[7] = {tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                             tm.tm_min,        tm.tm_sec,     tm.tm_wday};
      for (int i = 0; i < 7; ++i) info.login_time[i] = static_cast<std::uint8_t>(fields[i]);
    }
    return info;
  }

  ServerInfo GetFileServerInformation() override {
    ServerInfo s;
    s.server_name =
        ServerNameFor(SplitLines(ReadBounded("/proc/self/mountinfo", kMaxProcBytes), kMaxProcLines),
                      dir_, HostName());
    s.version = kVersion;
    s.subversion = kSubversion;
    s.revision = kRevision;
    s.max_connections = kMaxConnections;
    s.connections_in_use = ConnectionsInUse();
    s.peak_connections = s.connections_in_use;
    s.max_volumes = kMaxVolumes;
    return s;
  }

  bool CheckConsolePrivileges() override { return ::geteuid() == 0; }
  bool GetLockMode() override { return true; }
  bool GetCaptureStatus() override { return false; }
  std::uint8_t GetBroadcastMode() override { return 0; }
  bool TtsAvailable() override { return false; }

  WorkstationEnvironment GetWorkstationEnvironment() override {
    WorkstationEnvironment env;
    env.shell_major = kVersion;
    env.shell_minor = kSubversion;
    env.shell_revision = kRevision;
    utsname u{};
    if (::uname(&u) == 0) {
      env.os_name = Cut(u.sysname, kEnvTextMax);
      env.os_version = Cut(u.release, kEnvTextMax);
      env.hardware_type = Cut(u.machine, kEnvTextMax);
    }
    return env;
  }

  bool GetLanDriverConfiguration(std::uint8_t board, LanDriverInfo* info) override {
    *info = LanDriverInfo{};
    if (board != 0) return false;
    std::vector<NetInterface> interfaces;
    std::error_code ec;
    fs::directory_iterator it("/sys/class/net", ec), end;
    for (int seen = 0; !ec && it != end && seen < kMaxDirEntries; it.increment(ec), ++seen) {
      NetInterface n;
      n.name = it->path().filename().string();
      std::string base = "/sys/class/net/" + n.name + "/";
      n.type = NumberIn(base + "type");
      n.index = NumberIn(base + "ifindex");
      n.flags = NumberIn(base + "flags");
      interfaces.push_back(std::move(n));
    }
    std::optional<std::string> best = ChooseLanInterface(interfaces);
    if (!best) return false;
    std::string mac = Trimmed(ReadBounded("/sys/class/net/" + *best + "/address", kSmallFile));
    ParseMacAddress(mac, info->node_address);
    info->config_text1 = Cut(mac.empty() ? *best : *best + " " + mac, kConfigTextMax);
    return true;
  }

  std::int64_t FreeMemory() override { return platform::FreeMemory(); }

 private:
  static std::string HostName() {
    utsname u{};
    return ::uname(&u) == 0 ? std::string(u.nodename) : std::string("localhost");
  }

  // The station slot this program holds (the store knows it), preferring a database of dir_.
  int OwnSlot() const {
    int elsewhere = 0;
    for (const store::HeldStationSlot& held : store::HeldStationSlots()) {
      if (ResolvedDir(fs::path(held.coordination_file).parent_path().string()) == dir_)
        return held.slot;
      if (elsewhere == 0) elsewhere = held.slot;
    }
    return elsewhere;
  }

  std::uint16_t ConnectionsInUse() const {
    int n = 0;
    for (const fs::path& file : CoordinationFiles(dir_)) {
      n = std::min<int>(n + HeldSlots(file), kMaxConnections);
    }
    return static_cast<std::uint16_t>(n);
  }

  std::string dir_;
  std::time_t login_time_;
};

}  // namespace

std::optional<MountEntry> ParseMountInfoLine(std::string_view line) {
  std::vector<std::string_view> f = SplitFields(line);
  constexpr std::size_t kFixedBefore = 6;  // id, parent, device, root, mount point, options
  std::size_t sep = kFixedBefore;
  while (sep < f.size() && f[sep] != "-") ++sep;
  if (f.size() < sep + 3) return std::nullopt;  // no separator, or no type and source
  MountEntry e;
  e.mount_point = Unescape(f[4]);
  e.fs_type = std::string(f[sep + 1]);
  e.source = Unescape(f[sep + 2]);
  if (e.mount_point.empty() || e.mount_point[0] != '/') return std::nullopt;
  return e;
}

std::optional<MountEntry> MountHolding(const std::vector<MountEntry>& mounts,
                                       std::string_view path) {
  const MountEntry* best = nullptr;
  std::size_t best_length = 0;
  for (const MountEntry& m : mounts) {
    std::string_view mp = m.mount_point;
    while (mp.size() > 1 && mp.back() == '/') mp.remove_suffix(1);
    bool holds = mp == "/"
                     ? path.starts_with('/')
                     : path.starts_with(mp) && (path.size() == mp.size() || path[mp.size()] == '/');
    if (holds && (best == nullptr || mp.size() >= best_length)) {
      best = &m;
      best_length = mp.size();
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::string ServerNameFor(const std::vector<std::string>& mountInfoLines, std::string_view path,
                          std::string_view localHost) {
  std::vector<MountEntry> mounts;
  for (const std::string& line : mountInfoLines) {
    if (auto e = ParseMountInfoLine(line)) mounts.push_back(std::move(*e));
  }
  std::string name(localHost);
  if (auto m = MountHolding(mounts, path)) {
    if (m->fs_type == "nfs" || m->fs_type == "nfs4") {
      name = m->source;
    } else if (m->fs_type == "cifs" || m->fs_type == "smb3" || m->fs_type == "smbfs") {
      name = m->source;
      std::replace(name.begin(), name.end(), '\\', '/');
    }
  }
  return Cut(name, kServerNameMax);
}

std::string ReadBounded(const std::string& path, std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string data(maxBytes, '\0');
  in.read(data.data(), static_cast<std::streamsize>(maxBytes));
  data.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return data;
}

std::vector<std::string> SplitLines(std::string_view text, std::size_t maxLines) {
  std::vector<std::string> lines;
  while (!text.empty() && lines.size() < maxLines) {
    std::size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string> ChooseLanInterface(const std::vector<NetInterface>& interfaces) {
  const NetInterface* best = nullptr;
  auto rank = [](const NetInterface& n) {
    bool up = n.flags >= 0 && (n.flags & kIffUp) != 0;
    long index = n.index >= 0 ? n.index : std::numeric_limits<long>::max();
    return std::make_tuple(up ? 0 : 1, index, std::string_view(n.name));
  };
  for (const NetInterface& n : interfaces) {
    bool loopback =
        n.name == "lo" || n.type == kArphrdLoopback || (n.flags >= 0 && (n.flags & kIffLoopback));
    if (loopback || n.name.empty()) continue;
    if (best == nullptr || rank(n) < rank(*best)) best = &n;
  }
  if (best == nullptr) return std::nullopt;
  return best->name;
}

bool ParseMacAddress(std::string_view text, std::uint8_t out[6]) {
  std::fill(out, out + 6, 0);
  constexpr std::size_t kMacTextLength = 6 * 2 + 5;  // six hex pairs, five colons
  if (text.size() != kMacTextLength) return false;
  std::uint8_t bytes[6];
  for (int i = 0; i < 6; ++i) {
    std::string_view pair = text.substr(i * 3, 2);
    if (i < 5 && text[i * 3 + 2] != ':') return false;
    int v = 0;
    for (char c : pair) {
      int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
              : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                          : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    bytes[i] = static_cast<std::uint8_t>(v);
  }
  std::copy(bytes, bytes + 6, out);
  return true;
}

std::unique_ptr<NetWareShell> MakeLinuxShell(const std::string& programDir) {
  return std::make_unique<LinuxShell>(programDir);
}

}  // namespace tomo::services
