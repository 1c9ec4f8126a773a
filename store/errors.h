// Error numbers of the keyed record store, their classes and texts, and the one translation of
// DOS error codes into store numbers. Inner code returns a Status (0 or an error number); only
// the API edge (isam.cc) copies it into the IsamSucceeded / IsamError globals.
#pragma once

#include <string>

#include "platform/file_system.h"
#include "store/isam.h"

namespace tomo::store {

// 0 = success, otherwise one of the error numbers below.
using Status = int;
constexpr Status kOk = 0;

// The error numbers by name: err:: in store/isam.h; these below are the ones of the releases
// of the locks and of the reorganisation.
namespace err {
constexpr Status kUnlockFailed = 10340;      // the release of the fileblock lock
constexpr Status kReadUnlockFailed = 10341;  // the release of the temporary read lock
constexpr Status kOpenUnlockFailed = 10342;  // the release of the open lock
// The release of the station slot at close gives the read lock's number.
constexpr Status kStationSlotNotReleased = kReadUnlockFailed;
constexpr Status kDataFileNotFound = 10410;  // class 1: neither NAME.DAT nor NAME.SAV
constexpr Status kNoWorkBuffers = 10411;     // the reorganisation's record buffers
constexpr Status kSectionTooLong = 10412;    // a record length of 64 KB or more
constexpr Status kReorganizeAborted = 10460;
constexpr Status kReorganizeInterrupted = 10465;  // NAME.SAV and NAME.DAT both there
}  // namespace err

// The class of an error number: 0 none, 1 not found, 2 lock conflict (retry), 3 save-mode I/O,
// 4 fatal.
int ErrorKind(int number);
// The message text of an error number; empty for a number without a text.
std::string ErrorText(int number);
// True for the "not found" numbers 10200..10299 that find operations turn into their own.
inline bool IsNotFoundNumber(Status s) {
  return s >= 10200 && s <= 10299;
}

// The kind of file call whose DOS error is mapped; each kind maps a few codes of its own.
enum class FileCall { kOpen, kCreate, kDelete, kRead, kWrite, kClose };

// Maps a DOS error of a file call to a store number (kNone gives kOk). "Drive not ready" is
// 10110 on every call; codes without a mapping of their own are 10140.
Status FromDos(FileCall call, platform::DosError e);

}  // namespace tomo::store
