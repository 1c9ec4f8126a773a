// The network unit's start-up and TOMONET's start-up check. The run's ServerInfo is read
// once when the unit starts and kept for the whole run; it serves only the version tests of
// the Network Information screen.
#include "services/netware.h"

#include <ostream>

namespace tomo::services {
namespace {

constexpr std::uint32_t kNoObject = 0;
constexpr std::uint32_t kUnknownObject = 0xFFFFFFFFu;

ServerInfo& TheRunServerInfo() {
  static ServerInfo info;
  return info;
}

}  // namespace

BinderyAccess EvaluateBinderyAccess(std::uint8_t completionCode, std::uint32_t objectId) {
  BinderyAccess a;
  a.ok = completionCode == 0 && objectId != kNoObject;
  a.logged_in = a.ok && objectId != kUnknownObject;
  return a;
}

const ServerInfo& NetWareStartup(NetWareShell& shell) {
  ServerInfo& info = TheRunServerInfo();
  info = shell.GetBinderyAccessLevel().ok ? shell.GetFileServerInformation() : ServerInfo{};
  return info;
}

const ServerInfo& RunServerInfo() {
  return TheRunServerInfo();
}

BinderyAccess CheckShellAndLogin(NetWareShell& shell) {
  return shell.GetBinderyAccessLevel();
}

bool StartupCheckPasses(NetWareShell& shell, std::ostream& out) {
  if (CheckShellAndLogin(shell).ok) return true;
  out << kNotLoggedOnText << '\n';
  return false;
}

}  // namespace tomo::services
