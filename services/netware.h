// The network shell interface: the one place that asks the network about the server, this
// station's connection and the workstation. On Linux the operations come from real
// equivalents (LinuxShell): the server is the host that serves the file system holding the
// program directory (the source of an NFS or SMB mount in /proc/self/mountinfo) or this host's
// name; the user name is the login name; connection numbers and counts come from the station
// slots of the coordination files; operating system, version and hardware type from uname;
// free RAM from MemAvailable. Where Linux has no equivalent, a fixed, documented value.
// Tests inject a FakeShell.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace tomo::ui {
class Console;
class Window;
}  // namespace tomo::ui

namespace tomo::services {

// The file server's information as a reply gives it (numbers already in machine order).
struct ServerInfo {
  std::string server_name;  // at most 47 characters
  std::uint8_t version = 0;
  std::uint8_t subversion = 0;
  std::uint16_t max_connections = 0;
  std::uint16_t connections_in_use = 0;
  std::uint16_t max_volumes = 0;
  std::uint8_t revision = 0;
  std::uint8_t sft_level = 0;
  std::uint8_t tts_level = 0;
  std::uint16_t peak_connections = 0;
};

struct ConnectionInfo {
  std::uint32_t object_id = 0;
  std::uint16_t object_type = 0;
  std::string object_name;  // at most 47 characters
  std::uint8_t login_time[8] = {};
};

struct LanDriverInfo {
  std::uint8_t network_address[4] = {};
  std::uint8_t node_address[6] = {};
  std::uint8_t option_number = 0;
  std::string config_text1;  // at most 79 characters
  std::string config_text2;
};

struct WorkstationEnvironment {
  std::uint8_t shell_major = 0, shell_minor = 0, shell_revision = 0;
  std::string os_name, os_version, hardware_type;  // at most 9 characters each
};

struct BinderyAccess {
  bool ok = false;         // completion code 0 and an object ID that is not 0
  bool logged_in = false;  // ok and the object ID is not FFFFFFFFh
};

// The shell's operations as the programs use them.
class NetWareShell {
 public:
  virtual ~NetWareShell() = default;
  virtual BinderyAccess GetBinderyAccessLevel() = 0;
  virtual std::uint8_t GetConnectionNumber() = 0;
  virtual ConnectionInfo GetConnectionInformation(std::uint8_t connection) = 0;
  virtual ServerInfo GetFileServerInformation() = 0;
  virtual bool CheckConsolePrivileges() = 0;
  virtual bool GetLockMode() = 0;       // true: extended lock mode
  virtual bool GetCaptureStatus() = 0;  // true: capture active
  virtual std::uint8_t GetBroadcastMode() = 0;
  virtual bool TtsAvailable() = 0;
  virtual WorkstationEnvironment GetWorkstationEnvironment() = 0;
  // ok false: no driver information (the result is zero-filled).
  virtual bool GetLanDriverConfiguration(std::uint8_t board, LanDriverInfo* info) = 0;
  virtual std::int64_t FreeMemory() = 0;  // free RAM of the station in bytes
};

// The bindery access check's result from the call's completion code and the object ID of
// its reply: ok when the code is 0 and the ID is not 0; logged in when ok and the ID is not
// FFFFFFFFh.
BinderyAccess EvaluateBinderyAccess(std::uint8_t completionCode, std::uint32_t objectId);

// The shell of this Linux station, for an installation whose programs live in programDir.
std::unique_ptr<NetWareShell> MakeLinuxShell(const std::string& programDir);

// Unit start-up (both programs): the run's ServerInfo, zero when the access check fails.
const ServerInfo& NetWareStartup(NetWareShell& shell);
const ServerInfo& RunServerInfo();

// TOMONET's start-up check.
BinderyAccess CheckShellAndLogin(NetWareShell& shell);
// The console texts of the start-up check.
inline constexpr const char* kNotLoggedOnText =
    "TOMO/NET [error]. This workstation must be logged onto the server";
inline constexpr const char* kNoShellText =
    "TOMO/NET [error]. You must first load the NetWare Shell.";
// TOMONET's start-up refusal: when CheckShellAndLogin is not ok, writes kNotLoggedOnText and
// a line end to out and returns false (the program then ends with exit code 0); otherwise
// writes nothing and returns true.
bool StartupCheckPasses(NetWareShell& shell, std::ostream& out);

}  // namespace tomo::services
