// Decoding of terminal input bytes into the system's key codes and mouse events. A pure
// parser: bytes and the time they arrived go in, events come out; nothing here touches a
// terminal. It knows the escape sequences of xterm (CSI and SS3 forms, with modifier
// parameters), rxvt (^ and $ finals) and the Linux console (ESC [ [ A .. E for F1 to F5),
// xterm mouse reports (SGR 1006 and the classic X10 form; presses, releases and motion),
// UTF-8 text (mapped to CP437) and
// Esc-prefixed Alt keys. A lone Esc is told from the start of a sequence by time: it becomes
// the Esc key when nothing followed it within the Esc timeout (Expire).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/event.h"

namespace tomo::ui {

class KeyDecoder {
 public:
  static constexpr int kDefaultEscTimeoutMs = 60;
  static constexpr int kDefaultDoubleClickMs = 400;

  explicit KeyDecoder(int esc_timeout_ms = kDefaultEscTimeoutMs,
                      int double_click_ms = kDefaultDoubleClickMs);

  // Takes bytes that arrived at now_ms; appends every event they complete to out. An
  // incomplete sequence is kept for the next call (or for Expire).
  void Feed(std::string_view bytes, std::int64_t now_ms, std::vector<Event>* out);
  // Resolves input that waited past the Esc timeout: a lone Esc becomes the Esc key, an
  // unfinished sequence is given up (Esc, then its bytes as typed).
  void Expire(std::int64_t now_ms, std::vector<Event>* out);
  // True while bytes wait for more input; Deadline() is when Expire will resolve them.
  bool Pending() const { return !pending_.empty(); }
  // Drops waiting bytes (type-ahead discarded).
  void Reset() { pending_.clear(); }
  std::int64_t Deadline() const { return pending_since_ + esc_timeout_ms_; }

 private:
  enum class Parse { kDone, kIncomplete };
  void Drain(bool final, std::vector<Event>* out);
  Parse ParseOne(bool final, std::size_t* used, std::vector<Event>* out);
  Parse ParseEscape(bool final, std::size_t* used, std::vector<Event>* out);
  Parse ParseCsi(std::size_t* used, std::vector<Event>* out);
  Parse ParseUtf8(std::size_t* used, std::vector<Event>* out);
  void EmitMouse(int code, int col, int row, bool release, std::vector<Event>* out);

  int esc_timeout_ms_;
  int double_click_ms_;
  std::string pending_;
  std::int64_t pending_since_ = 0;
  std::int64_t now_ = 0;
  // The last left press, for double-click detection.
  std::int64_t last_click_ms_ = -1'000'000;
  int last_click_row_ = -1;
  int last_click_col_ = -1;
};

}  // namespace tomo::ui
