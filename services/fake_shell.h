// A NetWare shell for tests: every answer is a field the test sets, and each operation
// counts its calls. The bindery access check is computed from the completion code and the
// object ID, as a real shell's reply would give them.
#pragma once

#include <map>
#include <string>

#include "services/netware.h"

namespace tomo::services::testing {

class FakeShell : public NetWareShell {
 public:
  // The answers (defaults: a logged-in station on a 3.11 server).
  std::uint8_t completion_code = 0;
  std::uint32_t object_id = 0x00010001;
  std::uint8_t connection_number = 5;
  ConnectionInfo connection{0x00010001, 1, "ANN", {93, 1, 18, 9, 30, 0, 1, 0}};
  ServerInfo server{"SERVER1", 3, 11, 250, 12, 8, 2, 0, 0, 40};
  bool console_privileges = false;
  bool extended_lock_mode = true;
  bool capture_active = false;
  std::uint8_t broadcast_mode = 0;
  bool tts_available = true;
  WorkstationEnvironment environment{3, 26, 0, "MS-DOS", "V5.00", "IBM_PC"};
  bool lan_ok = true;
  LanDriverInfo lan{{0, 0, 0, 1}, {2, 0, 0, 0, 0, 1}, 0, "NE2000 Ethernet", ""};
  std::int64_t free_memory = 123456;

  // How often each operation was called, by name ("GetFileServerInformation", ...).
  std::map<std::string, int> calls;
  int Calls(const std::string& op) const {
    auto it = calls.find(op);
    return it == calls.end() ? 0 : it->second;
  }
  // The connection GetConnectionInformation was last asked about (-1: never).
  int asked_connection = -1;
  int asked_board = -1;

  BinderyAccess GetBinderyAccessLevel() override {
    ++calls["GetBinderyAccessLevel"];
    return EvaluateBinderyAccess(completion_code, object_id);
  }
  std::uint8_t GetConnectionNumber() override {
    ++calls["GetConnectionNumber"];
    return connection_number;
  }
  ConnectionInfo GetConnectionInformation(std::uint8_t c) override {
    ++calls["GetConnectionInformation"];
    asked_connection = c;
    return c == connection_number ? connection : ConnectionInfo{};
  }
  ServerInfo GetFileServerInformation() override {
    ++calls["GetFileServerInformation"];
    return server;
  }
  bool CheckConsolePrivileges() override {
    ++calls["CheckConsolePrivileges"];
    return console_privileges;
  }
  bool GetLockMode() override {
    ++calls["GetLockMode"];
    return extended_lock_mode;
  }
  bool GetCaptureStatus() override {
    ++calls["GetCaptureStatus"];
    return capture_active;
  }
  std::uint8_t GetBroadcastMode() override {
    ++calls["GetBroadcastMode"];
    return broadcast_mode;
  }
  bool TtsAvailable() override {
    ++calls["TtsAvailable"];
    return tts_available;
  }
  WorkstationEnvironment GetWorkstationEnvironment() override {
    ++calls["GetWorkstationEnvironment"];
    return environment;
  }
  bool GetLanDriverConfiguration(std::uint8_t board, LanDriverInfo* info) override {
    ++calls["GetLanDriverConfiguration"];
    asked_board = board;
    *info = lan_ok ? lan : LanDriverInfo{};
    return lan_ok;
  }
  std::int64_t FreeMemory() override {
    ++calls["FreeMemory"];
    return free_memory;
  }
};

}  // namespace tomo::services::testing
