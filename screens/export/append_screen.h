// AppendRecordToFile on the console: the screens that Save and Transfer records (the record
// browser, the match browser) hand it a ConsoleAppendScreen. The refusal is MessageBox, the
// export directory test is CheckExportDir, the window is counted in the session's
// OpenWindows while it is open.
#pragma once

#include <functional>
#include <memory>

#include "export/citation/append.h"
#include "ui/console.h"
#include "ui/window.h"

namespace tomo::citation {

class ConsoleAppendScreen final : public AppendScreen {
 public:
  // pause: the session's timed pause (empty: Console::Pause). open_windows may be null.
  ConsoleAppendScreen(ui::Console& console, int* open_windows,
                      std::function<void(int ms)> pause = {});
  ~ConsoleAppendScreen() override;

  void Refuse(std::string_view message) override;
  bool ExportDirExists(std::string_view export_dir) override;
  void OpenWindow(const AppendWindowLayout& layout) override;
  void Write(int row, int col, std::string_view text) override;
  void WriteCentred(int row, std::string_view text) override;
  void Pause(int ms) override;
  void CloseWindow() override;

 private:
  ui::Console& console_;
  int* open_windows_;
  std::function<void(int ms)> pause_;
  std::unique_ptr<ui::CountedWindow> window_;  // counted in open_windows_ while it is open
};

}  // namespace tomo::citation
