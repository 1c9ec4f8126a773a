// What a TOMONET user may do: every rights gate of the program as a named predicate over the
// user's Rights (level, read-only switch, stamp), so menus, dispatch and screens ask the same
// question in the same words and no screen spells "UserLevel >= 3".
//
// Levels: 0 no log-in (read only, no export, no viewer, no maintenance); 1 read only with
// limited export; 2 adds records; 3 also edits and deletes its own records and makes and
// deletes private databases; 4 edits and deletes any record; 5 also makes and deletes
// network databases and rebuilds indexes. ReadOnly (level below 2, or /P) refuses editing,
// deleting and writing records out; it never makes a session writable.
//
// Ownership: a record belongs to the user whose stamp equals its OwnerStamp, compared in
// capitals (KeyUpperCase) over the three stamp bytes, trailing blanks and zero bytes left
// out. An empty stamp (an imported record's zero bytes) belongs to nobody.
#pragma once

#include <string>
#include <string_view>

#include "records/bibrecord.h"

namespace tomo::security {

struct Rights {
  int level = 0;              // UserLevel, 0..5
  bool read_only = true;      // ReadOnly
  std::string stamp = "ZZZ";  // UserStamp
};

// ---- the session ----------------------------------------------------------------------------
// A session at this level is read only whatever its switches (levels 0 and 1).
bool ReadOnlyByLevel(int level);
// A user has logged in (level 1 on): the record browser's Edit, Delete, Save and Transfer
// commands answer only then (each then asks its own gate).
bool LoggedIn(const Rights& r);

// ---- main menu ------------------------------------------------------------------------------
bool MayExport(const Rights& r);     // Export data (level 1 on)
bool MayViewFiles(const Rights& r);  // View ASCII file(s) (level 1 on)
bool MayMaintain(const Rights& r);   // the Maintenance menu (level 2 on)

// ---- maintenance menu -----------------------------------------------------------------------
bool MayAddRecords(const Rights& r);          // level 2 on
bool MayRebuildIndex(const Rights& r);        // level 5
bool MayMakeDatabases(const Rights& r);       // level 3 on (private ones; network: below)
bool MayDeleteDatabases(const Rights& r);     // level 3 on (private ones; network: below)
bool MayImportTix(const Rights& r);           // level 3 on
bool MayOfferGlobalReplace(const Rights& r);  // the menu item: level 3 on
bool MayZapTixFiles(const Rights& r);         // level 3 on
bool MayTotalValue(const Rights& r);          // level 2 on

// ---- export menu ----------------------------------------------------------------------------
// Bibliography / transfer records and the TIX export (level 1 on).
bool MayExportTransfer(const Rights& r);
// User Selects: every level except 1.
bool MayUserSelect(const Rights& r);

// ---- databases ------------------------------------------------------------------------------
bool MayChoosePrivateDatabase(const Rights& r);  // level 2 on (and an ExportDir that exists)
bool MayMakeNetworkDatabase(const Rights& r);    // level 5
bool MayDeleteNetworkDatabase(const Rights& r);  // level 5
// Global find and replace on the current database: levels 4 and 5 on any, level 3 on a
// private one only.
bool MayGlobalReplace(const Rights& r, bool private_db);
// TIX import into the current database: level 5 on any, levels 3 and 4 on a private one only.
bool MayImportInto(const Rights& r, bool private_db);

// ---- records --------------------------------------------------------------------------------
// Whether a stamp owns a record stamped owner (the comparison of the head comment).
bool SameStamp(std::string_view user_stamp, const records::OwnerStampBytes& owner);

// The answer to an edit or delete of one record: allowed; refused for a read-only session or a
// level below 3 (the "not authorized" messages); refused to a level-3 user for a record
// another user owns (the "another user" messages).
enum class RecordRight { kAllowed, kNotAuthorized, kNotOwner };
RecordRight RecordChangeRight(const Rights& r, const records::OwnerStampBytes& owner);
bool MayEditRecord(const Rights& r, const records::BibRecord& record);
bool MayDeleteRecord(const Rights& r, const records::BibRecord& record);
// Writing the shown record to QUERY.TXT or TRANSFER.TIX: not while read only.
bool MayWriteShownRecord(const Rights& r);

// ---- file viewer ----------------------------------------------------------------------------
// The viewer's block write (^KW), into the export directory: where the session may export
// (level 1 on), also from the help file that a session without a log-in may read.
bool MayWriteViewedFile(const Rights& r);

}  // namespace tomo::security
