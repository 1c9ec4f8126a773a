#include "store/errors.h"

#include <algorithm>
#include <iterator>

namespace tomo::store {
namespace {

// One row per text; `last` > `first` covers a range of numbers sharing the text.
struct ErrorRow {
  // Lowest number of the row, inclusive. ErrorText compares it after the search, because the
  // search alone also lands on a row for a number that lies in a gap.
  int first;
  // Highest number of the row, inclusive, and the key of the binary search: it must rise from row
  // to row, and rows must not overlap.
  int last;
  const char* text;
};

// Sorted by number. A few texts are shared by numbers that are not adjacent; they get a row
// each.
constexpr ErrorRow kErrorTable[] = {
    {9900, 9900, "Invalid path name"},
    {9901, 9901, "Too many open files"},
    {9902, 9902, "Current directory is full"},
    {9903, 9903, "File not found"},
    {9904, 9904, "Invalid handle"},
    {9905, 9905, "Read request exceeds 64K bytes"},
    {9906, 9906, "Write request exceeds 64K bytes"},
    {9907, 9907, "Access denied"},
    {9908, 9908, "Invalid access code"},
    {10000, 10000, "Page buffer is smaller than MaxHeight"},
    {10001, 10009, "Serious I/O error occurred while in save mode"},
    {10010, 10010, "File defect, that can be corrected by rebuild"},
    {10020, 10020, "Record length less than 22 or more than 2147483647 bytes"},
    {10030, 10030, "Insufficient memory"},
    {10040, 10040, "Insufficient memory"},
    {10050, 10050, "Invalid number of keys specified"},
    {10055, 10055, "Key too long"},
    {10060, 10060, "Too many keys, or file read error"},
    {10070, 10070, "File read error"},
    {10075, 10075, "File write error"},
    {10080, 10080, "Fileblock not open"},
    {10090, 10090, "Insufficient memory to allocate Fileblock"},
    {10100, 10100, "Insufficient memory to allocate Fileblock"},
    {10110, 10110, "Drive not ready"},
    {10120, 10120, "PageSize incompatible with Fileblock"},
    {10121, 10121, "MaxKeyLen too small"},
    {10125, 10125, "Key too long"},
    {10130, 10130, "Record 0 must not be accessed"},
    {10135, 10135, "Record 0 must not be accessed"},
    {10140, 10140, "Access not possible, undefined error"},
    {10150, 10150, "Too less handles for flush in net"},
    {10160, 10160, "Fileblock not correctly closed"},
    {10164, 10164, "Invalid key number"},
    {10170, 10170, "Consistency of fileblock endangered"},
    {10180, 10180, "Attempt to repair Fileblock failed"},
    {10190, 10190, "Extend handle function requires DOS 3.3 or later"},
    {10191, 10191, "Insufficient memory for new file handle table"},
    {10192, 10192, "Unable to initialize new file handle table"},
    {10200, 10200, "No matching key found"},
    {10205, 10205, "Data record is currently locked"},
    {10210, 10210, "No key found and no larger keys available"},
    {10220, 10220, "Key to delete was not found"},
    {10230, 10230, "Cannot add duplicate key"},
    {10240, 10240, "No larger key found"},
    {10245, 10245, "No smaller key found"},
    {10250, 10250, "No larger key found"},
    {10255, 10255, "Sequential access not allowed"},
    {10260, 10260, "No smaller key found"},
    {10265, 10265, "Sequential access not allowed"},
    {10270, 10270, "No matching key and record number found"},
    {10280, 10280, "Index empty"},
    {10285, 10285, "Index empty"},
    {10306, 10306, "Too many fileblock accesses"},
    {10310, 10310, "Network initialization error"},
    {10315, 10315, "Network exit error"},
    {10322, 10323, "Close of fileblock not possible because of a not removeable lock"},
    {10330, 10330, "Fileblock lock attempt failed"},
    {10332, 10332, "Fileblock readlock attempt failed"},
    {10335, 10335, "Record lock attempt failed"},
    {10337, 10337, "Record lock attempt failed because of insufficiant memory"},
    {10340, 10342, "Fileblock unlock attempt failed"},
    {10345, 10345, "Record unlock attempt failed"},
    {10355, 10355, "A lock prevents the operation"},
    {10356, 10356, "Insufficient memory to allocate Fileblock"},
    {10397, 10397, "A lock prevents the operation"},
    {10398, 10398, "Fileblock must be locked"},
    {10399, 10399, "A lock prevents the operation"},
    {10410, 10410, "Data file not found"},
    {10411, 10411, "Insufficient heap space for work buffers"},
    {10412, 10412, "Record section length exceeds 64K"},
    {10415, 10415, "Too much records"},
    {10420, 10420, "Relative position or scale invalid"},
    {10425, 10425, "Relative position or scale invalid"},
    {10430, 10430, "No repair in read only mode"},
    {10435, 10435, "Tree page greater than 16k"},
    {10440, 10440, "No creating of dialog file in read only mode"},
    {10445, 10445, "Invalid fileblock"},
    {10446, 10446, "Recursive call of the record store"},
    {10447, 10447, "Attempt to destroy an updated buffer"},
    {10450, 10450, "Initialization already done"},
    {10455, 10455, "Initialization not yet done"},
    {10460, 10460, "Reorganization aborted"},
};

// Class 2: lock or sharing conflicts worth retrying.
constexpr int kRetryNumbers[] = {9900, 10110, 10306, 10330, 10332, 10335, 10355, 10397, 10399};

}  // namespace

int ErrorKind(int number) {
  if (number == 0) return 0;
  if (number == err::kFileNotFound || IsNotFoundNumber(number) || number == err::kDataFileNotFound)
    return 1;
  if (std::find(std::begin(kRetryNumbers), std::end(kRetryNumbers), number) !=
      std::end(kRetryNumbers)) {
    return 2;
  }
  if (number >= 10001 && number <= 10009) return 3;
  return 4;
}

std::string ErrorText(int number) {
  // Finds the first row whose last is not below number: for 10005 the row of 10000 is passed over
  // and 10001..10009 is the hit.
  auto it = std::lower_bound(std::begin(kErrorTable), std::end(kErrorTable), number,
                             [](const ErrorRow& row, int n) { return row.last < n; });
  // A number above the last row reaches the end. One in a gap lands on the next higher row, as
  // 9907 lands on 9908, and is caught because it is below that row's first; 0 is caught the same
  // way on the first row.
  if (it == std::end(kErrorTable) || number < it->first) return {};
  return it->text;
}

// The kind of call matters because one DOS code can have a number for one call and none for
// another: file not found is mapped on open and delete, but on create it ends as kUndefinedDos.
Status FromDos(FileCall call, platform::DosError e) {
  using platform::DosError;
  if (e == DosError::kNone) return kOk;
  if (e == DosError::kDriveNotReady) return err::kDriveNotReady;
  switch (call) {
    case FileCall::kOpen:
      if (e == DosError::kFileNotFound) return err::kFileNotFound;
      if (e == DosError::kPathNotFound) return err::kInvalidPath;
      if (e == DosError::kTooManyOpenFiles) return err::kTooManyOpenFiles;
      // OpenFileblock hands this number on unchanged when the index cannot be opened, whereas
      // kUndefinedDos becomes kFileDefect there.
      if (e == DosError::kInvalidAccess) return err::kInvalidAccessCode;
      break;
    case FileCall::kCreate:
      if (e == DosError::kPathNotFound) return err::kInvalidPath;
      if (e == DosError::kTooManyOpenFiles) return err::kTooManyOpenFiles;
      break;
    case FileCall::kDelete:
      if (e == DosError::kFileNotFound) return err::kFileNotFound;
      if (e == DosError::kPathNotFound) return err::kInvalidPath;
      break;
    // A transfer that merely ends short carries no DOS error, so ReadFully and WriteFully number
    // that case themselves.
    case FileCall::kRead:
    case FileCall::kWrite:
    case FileCall::kClose:
      if (e == DosError::kInvalidHandle) return err::kInvalidHandle;
      break;
  }
  // Framed compares against this number to report a lock conflict, so a code that gets its own
  // mapping above is no longer turned into kLockPrevents.
  return err::kUndefinedDos;
}

}  // namespace tomo::store
