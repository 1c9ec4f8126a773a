// The entry types of the exchange formats and how they correspond: a BibTeX / BibLaTeX type,
// the name kept in the record's Subject ("Article"), the RIS TY code and the CSL type.
// Reading RIS or CSL-JSON takes the first row with that code or type; writing takes the row of
// the Subject (compared without regard to case).
#pragma once

#include <span>
#include <string_view>

namespace tomo::exchange {

struct EntryType {
  std::string_view bibtex;   // "inproceedings"
  std::string_view subject;  // "InProceedings"
  std::string_view ris;      // "CPAPER"
  std::string_view csl;      // "paper-conference"
};

std::span<const EntryType> EntryTypes();
const EntryType* TypeByBibtex(std::string_view bibtex);    // case-insensitive
const EntryType* TypeBySubject(std::string_view subject);  // case-insensitive
const EntryType* TypeByRis(std::string_view code);
const EntryType* TypeByCsl(std::string_view type);
// The row used for an unknown type: misc / Misc / GEN / document.
const EntryType& MiscType();

// Every CSL 1.0.2 item type and variable name, for checking written CSL-JSON.
std::span<const std::string_view> CslItemTypes();
bool IsCslVariable(std::string_view name);

}  // namespace tomo::exchange
