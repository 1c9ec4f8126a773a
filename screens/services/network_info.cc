// The Network Information screen (maintenance item N). Layout, inside a framed window at
// row 2, column 4, 20 rows by 73 columns (text 15 on 1, frame and border texts 7 on 1):
//
//   ROW  TEXT AT COLUMN 2          VALUE AT COLUMN 23
//    2   "     Card in Server: "   first configuration text of LAN board 0
//    3   "   Netware UserName:"    object name of this station's connection
//    4   "         Connection: "   connection number
//    5   "        Server Name: "   server name (fresh server information)
//    6   "    NetWare Version: "   version "." subversion " rev. " revision
//    7   "      TTS available:"    Yes / No
//    8   "   Maximum Connects:"    maximum connections
//    9   "    Connects in Use:"    connections in use
//   10   "   Workstation type: "   hardware type          } only for a 2.10 .. 2.255 server
//   11   "   Operating System: "   system name and version } (the run's server information)
//   12   "       Locking Mode:"    Extended / Compatibility
//   13   "     Capture Status:"    On / Off
//   14   broadcast (server) line   } by broadcast mode, whole lines at column 2
//   15   broadcast (station) line  }
//   16   "            Console:"    Yes / No
//   17   " Free RAM (station):"    free memory and " bytes"
//
// Everything but the version test is read afresh each time the screen is shown.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "screens/services/screens.h"
#include "services/netware.h"
#include "ui/colours.h"
#include "ui/console.h"
#include "ui/message.h"
#include "ui/window.h"

