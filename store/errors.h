// Error numbers of the keyed record store, their classes and texts, and the one translation of
// DOS error codes into store numbers. Inner code returns a Status (0 or an error number); only
// the API edge (isam.cc) copies it into the IsamSucceeded / IsamError globals.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace tomo::store {

// 0 = success, otherwise one of the error numbers below.
using Status = int;
constexpr Status kOk = 0;

namespace err {
constexpr int kInvalidPath = 9900;
constexpr int kTooManyOpenFiles = 9901;
constexpr int kFileNotFound = 9903;
constexpr int kInvalidHandle = 9904;
constexpr int kInvalidAccessCode = 9908;
constexpr int kPoolTooSmall = 10000;
constexpr int kFileDefect = 10010;
constexpr int kBadRecordLength = 10020;
constexpr int kBadKeyCount = 10050;
constexpr int kKeyTooLongAtCreate = 10055;
constexpr int kTooManyKeys = 10060;
constexpr int kReadError = 10070;
constexpr int kWriteError = 10075;
constexpr int kNotOpen = 10080;
constexpr int kNoHeapForCreate = 10090;
constexpr int kNoHeapForOpen = 10100;
constexpr int kDriveNotReady = 10110;
constexpr int kPageSizeIncompatible = 10120;
constexpr int kKeyLengthOutOfRange = 10121;
constexpr int kKeyTooLong = 10125;
constexpr int kRecordZeroWrite = 10130;
constexpr int kRecordOutOfRangeErase = 10135;
constexpr int kUndefinedDos = 10140;
constexpr int kNotCorrectlyClosed = 10160;
constexpr int kBadKeyNumber = 10164;
constexpr int kInconsistent = 10170;
constexpr int kNoMatch = 10200;
constexpr int kNoneAtLeast = 10210;
constexpr int kEraseNotFound = 10220;
constexpr int kDuplicate = 10230;
constexpr int kNoneAbove = 10240;
constexpr int kStepPastEnd = 10250;
constexpr int kStepBeforeStart = 10260;
constexpr int kNetInitError = 10310;
constexpr int kNetExitError = 10315;
constexpr int kCloseLockNotRemovable = 10322;
constexpr int kOpenLockPrevents = 10355;
constexpr int kLockPrevents = 10397;
constexpr int kMustBeLocked = 10398;
constexpr int kInvalidFileblock = 10445;
constexpr int kRecursiveCall = 10446;
constexpr int kAlreadyInitialised = 10450;
constexpr int kNotInitialised = 10455;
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
