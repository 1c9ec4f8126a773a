// The entry form of adding and editing: every field of a BibRecord at its place in a framed
// window from (2, 2) to (79, 23), the help line on the bottom row, the note editor (720 bytes,
// ten lines of 70) behind the " Note:" field, Alt-V for the keyword check and F1 for help.
//
// Field table (interior rows and columns; prompts at column 1 unless given):
//   Author1 2/8 70, Author2 3/8, Title1 5/8, Title2 6/8, Title3 7/8, Publisher1 9/8,
//   Publisher2 10/8, Location 12/8 40, "Created:" 12/49 -> 12/58 7, Subject 14/8 30,
//   "Value:" 14/51 -> 14/58 6, Keywords 16/8 70, " Note:" 18/8 (opens the note editor).
// A 70-character field at column 8 ends one column beyond the 76-column interior: its last
// character is kept and stored but not shown.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "records/bibrecord.h"
#include "screens/records/record_screens.h"
#include "ui/entry_form.h"

namespace tomo::records {

enum class HelpLine { kClone, kOrdinary };

// The frame titles: " Add a Record ", or " Edit " + " [Record: n]", one more blank at each end.
std::string AddFormTitle();
std::string EditFormTitle(std::int32_t number);

class EntryScreen {
 public:
  // entry is the entry buffer: the form edits its texts and notes in place.
  EntryScreen(const FormContext& ctx, BibRecord& entry, std::string title, HelpLine help);
  ~EntryScreen();
  EntryScreen(const EntryScreen&) = delete;
  EntryScreen& operator=(const EntryScreen&) = delete;

  // Runs the form until Done (Esc, or the input ended); the entry buffer holds the texts.
  // A second Run goes on in the same field.
  void Run();
  // Closes the form's window.
  void Dispose();

 private:
  void EditNote();
  void ShowHelpLine();

  FormContext ctx_;
  BibRecord& entry_;
  HelpLine help_;
  std::array<std::string, 12> texts_;
  std::unique_ptr<ui::EntryForm> form_;
  std::unique_ptr<ui::WindowCounter> counted_;  // while the form's window is open
};

}  // namespace tomo::records
