// Error numbers: texts, classes and the mapping of DOS errors per kind of file call.
#include <gtest/gtest.h>

#include "store/errors.h"
#include "store/isam.h"

namespace tomo::store {
namespace {

// These tests pin down three lookups that need no running store: the text of an error number, its
// class, and the number that stands for a DOS error in a given kind of file call. Each test walks
// a table of cases and names the failing number or pair in its message. The numbers meet across
// the tests, since a result of the DOS mapping such as 9903 or 10140 also has a text and a class
// here.
struct TextCase {
  int number;
  const char* text;
};

// The texts are compared letter by letter, so their wording and spelling are part of what is
// fixed, and tidying one means changing both sides. Several numbers share a text, as 10055 and
// 10125 do, so a text does not lead back to one number. The rows are not strictly ascending, and
// nothing here relies on their order.
constexpr TextCase kTexts[] = {
    {9900, "Invalid path name"},
    {9901, "Too many open files"},
    {9902, "Current directory is full"},
    {9903, "File not found"},
    {9904, "Invalid handle"},
    {9905, "Read request exceeds 64K bytes"},
    {9906, "Write request exceeds 64K bytes"},
    {9907, "Access denied"},
    {9908, "Invalid access code"},
    {10000, "Page buffer is smaller than MaxHeight"},
    {10001, "Serious I/O error occurred while in save mode"},
    {10005, "Serious I/O error occurred while in save mode"},
    {10009, "Serious I/O error occurred while in save mode"},
    {10010, "File defect, that can be corrected by rebuild"},
    {10020, "Record length less than 22 or more than 2147483647 bytes"},
    {10030, "Insufficient memory"},
    {10040, "Insufficient memory"},
    {10050, "Invalid number of keys specified"},
    {10055, "Key too long"},
    {10125, "Key too long"},
    {10060, "Too many keys, or file read error"},
    {10070, "File read error"},
    {10075, "File write error"},
    {10080, "Fileblock not open"},
    {10090, "Insufficient memory to allocate Fileblock"},
    {10100, "Insufficient memory to allocate Fileblock"},
    {10356, "Insufficient memory to allocate Fileblock"},
    {10110, "Drive not ready"},
    {10120, "PageSize incompatible with Fileblock"},
    {10121, "MaxKeyLen too small"},
    {10130, "Record 0 must not be accessed"},
    {10135, "Record 0 must not be accessed"},
    {10140, "Access not possible, undefined error"},
    {10150, "Too less handles for flush in net"},
    {10160, "Fileblock not correctly closed"},
    {10164, "Invalid key number"},
    {10170, "Consistency of fileblock endangered"},
    {10180, "Attempt to repair Fileblock failed"},
    {10190, "Extend handle function requires DOS 3.3 or later"},
    {10191, "Insufficient memory for new file handle table"},
    {10192, "Unable to initialize new file handle table"},
    {10200, "No matching key found"},
    {10205, "Data record is currently locked"},
    {10210, "No key found and no larger keys available"},
    {10220, "Key to delete was not found"},
    {10230, "Cannot add duplicate key"},
    {10240, "No larger key found"},
    {10250, "No larger key found"},
    {10245, "No smaller key found"},
    {10260, "No smaller key found"},
    {10255, "Sequential access not allowed"},
    {10265, "Sequential access not allowed"},
    {10270, "No matching key and record number found"},
    {10280, "Index empty"},
    {10285, "Index empty"},
    {10306, "Too many fileblock accesses"},
    {10310, "Network initialization error"},
    {10315, "Network exit error"},
    {10322, "Close of fileblock not possible because of a not removeable lock"},
    {10323, "Close of fileblock not possible because of a not removeable lock"},
    {10330, "Fileblock lock attempt failed"},
    {10332, "Fileblock readlock attempt failed"},
    {10335, "Record lock attempt failed"},
    {10337, "Record lock attempt failed because of insufficiant memory"},
    {10340, "Fileblock unlock attempt failed"},
    {10341, "Fileblock unlock attempt failed"},
    {10342, "Fileblock unlock attempt failed"},
    {10345, "Record unlock attempt failed"},
    {10355, "A lock prevents the operation"},
    {10397, "A lock prevents the operation"},
    {10399, "A lock prevents the operation"},
    {10398, "Fileblock must be locked"},
    {10410, "Data file not found"},
    {10411, "Insufficient heap space for work buffers"},
    {10412, "Record section length exceeds 64K"},
    {10415, "Too much records"},
    {10420, "Relative position or scale invalid"},
    {10425, "Relative position or scale invalid"},
    {10430, "No repair in read only mode"},
    {10435, "Tree page greater than 16k"},
    {10440, "No creating of dialog file in read only mode"},
    {10445, "Invalid fileblock"},
    {10446, "Recursive call of the record store"},
    {10447, "Attempt to destroy an updated buffer"},
    {10450, "Initialization already done"},
    {10455, "Initialization not yet done"},
    {10460, "Reorganization aborted"},
};

TEST(ErrorText, EveryNumberOfTheTableHasItsText) {
  // Only the listed numbers are checked, so a new error number needs its own row to be covered.
  for (const TextCase& c : kTexts) EXPECT_EQ(IsamErrorText(c.number), c.text) << c.number;
}

TEST(ErrorText, NumbersOutsideTheTableAreEmpty) {
  // Many of these sit right beside numbers that have a text, such as 9899 and 9909 around 9900 to
  // 9908, or 10321 just before 10322. A lookup that took the nearest entry or a whole range would
  // fail here.
  for (int n : {0, 1, 9899, 9909, 9999, 10011, 10021, 10165, 10201, 10321, 10324, 10343, 10465,
                9500, 10470, -1}) {
    // An unknown number gives an empty text and not some general message, so a caller that shows
    // the text has to allow for that.
    EXPECT_EQ(IsamErrorText(n), "") << n;
  }
}

TEST(ErrorKind, ClassesOfTheNumbers) {
  struct Case {
    int number;
    int kind;
  };
  // The classes do not follow simple ranges. From 10200 to 10299 the samples are class 1, with
  // 10199 and 10300 on either side in class 4. Yet 10398 is class 4 between 10397 and 10399, which
  // are class 2, and 9900, 9901 and 9903 fall into three different classes. A number without a
  // text still has a class: 10465 gives 4.
  const Case cases[] = {
      {0, 0},     {9903, 1},  {10200, 1}, {10230, 1}, {10250, 1}, {10299, 1},
      {10410, 1}, {9900, 2},  {10110, 2}, {10306, 2}, {10330, 2}, {10332, 2},
      {10335, 2}, {10355, 2}, {10397, 2}, {10399, 2}, {10001, 3}, {10005, 3},
      {10009, 3}, {10000, 4}, {10010, 4}, {10445, 4}, {9901, 4},  {9904, 4},
      {10140, 4}, {10170, 4}, {10300, 4}, {10398, 4}, {10465, 4}, {10199, 4},
  };
  // The number is passed in here; the form without an argument, used in the engine tests, reports
  // on the last call.
  for (const Case& c : cases) EXPECT_EQ(IsamErrorKind(c.number), c.kind) << c.number;
}

TEST(DosMapping, EachKindOfCallMapsItsOwnCodes) {
  using platform::DosError;
  struct Case {
    FileCall call;
    DosError error;
    int number;
  };
  // The same DOS error can give different numbers depending on the call. File not found is 9903
  // for open and delete but 10140 for create and read; an invalid handle is 9904 for read, write
  // and close but 10140 for open. Codes that a call does not expect end in 10140, the undefined
  // error. Access denied on open or create is one of these and does not become 9907. A drive that
  // is not ready gives 10110 for each of the four calls tried.
  const Case cases[] = {
      {FileCall::kOpen, DosError::kNone, 0},
      {FileCall::kOpen, DosError::kFileNotFound, 9903},
      {FileCall::kOpen, DosError::kPathNotFound, 9900},
      {FileCall::kOpen, DosError::kTooManyOpenFiles, 9901},
      {FileCall::kOpen, DosError::kInvalidAccess, 9908},
      {FileCall::kOpen, DosError::kAccessDenied, 10140},
      {FileCall::kOpen, DosError::kInvalidHandle, 10140},
      {FileCall::kCreate, DosError::kPathNotFound, 9900},
      {FileCall::kCreate, DosError::kTooManyOpenFiles, 9901},
      {FileCall::kCreate, DosError::kFileNotFound, 10140},
      {FileCall::kCreate, DosError::kAccessDenied, 10140},
      {FileCall::kDelete, DosError::kFileNotFound, 9903},
      {FileCall::kDelete, DosError::kPathNotFound, 9900},
      {FileCall::kDelete, DosError::kTooManyOpenFiles, 10140},
      {FileCall::kRead, DosError::kInvalidHandle, 9904},
      {FileCall::kRead, DosError::kFileNotFound, 10140},
      {FileCall::kWrite, DosError::kInvalidHandle, 9904},
      {FileCall::kWrite, DosError::kLockViolation, 10140},
      {FileCall::kClose, DosError::kInvalidHandle, 9904},
      {FileCall::kClose, DosError::kGeneralFailure, 10140},
      {FileCall::kOpen, DosError::kDriveNotReady, 10110},
      {FileCall::kRead, DosError::kDriveNotReady, 10110},
      {FileCall::kWrite, DosError::kDriveNotReady, 10110},
      {FileCall::kDelete, DosError::kDriveNotReady, 10110},
  };
  for (const Case& c : cases) {
    // The mapping returns its number directly, so the cases do not depend on each other or on the
    // last error.
    EXPECT_EQ(FromDos(c.call, c.error), c.number)
        << static_cast<int>(c.call) << "/" << static_cast<int>(c.error);
  }
}

}  // namespace
}  // namespace tomo::store
