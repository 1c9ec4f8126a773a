// The catalogue's view of one database: the searches, a record and the keyword list, each run
// as a station of the sharing protocol runs them.
//
// Store access: the store is not re-entrant, so every call of a Catalogue takes its gate for
// the whole of one operation, and the web workers queue there in the order they came. Each store
// call is one read under one temporary read lock (a batch of index entries, a run of slots, a list
// of records), and the store refreshes from the change-set area before it, so a page always shows
// the database as it is and no writer waits behind more than one read. Nothing here writes to a
// socket: an operation collects what it found into plain values and returns them, and the
// caller sends after the mutex is released.
//
// The searches are the search core's (search/search_core.h), in tomonet's limits: an indexed
// search collects at most 1000 entries in key order; a scan keeps the first 1000 matches in
// record-number order and counts one more to say the limit was exceeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/bibrecord.h"
#include "search/search_core.h"
#include "store/isam.h"
#include "web/fair_gate.h"
#include "web/query.h"

namespace tomo::web {

struct Match {
  store::RecNo number = 0;
  records::BibRecord record;
};

struct SearchResult {
  int error = 0;                            // a store error ended the search; nothing else is valid
  std::size_t total = 0;                    // matches, at most 1000
  bool limit_exceeded = false;              // a scan found more than 1000
  std::size_t first = 0;                    // the 0-based match number of window[0]
  std::vector<Match> window;                // the live matches of [first, first + count)
  std::optional<search::NearMatches> near;  // an indexed search that found nothing
};

struct RecordLookup {
  enum class State { kFound, kNone, kFailed };
  State state = State::kNone;  // kNone: no such slot, or an erased one
  int error = 0;               // kFailed: the store's number
  records::BibRecord record;
};

struct KeywordCount {
  std::string keyword;  // code page 437, as the index holds it
  std::int64_t entries = 0;
};
struct KeywordSlice {
  int error = 0;
  std::vector<KeywordCount> keywords;  // in key order, from the first at or above `from`
  std::string next;                    // the keyword the next slice starts at; empty at the end
};

// Keywords one slice of the keyword list shows.
inline constexpr std::size_t kKeywordSlice = 100;

class Catalogue {
 public:
  // Pre: fileblock is an open bibliographic database, kept open while the catalogue lives.
  explicit Catalogue(store::Fileblock* fileblock) : fb_(fileblock) {}
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // The matches of q; the records of matches first .. first + count - 1 are read.
  SearchResult Search(const WebQuery& q, std::size_t first, std::size_t count);
  // Record number n as it is now.
  RecordLookup Record(store::RecNo n);
  // At most `count` distinct keywords from `from` (code page 437, upper-cased) on, each with
  // its number of index entries.
  KeywordSlice Keywords(const std::string& from, std::size_t count = kKeywordSlice);
  // Runs f with the store to itself (other store work of the server: the log-in's check).
  template <class F>
  auto WithStore(F&& f) {
    const std::lock_guard<FairGate> hold(mutex_);
    return f();
  }

 private:
  SearchResult Indexed(const WebQuery& q, std::size_t first, std::size_t count);
  SearchResult Scan(const WebQuery& q, std::size_t first, std::size_t count);
  // Reads the records of numbers (live ones go to out); 0 or the store's error.
  int ReadRecords(const std::vector<store::RecNo>& numbers, std::vector<Match>& out);

  store::Fileblock* fb_;
  FairGate mutex_;  // the store to one operation at a time, first come first served
};

// How often a read that meets another station's lock is repeated before the request fails
// (each repetition is one wait of the store's own).
inline constexpr int kLockAttempts = 3;

}  // namespace tomo::web
