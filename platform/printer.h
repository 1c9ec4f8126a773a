// The printer channel (the DOS program's LPT1). Where the printout goes is named by the
// environment variable TOMO_PRINTER:
//   a path        the printout is appended to that file (created when missing), through the
//                 file layer (platform::Files()), byte for byte;
//   "|command"    the printout is fed to the command's standard input (/bin/sh -c), one run
//                 of the command per printout, e.g. "|lp -d office";
//   unset         "|lp" when an lp program is on PATH, otherwise no printer at all.
// The printer is ready when its channel can be opened. Every byte passes unchanged (the raw
// mode of the DOS device): no line-end or code-page translation.
//
// A printout is one PrintJob: Open, Write as often as needed, Close. A failed Write (a full
// disk, a command that went away) leaves the job failed; later writes do nothing and Close
// reports the failure. Nothing here ends the program or raises SIGPIPE.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tomo::platform {

class PrintJob {
 public:
  virtual ~PrintJob() = default;
  // Sends bytes; false when the channel failed (now or before).
  [[nodiscard]] virtual bool Write(std::string_view bytes) = 0;
  // Ends the printout; false when any write or the close itself failed.
  [[nodiscard]] virtual bool Close() = 0;
};

class Printer {
 public:
  virtual ~Printer() = default;
  // A job on a ready printer, or null when the printer is not ready.
  virtual std::unique_ptr<PrintJob> Open() = 0;
};

// The channel a TOMO_PRINTER value names (see the head comment); an empty value is the
// unset case.
std::unique_ptr<Printer> PrinterFor(std::string_view setting);

// The process-wide printer: the one of TOMO_PRINTER, read at the first call, unless a test
// installed another with SetPrinter (nullptr goes back to TOMO_PRINTER's).
Printer& ThePrinter();
void SetPrinter(Printer* printer);

}  // namespace tomo::platform