namespace tomo::services {
namespace {

struct ScreenLayout {
  int top, left, height, width;
  ui::Attr text, frame, border_text;
  int label_col, value_col;
  const char* title;
  const char* prompt;
};
// clang-format off
constexpr ScreenLayout kLayout{
    2, 4, 20, 73,                                          // top, left, height, width
    ui::kWhiteOnBlue, ui::kGreyOnBlue, ui::kGreyOnBlue,  // text, frame, border texts
    2, 23,                                                 // label and value columns
    " Network Information ", " Press any key"};
// clang-format on

enum class Item {
  kCard,
  kUserName,
  kConnection,
  kServerName,
  kVersion,
  kTts,
  kMaxConnects,
  kConnectsInUse,
  kWorkstationType,
  kOperatingSystem,
  kLockingMode,
  kCaptureStatus,
  kConsole,
  kFreeRam,
  kCount
};

struct Line {
  int row;
  const char* label;
};
// Indexed by Item.
constexpr Line kLines[static_cast<int>(Item::kCount)] = {
    {2, "     Card in Server: "},  {3, "   Netware UserName:"},  {4, "         Connection: "},
    {5, "        Server Name: "},  {6, "    NetWare Version: "}, {7, "      TTS available:"},
    {8, "   Maximum Connects:"},   {9, "    Connects in Use:"},  {10, "   Workstation type: "},
    {11, "   Operating System: "}, {12, "       Locking Mode:"}, {13, "     Capture Status:"},
    {16, "            Console:"},  {17, " Free RAM (station):"},
};

constexpr int kBroadcastServerRow = 14, kBroadcastStationRow = 15;
struct BroadcastLines {
  const char* server;
  const char* station;
};
// Indexed by the broadcast mode 0..3; other modes write nothing.
constexpr BroadcastLines kBroadcast[] = {
    {" Broadcast (server): Store", "Broadcast (station): Retrieve and Display"},
    {" Broadcast (server): Reject", "Broadcast (station): Retrieve and Display"},
    {" Broadcast (server): Reject", "Broadcast (station): Ignore"},
    {" Broadcast (server): Store", "Broadcast (station): Ignore"},
};

constexpr const char* kNoCardText = "Sorry. Unable to determine.";
constexpr std::size_t kServerNameShown = 48;

const char* YesNo(bool b) {
  return b ? "Yes" : "No";
}

// Rows 10 and 11 are shown for a 2.x server from 2.10 on; the workstation environment is
// asked for from 2.10 on (any later major version too).
bool ShowsWorkstation(const ServerInfo& run) {
  return run.version == 2 && run.subversion >= 10;
}
bool AsksWorkstation(const ServerInfo& run) {
  return run.version > 2 || (run.version == 2 && run.subversion >= 10);
}

std::string ServerNameShown(const std::string& name) {
  std::string s = name.substr(0, std::min(name.find('\0'), kServerNameShown));
  return s;
}

// The station's free memory as the 32-bit figure the item holds: never below 0, and a
// machine with more than 2,147,483,647 bytes free shows that largest figure.
std::int64_t FreeRamShown(std::int64_t free_bytes) {
  return std::clamp<std::int64_t>(free_bytes, 0, std::numeric_limits<std::int32_t>::max());
}

void WriteItem(ui::Window& w, Item item, const std::string& value) {
  const Line& line = kLines[static_cast<int>(item)];
  w.Write(line.row, kLayout.label_col, line.label);
  w.Write(line.row, kLayout.value_col, value);
}

void WriteBroadcast(ui::Window& w, std::uint8_t mode) {
  if (mode >= std::size(kBroadcast)) return;
  w.Write(kBroadcastServerRow, kLayout.label_col, kBroadcast[mode].server);
  w.Write(kBroadcastStationRow, kLayout.label_col, kBroadcast[mode].station);
}

}  // namespace

ui::Window& DrawNetworkInformation(ui::Console& console, NetWareShell& shell, int& openWindows) {
  const ScreenLayout& l = kLayout;
  console.HideMouse();
  ui::WindowSpec spec = ui::WindowSpec::Framed(l.top, l.left, l.height, l.width, l.text, l.frame);
  spec.title = l.border_text;
  spec.Title(ui::TitlePos::kTopCentre, l.title);
  ui::Window& w = console.windows().Open(spec);
  ++openWindows;

  LanDriverInfo lan;
  bool card = shell.GetLanDriverConfiguration(0, &lan);
  WriteItem(w, Item::kCard, card ? lan.config_text1 : kNoCardText);
  std::uint8_t connection = shell.GetConnectionNumber();
  WriteItem(w, Item::kUserName, shell.GetConnectionInformation(connection).object_name);
  WriteItem(w, Item::kConnection, std::to_string(connection));

  ServerInfo server = shell.GetFileServerInformation();
  WriteItem(w, Item::kServerName, ServerNameShown(server.server_name));
  WriteItem(w, Item::kVersion,
            std::to_string(server.version) + "." + std::to_string(server.subversion) + " rev. " +
                std::to_string(server.revision));
  WriteItem(w, Item::kTts, YesNo(shell.TtsAvailable()));
  WriteItem(w, Item::kMaxConnects, std::to_string(server.max_connections));
  WriteItem(w, Item::kConnectsInUse, std::to_string(server.connections_in_use));

  const ServerInfo& run = RunServerInfo();
  WorkstationEnvironment env;
  if (AsksWorkstation(run)) env = shell.GetWorkstationEnvironment();
  if (ShowsWorkstation(run)) {
    WriteItem(w, Item::kWorkstationType, env.hardware_type);
    WriteItem(w, Item::kOperatingSystem, env.os_name + " " + env.os_version);
  }

  WriteItem(w, Item::kLockingMode, shell.GetLockMode() ? "Extended" : "Compatibility");
  WriteItem(w, Item::kCaptureStatus, shell.GetCaptureStatus() ? "On" : "Off");
  WriteBroadcast(w, shell.GetBroadcastMode());
  WriteItem(w, Item::kConsole, YesNo(shell.CheckConsolePrivileges()));
  WriteItem(w, Item::kFreeRam, std::to_string(FreeRamShown(shell.FreeMemory())) + " bytes");

  w.SetTitle(ui::TitlePos::kBottomCentre, l.prompt);
  w.DrawFrame();
  return w;
}

void ShowNetworkInformation(ui::Console& console, NetWareShell& shell, int& openWindows) {
  DrawNetworkInformation(console, shell, openWindows);
  ui::WaitKey(console);
}

}  // namespace tomo::services
