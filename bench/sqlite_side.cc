// Schema: rec(id INTEGER PRIMARY KEY, value, 20 searched text columns, created), author1 and
// title1 compared case-blind (COLLATE NOCASE) like the store's upper-cased keys, with indexes
// on author1, title1 and (author1, title1); kw(word, id) WITHOUT ROWID with primary key
// (word, id) holds one row per indexed keyword word, upper-cased as the store's key 3.
#include "bench/sqlite_side.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "bench/export_rows.h"
#include "bench/harness.h"
#include "bench/tool_runs.h"

namespace tomo::bench {
namespace {

using records::BibRecord;
using records::Field;

// Thrown by the wrappers and workloads here. It does not derive from std::exception, so the
// handlers name it: RunSqlite, the reader processes of W8 and TimedJob<Failure>.
struct Failure {
  std::string what;
};

// Pairs an SQL column with the record field that fills it. The order in kColumns fixes both the
// select list and the parameter numbers, so inserting and reading follow a change of the table
// together.
struct Column {
  const char* name;
  Field field;
};
// Value, the twenty searched fields, Created: every text column of the record table.
constexpr Column kColumns[] = {
    {"value", Field::kValue},           {"author1", Field::kAuthor1},
    {"author2", Field::kAuthor2},       {"title1", Field::kTitle1},
    {"title2", Field::kTitle2},         {"title3", Field::kTitle3},
    {"publisher1", Field::kPublisher1}, {"publisher2", Field::kPublisher2},
    {"location", Field::kLocation},     {"subject", Field::kSubject},
    {"keywords", Field::kKeywords},     {"created", Field::kCreated},
    {"note1", Field::kNote1},           {"note2", Field::kNote2},
    {"note3", Field::kNote3},           {"note4", Field::kNote4},
    {"note5", Field::kNote5},           {"note6", Field::kNote6},
    {"note7", Field::kNote7},           {"note8", Field::kNote8},
    {"note9", Field::kNote9},           {"note10", Field::kNote10}};
// 22: the value, twenty searched fields and the creation text.
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];

// Owns one connection. Statements made from it hold the raw handle, so they are declared after
// their Db and finalized before it closes.
class Db {
 public:
  explicit Db(const std::string& path) {
    // A failed open usually still gives a handle, which carries the error text. It is closed here
    // because the destructor does not run when the constructor throws.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::string what = "open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
      sqlite3_close(db_);
      throw Failure{what};
    }
    // Set before the first statement that may need a lock. A statement that finds the database
    // busy then retries for up to 10 seconds, which matters in W8, where several processes share
    // the file.
    sqlite3_busy_timeout(db_, 10'000);
    Exec("PRAGMA journal_mode=WAL");
    // This setting belongs to the connection, not to the file, so it is made again at each open.
    // The WAL mode, in contrast, is recorded in the file.
    Exec("PRAGMA synchronous=OFF");
  }
  ~Db() { sqlite3_close_v2(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* get() const { return db_; }
  void Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // The message is SQLite's own allocation: it is copied into the exception text before
      // sqlite3_free releases it.
      std::string what = sql + ": " + (message ? message : "?");
      sqlite3_free(message);
      throw Failure{what};
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

// Owns one prepared statement and borrows the connection. The cycle is Bind, Step until false,
// then Reset; Run does the last two for statements whose rows are not wanted. Parameters count
// from 1, result columns from 0.
class Stmt {
 public:
  Stmt(Db& db, const std::string& sql) : db_(db.get()) {
    // The persistent flag tells SQLite that the statement will be kept and reused many times. The
    // tables it names must exist already, since preparing resolves them.
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
        SQLITE_OK) {
      throw Failure{"prepare " + sql + ": " + sqlite3_errmsg(db_)};
    }
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Texts must live until the statement is reset.
  void Bind(int i, std::string_view text) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. An empty
    // std::string still has a non-null pointer, so it is stored as an empty text and not as NULL.
    Check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
  }
  void Bind(int i, std::int64_t value) { Check(sqlite3_bind_int64(stmt_, i, value)); }
  void BindNull(int i) { Check(sqlite3_bind_null(stmt_, i)); }
  // True while a row is there.
  bool Step() {
    // Three outcomes: a row gives true, the end gives false, and anything else, such as a busy
    // timeout or a broken constraint, throws.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw Failure{std::string("step: ") + sqlite3_errmsg(db_)};
    return false;
  }
  void Run() {
    while (Step()) {
    }
    // A statement that has been stepped refuses new bindings until it is reset.
    Reset();
  }
  void Reset() {
    // Resetting also ends the statement's read. A SELECT left unreset would hold its snapshot and
    // could keep a later checkpoint from emptying the WAL. Clearing the bindings then drops the
    // pointers to the caller's texts.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string_view Text(int column) const {
    // The view returned points into SQLite's memory and holds until the next Step or Reset, or
    // another conversion of the column. The text is asked for before its length, so that the
    // length is that of the UTF-8 form. NULL gives an empty view.
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text ? std::string_view(reinterpret_cast<const char*>(text),
                                   static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string_view();
  }
  std::size_t TextBytes(int column) const {
    // The call is made for its effect: it has the column fetched as text, so that the byte count
    // below is that of the text.
    sqlite3_column_text(stmt_, column);
    return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  }
  int Columns() const { return sqlite3_column_count(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw Failure{std::string("bind: ") + sqlite3_errmsg(db_)};
  }
  // Borrowed, and after preparing used just for error texts.
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The names in kColumns order, separated by commas. Column c of a SELECT of this list is
// kColumns[c], or c + 1 where id is put in front.
std::string ColumnList() {
  std::string list;
  for (const Column& c : kColumns) {
    if (!list.empty()) list += ", ";
    list += c.name;
  }
  return list;
}

// Needs a database without these tables, as the CREATE statements have no IF NOT EXISTS; RunSqlite
// removes the old files first.
void CreateSchema(Db& db) {
  std::string columns;
  for (const Column& c : kColumns) {
    columns += ", ";
    columns += c.name;
    // The collation is set on the column, so the indexes below and comparisons such as author1 =
    // ?1 inherit it. Without it an upper-cased query would miss a mixed-case author.
    columns += (c.field == Field::kAuthor1 || c.field == Field::kTitle1) ? " TEXT COLLATE NOCASE"
                                                                         : " TEXT";
  }
  db.Exec("CREATE TABLE rec(id INTEGER PRIMARY KEY" + columns + ")");
  db.Exec("CREATE INDEX rec_author ON rec(author1)");
  db.Exec("CREATE INDEX rec_title ON rec(title1)");
  db.Exec("CREATE INDEX rec_author_title ON rec(author1, title1)");
  // Without a rowid the primary key tree is the table itself, so the ids of a word lie side by
  // side in it. Words compare byte by byte here, and a second row with the same word and id makes
  // the insert fail.
  db.Exec(
      "CREATE TABLE kw(word TEXT NOT NULL, id INTEGER NOT NULL, PRIMARY KEY(word, id)) "
      "WITHOUT ROWID");
}

// The statements of the workloads on one database.
struct Statements {
  // Prepared once per connection, after CreateSchema, and then reused, so the workloads do not pay
  // for parsing the SQL on each record.
  explicit Statements(Db& db)
      : insert(db, "INSERT INTO rec(id, " + ColumnList() + ") VALUES(?1" + Placeholders() + ")"),
        insert_word(db, "INSERT INTO kw(word, id) VALUES(?1, ?2)"),
        erase_word(db, "DELETE FROM kw WHERE word = ?1 AND id = ?2"),
        read(db, "SELECT " + ColumnList() + " FROM rec WHERE id = ?1"),
        update(db,
               "UPDATE rec SET title1 = ?2, title2 = ?3, title3 = ?4, keywords = ?5 "
               "WHERE id = ?1"),
        erase(db, "DELETE FROM rec WHERE id = ?1"),
        begin(db, "BEGIN"),
        commit(db, "COMMIT") {}
  static std::string Placeholders() {
    std::string p;
    // Parameter 1 is the id, so the 22 columns take ?2 to ?23.
    for (int i = 0; i < kColumnCount; ++i) p += ", ?" + std::to_string(i + 2);
    return p;
  }
  Stmt insert, insert_word, erase_word, read, update, erase, begin, commit;
};

// Inserts one record and its keyword rows; id 0 lets SQLite choose the id.
std::int64_t InsertRecord(Db& db, Statements& s, std::int64_t id, const BibRecord& r) {
  // Holds the texts until the insert has run, because Bind keeps pointers to them; a temporary
  // from r.Text would be gone by then.
  std::string texts[kColumnCount];
  if (id > 0) {
    s.insert.Bind(1, id);
  } else {
    // NULL in an INTEGER PRIMARY KEY column makes SQLite assign the id.
    s.insert.BindNull(1);
  }
  for (int c = 0; c < kColumnCount; ++c) {
    texts[c] = r.Text(kColumns[c].field);
    s.insert.Bind(c + 2, texts[c]);
  }
  s.insert.Run();
  // Fetches the id SQLite chose, which the keyword rows need. The inserts into kw would not change
  // this value, since that table has no rowid.
  std::int64_t rowid = sqlite3_last_insert_rowid(db.get());
  for (const std::string& word : IndexedKeywords(r)) {
    s.insert_word.Bind(1, word);
    s.insert_word.Bind(2, rowid);
    s.insert_word.Run();
  }
  return rowid;
}

// Reads a row as the application reads a record: every column.
std::size_t ReadRow(Stmt& stmt, int first_column) {
  std::size_t bytes = 0;
  // Asking for the text of each column makes SQLite deliver it, overflow pages included; without
  // this a step alone could leave long columns unread. first_column is 1 where the SELECT starts
  // with id, otherwise 0.
  for (int c = first_column; c < stmt.Columns(); ++c) bytes += stmt.TextBytes(c);
  return bytes;
}

// Fills an empty database with the plan's first n records, in one transaction (W1) or one per
// record (W2). BEGIN and COMMIT of the single transaction are timed by their own spans because
// they lie outside ForEachBatch.
void Load(Db& db, Statements& s, const Plan& plan, bool one_transaction, Stopwatch& watch) {
  if (one_transaction) {
    watch.Start();
    s.begin.Run();
    watch.Stop();
  }
  ForEachBatch(plan.seed, 0, plan.n, watch,
               [&](const std::vector<BibRecord>& batch, std::int64_t first) {
                 for (std::size_t i = 0; i < batch.size(); ++i) {
                   if (!one_transaction) s.begin.Run();
                   // Ids start at 1 while the generator counts from 0: with first 0 and i 0 the id
                   // is 1. EditsAndErasures depends on this when it makes the record of row id
                   // again from id - 1.
                   InsertRecord(db, s, first + static_cast<std::int64_t>(i) + 1, batch[i]);
                   if (!one_transaction) s.commit.Run();
                 }
               });
  if (one_transaction) {
    watch.Start();
    s.commit.Run();
    watch.Stop();
  }
}

// Explicit flush: everything into the database file and onto the disk.
double FlushMs(Db& db) {
  Stopwatch watch;
  watch.Start();
  // The checkpoint syncs the WAL and the database file only if synchronous is not OFF, so it is
  // raised for this one step and put back for the workloads that follow. No transaction may be
  // open here.
  db.Exec("PRAGMA synchronous=FULL");
  // TRUNCATE copies the whole WAL into the database file and then cuts the WAL to zero bytes.
  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  db.Exec("PRAGMA synchronous=OFF");
  watch.Stop();
  return watch.Seconds() * 1000;
}

// Folds A to Z alone, as SQLite's NOCASE does; bytes of other UTF-8 letters stay. Range bounds
// need it: for the prefix Z the upper bound would be the character after Z, which sorts before z
// under NOCASE, and the range would be empty. Lowered, the range runs from z to the character
// after z.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// The keys that begin with a prefix p: [p, p with its last byte + 1), bound as ?1 and ?2.
struct PrefixRange {
  explicit PrefixRange(std::string p) : lo(std::move(p)), hi(lo) {
    // For "sm" the range is "sm" up to but not including "sn". The prefix must not be empty, and
    // its last byte must be below 0xFF, or the bound would wrap round. hi is copied from lo, not
    // from p, which has been moved from; lo is therefore declared first.
    hi.back() = static_cast<char>(hi.back() + 1);
  }
  void Bind(Stmt& s) const {
    s.Bind(1, lo);
    s.Bind(2, hi);
  }
  std::string lo, hi;
};

// W3: looks up each author through the case-blind index and reads the whole row of each match. The
// statement is prepared outside the repeated pass, so its preparation is not part of a pass.
Figure ExactAuthors(Db& db, const Plan& plan) {
  Stmt find(db, "SELECT id, " + ColumnList() + " FROM rec WHERE author1 = ?1");
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    for (const std::string& author : plan.exact_authors) {
      find.Bind(1, author);
      // Remembers the total before this author, so that an author without any row is noticed even
      // when earlier ones had matches.
      std::int64_t before = matches;
      while (find.Step()) {
        ReadRow(find, 1);
        ++matches;
      }
      find.Reset();
      // Every query is the author of a stored record (W3 runs before W7 erases any).
      if (matches == before) throw Failure{"W3: no row has the author " + author};
    }
    // One pass counts as this many operations; the matches are reported apart.
    ops = static_cast<std::int64_t>(plan.exact_authors.size());
    return matches;
  });
}

// W4: collects the ids of the authors with a given beginning. An index on author1 also holds the
// row id, so the query can be answered without reading the table.
Figure Prefixes(Db& db, const Plan& plan) {
  Stmt find(db, "SELECT id FROM rec WHERE author1 >= ?1 AND author1 < ?2");
  // Kept across queries and passes: clear leaves the capacity, so the vector soon stops
  // allocating.
  std::vector<std::int64_t> found;
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    for (const std::string& prefix : plan.prefixes) {
      // NOCASE compares lower-cased.
      const PrefixRange range(Lower(prefix));
      range.Bind(find);
      found.clear();
      while (find.Step()) found.push_back(find.Int(0));
      find.Reset();
      matches += static_cast<std::int64_t>(found.size());
    }
    ops = static_cast<std::int64_t>(plan.prefixes.size());
    return matches;
  });
}

// W5: the ids of one keyword from the primary key of kw. Words compare by bytes, so the plan's
// words must be upper-cased like the stored ones.
Figure KeywordLookups(Db& db, const Plan& plan) {
  Stmt find(db, "SELECT id FROM kw WHERE word = ?1");
  std::vector<std::int64_t> found;
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    for (const std::string& word : plan.keywords) {
      find.Bind(1, word);
      found.clear();
      while (find.Step()) found.push_back(find.Int(0));
      find.Reset();
      matches += static_cast<std::int64_t>(found.size());
    }
    ops = static_cast<std::int64_t>(plan.keywords.size());
    return matches;
  });
}

// The rate counts rows tested.
Figure FullScan(Db& db, const Plan& plan) {
  std::string where;
  for (const Column& c : kColumns) {
    // Leaves the twenty searched fields of the 22 columns. All their LIKE tests share ?1, so one
    // bind serves them.
    if (c.field == Field::kValue || c.field == Field::kCreated) continue;
    if (!where.empty()) where += " OR ";
    where += std::string(c.name) + " LIKE ?1";
  }
  Stmt scan(db, "SELECT id FROM rec WHERE " + where);
  Stmt count(db, "SELECT count(*) FROM rec");
  // The rows are counted once before the passes; the table does not change during the scan.
  count.Step();
  std::int64_t rows = count.Int(0);
  count.Reset();
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    for (const std::string& term : plan.scan_terms) {
      // The leading % rules out an index, so each row is tested. LIKE ignores the case of ASCII
      // letters by default, and a % or _ inside the term would act as a wildcard.
      std::string pattern = "%" + term + "%";
      scan.Bind(1, pattern);
      while (scan.Step()) ++matches;
      scan.Reset();
    }
    // Each term scans the whole table: 1000 rows and 3 terms count as 3000 rows tested.
    ops = rows * static_cast<std::int64_t>(plan.scan_terms.size());
    return matches;
  });
}

// W11: the Search menu's searches as SQL. An indexed search: the first 1000 ids of a prefix
// range in index order, then the first match's row.
Figure IndexedSearches(Db& db, const std::string& range_query, bool nocase,
                       const std::vector<std::string>& queries) {
  // The limit stops the range walk early, so a broad prefix costs no more than kSearchLimit
  // entries.
  Stmt find(db, range_query + " LIMIT " + std::to_string(kSearchLimit));
  Stmt read(db, "SELECT id, " + ColumnList() + " FROM rec WHERE id = ?1");
  std::vector<std::int64_t> found;
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    for (const std::string& q : queries) {
      // author1 compares under NOCASE and needs the lowered bounds. The words of kw are stored in
      // upper case and compare by bytes, so lowering them would find nothing.
      const PrefixRange range(nocase ? Lower(q) : q);
      range.Bind(find);
      found.clear();
      while (find.Step()) found.push_back(find.Int(0));
      find.Reset();
      // A query without matches is still counted as an operation, but has no row to read.
      if (!found.empty()) {
        read.Bind(1, found.front());
        if (read.Step()) ReadRow(read, 1);
        read.Reset();
      }
      matches += static_cast<std::int64_t>(found.size());
    }
    ops = static_cast<std::int64_t>(queries.size());
    return matches;
  });
}

// The twenty searched texts OR-ed, each LIKE parameter `param`.
std::string AnyFieldLike(const std::string& param) {
  std::string where;
  for (const Column& c : kColumns) {
    if (c.field == Field::kValue || c.field == Field::kCreated) continue;
    if (!where.empty()) where += " OR ";
    where += std::string(c.name) + " LIKE " + param;
  }
  // The parentheses let two of these groups be joined: AND binds tighter than OR, so without them
  // "a OR b AND c OR d" would test b and c together.
  return "(" + where + ")";
}

// One scan with all terms at once: terms[i] is bound to parameter i + 1, so where must use exactly
// the parameters ?1 to ?n for n terms.
Figure LikeScan(Db& db, const std::string& where, const std::vector<std::string>& terms) {
  Stmt scan(db, "SELECT id FROM rec WHERE " + where);
  Stmt count(db, "SELECT count(*) FROM rec");
  count.Step();
  const std::int64_t rows = count.Int(0);
  count.Reset();
  // Built once and kept through all passes, as the bindings point into these strings.
  std::vector<std::string> patterns;
  for (const std::string& t : terms) patterns.push_back("%" + t + "%");
  return Repeated([&](std::int64_t& ops) {
    std::int64_t matches = 0;
    // Bound again in each pass, because Reset clears the bindings.
    for (std::size_t i = 0; i < patterns.size(); ++i)
      scan.Bind(static_cast<int>(i + 1), patterns[i]);
    while (scan.Step()) ++matches;
    scan.Reset();
    // Rows alone, not rows times terms as in FullScan: however many terms there are, a pass goes
    // over the table once.
    ops = rows;
    return matches;
  });
}

// Needs at least two scan terms. It runs after FlushMs and before W7, so the file read whole at
// the end already holds the loaded rows and not just the WAL.
void Searches(Db& db, const Plan& plan, const std::string& path, SideResults& out) {
  out.figures["W11 author"] =
      IndexedSearches(db, "SELECT id FROM rec WHERE author1 >= ?1 AND author1 < ?2", true,
                      SearchPrefixes(plan.prefixes, 2));
  out.figures["W11 keyword"] =
      IndexedSearches(db, "SELECT id FROM kw WHERE word >= ?1 AND word < ?2", false,
                      SearchPrefixes(plan.keywords, 3));
  out.figures["W11 scan"] = LikeScan(db, AnyFieldLike("?1"), {plan.scan_terms[0]});
  out.figures["W11 and"] = LikeScan(db, AnyFieldLike("?1") + " AND " + AnyFieldLike("?2"),
                                    {plan.scan_terms[0], plan.scan_terms[1]});
  out.figures["W11 read"] = ReadWholeFile(path);
}

// W12: FTS5 with the trigram tokenizer (a text anywhere in a column, in any case: the meaning
// of our text search) over the twenty searched fields of the same records, in a database of
// its own, loaded in one transaction; each text term as a MATCH phrase; the file's bytes.
void TextIndexFigures(const Plan& plan, const std::string& path, SideResults& out) {
  // A file left from an earlier run would already have the table ft and make its creation fail. A
  // missing file is no error.
  std::filesystem::remove(path);
  std::vector<const Column*> searched;
  std::string columns, marks;
  for (const Column& c : kColumns) {
    if (c.field == Field::kValue || c.field == Field::kCreated) continue;
    searched.push_back(&c);
    columns += (columns.empty() ? "" : ", ") + std::string(c.name);
    marks += marks.empty() ? "?" : ", ?";
  }
  {
    Db db(path);
    db.Exec("CREATE VIRTUAL TABLE ft USING fts5(" + columns + ", tokenize='trigram')");
    // The first parameter is the rowid and the twenty texts follow, so text k goes to parameter k
    // + 2.
    Stmt insert(db, "INSERT INTO ft(rowid, " + columns + ") VALUES (?, " + marks + ")");
    Stopwatch watch;
    watch.Start();
    db.Exec("BEGIN");
    watch.Stop();
    ForEachBatch(plan.seed, 0, plan.n, watch,
                 [&](const std::vector<BibRecord>& batch, std::int64_t first) {
                   for (std::size_t i = 0; i < batch.size(); ++i) {
                     insert.Bind(1, first + static_cast<std::int64_t>(i) + 1);
                     // Filled completely before the first bind: a vector that grew later would
                     // move its strings, and short ones keep their characters inside the string
                     // object, leaving the bound pointers stale.
                     std::vector<std::string> texts;
                     texts.reserve(searched.size());
                     for (const Column* c : searched) texts.push_back(batch[i].Text(c->field));
                     for (std::size_t k = 0; k < texts.size(); ++k)
                       insert.Bind(static_cast<int>(k + 2), texts[k]);
                     insert.Run();
                   }
                 });
    watch.Start();
    db.Exec("COMMIT");
    watch.Stop();
    out.figures["W12 load"] = Measured(plan.n, watch);
    // Prepared after the commit and shared by all the terms.
    Stmt match(db, "SELECT rowid FROM ft WHERE ft MATCH ?1");
    for (std::size_t i = 0; i < kTextSearchRows.size() && i < plan.text_terms.size(); ++i) {
      // The quotes make the term one phrase, so spaces, hyphens or words like OR are text and not
      // query syntax. A term must not hold a double quote itself, and one of fewer than three
      // characters has no trigram to match.
      const std::string phrase = "\"" + plan.text_terms[i] + "\"";
      const auto pass = [&](std::int64_t& ops) {
        std::int64_t matches = 0;
        match.Bind(1, phrase);
        while (match.Step()) ++matches;
        match.Reset();
        ops = 1;
        return matches;
      };
      // FirstPass comes before Repeated, since any earlier run of the same query would have warmed
      // the caches.
      out.figures[kTextSearchRows[i].first] = FirstPass(pass);
      out.figures[kTextSearchRows[i].repeated] = Repeated(pass);
    }
    // Moves the pages still in the WAL into the main file, whose size is taken below once the
    // block has closed the connection.
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  out.figures["W12 size"] = {static_cast<double>(std::filesystem::file_size(path)), -1};
}

// r must hold the keywords as they were when indexed: the rows are found by word and id, and words
// missing from r would stay in kw.
void EraseWords(Statements& s, std::int64_t id, const BibRecord& r) {
  for (const std::string& word : IndexedKeywords(r)) {
    s.erase_word.Bind(1, word);
    s.erase_word.Bind(2, id);
    s.erase_word.Run();
  }
}

// Reads the row of id and gives the record it holds (generated again: the row has its texts).
void ReadForChange(Statements& s, std::int64_t id) {
  s.read.Bind(1, id);
  // A missing row is an error and not an empty result, because a change of nothing would be timed
  // as an edit or erasure.
  if (!s.read.Step()) throw Failure{"row " + std::to_string(id) + " is missing"};
  ReadRow(s.read, 0);
  s.read.Reset();
}

// W7: edits, erasures and reinsertions, one transaction for each record, followed by the size of
// the database. It changes the table, so the workloads that expect the loaded rows run before it.
void EditsAndErasures(Db& db, Statements& s, const Plan& plan, SideResults& out) {
  Stopwatch edits;
  for (std::int32_t id : plan.edit_numbers) {
    // Row id was loaded from generator number id - 1, so the old texts can be made again here.
    // Both records are made before the watch starts and cost the figure nothing.
    BibRecord old = MakeRecord(plan.seed, id - 1);
    BibRecord now = EditedRecord(plan.seed, old, id);
    edits.Start();
    // The transaction spans the read, the row and its keywords, so a reader sees either the old
    // record with its old words or the new one with its new words.
    s.begin.Run();
    ReadForChange(s, id);
    // Named strings, because the bindings point at them until the update has run.
    std::string t1 = now.Text(Field::kTitle1), t2 = now.Text(Field::kTitle2),
                t3 = now.Text(Field::kTitle3), kw = now.Text(Field::kKeywords);
    s.update.Bind(1, static_cast<std::int64_t>(id));
    s.update.Bind(2, t1);
    s.update.Bind(3, t2);
    s.update.Bind(4, t3);
    s.update.Bind(5, kw);
    s.update.Run();
    // All old words go before the new ones come. In the other order a word kept by the edit would
    // collide with its own row in the primary key.
    EraseWords(s, id, old);
    for (const std::string& word : IndexedKeywords(now)) {
      s.insert_word.Bind(1, word);
      s.insert_word.Bind(2, static_cast<std::int64_t>(id));
      s.insert_word.Run();
    }
    s.commit.Run();
    edits.Stop();
  }
  out.figures["W7 edit"] = Measured(std::int64_t(plan.edit_numbers.size()), edits);

  Stopwatch erasures;
  for (std::int32_t id : plan.erase_numbers) {
    // The words to erase come from the record as generated, so this relies on erase_numbers naming
    // rows that were not edited above.
    BibRecord old = MakeRecord(plan.seed, id - 1);
    erasures.Start();
    s.begin.Run();
    ReadForChange(s, id);
    EraseWords(s, id, old);
    s.erase.Bind(1, static_cast<std::int64_t>(id));
    s.erase.Run();
    s.commit.Run();
    erasures.Stop();
  }
  out.figures["W7 erase"] = Measured(std::int64_t(plan.erase_numbers.size()), erasures);

  Stopwatch inserts;
  std::int64_t count = static_cast<std::int64_t>(plan.erase_numbers.size());
  // Takes generator numbers from plan.n on, so these are new records and not the erased ones.
  // Their ids are chosen by SQLite, one above the largest in the table, so erased ids below it are
  // not reused.
  ForEachBatch(plan.seed, plan.n, count, inserts,
               [&](const std::vector<BibRecord>& batch, std::int64_t) {
                 for (const BibRecord& r : batch) {
                   s.begin.Run();
                   InsertRecord(db, s, 0, r);
                   s.commit.Run();
                 }
               });
  out.figures["W7 reinsert"] = Measured(count, inserts);

  db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Pages times page size is the size of the database, free pages included: 1000 pages of 4096
  // bytes give 4,096,000.
  Stmt pages(db, "PRAGMA page_count");
  Stmt page_size(db, "PRAGMA page_size");
  pages.Step();
  page_size.Step();
  out.figures["W7 size"] = {static_cast<double>(pages.Int(0) * page_size.Int(0)), -1};
}

// W8 (harness.h RunW8): readers look authors up while the writer adds records one transaction
// each, and each alone.

void StartReaders(ReaderGroup& readers, const std::string& path, const Plan& plan) {
  std::string error;
  bool started = readers.Start(
      plan.readers,
      [&](int index, ReaderGate& gate) {
        // Runs in the reader process. Each reader opens its own connection there, since an SQLite
        // connection must not be carried across a fork.
        try {
          Db db(path);
          Stmt find(db, "SELECT id, " + ColumnList() + " FROM rec WHERE author1 = ?1");
          LookUpUntilStopped(index, plan.exact_authors, gate, [&](const std::string& author) {
            find.Bind(1, author);
            while (find.Step()) ReadRow(find, 1);
            find.Reset();
            return true;
          });
          return true;
        } catch (const Failure& f) {
          // An exception cannot cross to the parent process, so the text goes through the gate. A
          // Failure during a lookup ends up here too and ends this reader.
          gate.Fail(f.what);
          return false;
        }
      },
      error);
  if (!started) throw Failure{"W8: " + error};
}

// The writer of W8: its connection and statements, opened once the readers are forked.
struct W8Writer {
  // db is declared before s, so it is opened before the statements are prepared and closed after
  // they are finalized.
  explicit W8Writer(const std::string& path) : db(path), s(db) {}
  Db db;
  Statements s;
};

void OneWriterManyReaders(const std::string& path, const Plan& plan, SideResults& out) {
  std::string error;
  // The first argument lies past the generator numbers used so far: the load took 0 to plan.n - 1,
  // and W7's reinsertion as many more as rows were erased.
  const bool ran = RunW8(
      plan.n + std::int64_t(plan.erase_numbers.size()), plan.w8_inserts,
      [&](ReaderGroup& readers) { StartReaders(readers, path, plan); },
      [&]() -> W8Insert {
        // Shared ownership: the closure returned below holds the writer, so connection and
        // statements live as long as some copy of it. The call to this function, not its creation,
        // opens the database.
        auto writer = std::make_shared<W8Writer>(path);
        return EachRecordAlone(plan.seed, [writer](const BibRecord& r) {
          writer->s.begin.Run();
          InsertRecord(writer->db, writer->s, 0, r);
          writer->s.commit.Run();
        });
      },
      out, &error);
  if (!ran) throw Failure{"W8: " + error};
}

bool Wants(const Plan& plan, int w) {
  return plan.workloads.count(w) != 0;
}

// Workloads share sq1.db except W2 and W12, which have files of their own. The order matters: the
// reading workloads see the table as loaded, then W7 changes it, and W8 to W10 work on what is
// left.
void Run(const Plan& plan, const std::string& dir, SideResults& out) {
  bool needs_load = false;
  // Any of these needs the loaded table, so W1 is measured even when just one of the others was
  // asked for.
  for (int w : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11}) needs_load = needs_load || Wants(plan, w);
  std::string path1 = dir + "/sq1.db";
  if (needs_load) {
    {
      // The block closes this connection before W8 starts its readers and before the tool jobs
      // open the file themselves.
      Db db(path1);
      CreateSchema(db);
      Statements s(db);
      Stopwatch watch;
      Load(db, s, plan, true, watch);
      out.figures["W1"] = Measured(plan.n, watch);
      out.figures["W1 flush"] = {FlushMs(db), -1};
      if (Wants(plan, 3)) out.figures["W3"] = ExactAuthors(db, plan);
      if (Wants(plan, 4)) out.figures["W4"] = Prefixes(db, plan);
      if (Wants(plan, 5)) out.figures["W5"] = KeywordLookups(db, plan);
      if (Wants(plan, 6)) out.figures["W6"] = FullScan(db, plan);
      if (Wants(plan, 11)) Searches(db, plan, path1, out);
      if (Wants(plan, 7)) EditsAndErasures(db, s, plan, out);
    }
    if (Wants(plan, 8)) OneWriterManyReaders(path1, plan, out);
    if (Wants(plan, 9)) {
      // The plan needs at least one prefix here, as at(0) throws on an empty list.
      ToolFigures(plan, {"sqlite-check", path1}, {"sqlite-keys", path1, plan.prefixes.at(0)}, out);
      ManyQueryJobFigures(plan, path1, dir, out);
    }
    if (Wants(plan, 10)) ExportFigures(plan, {"sqlite-export", path1}, dir, out);
  }
  if (Wants(plan, 12)) TextIndexFigures(plan, dir + "/sq3.db", out);
  if (Wants(plan, 2)) {
    // A separate empty file, because this load assigns the ids from 1 again and would collide with
    // the rows of sq1.db.
    Db db(dir + "/sq2.db");
    CreateSchema(db);
    Statements s(db);
    Stopwatch watch;
    Load(db, s, plan, false, watch);
    out.figures["W2"] = Measured(plan.n, watch);
  }
}

// W9's one-shot processes: the database opened, the work done and the database closed, all
// timed. args[0] is the database file; the work gives the result count.
bool ToolJob(const std::vector<std::string>& args, std::size_t count, const char* usage,
             const std::function<std::int64_t(Db&)>& work, JobOutcome& out, std::string& error) {
  // The count is tested first, so back() is not reached on an empty list. An empty last argument
  // is refused too, which lets SqliteKeysJob take the last byte of its prefix.
  if (args.size() != count || args.back().empty()) return (error = usage, false);
  return TimedJob<Failure>(
      [&] {
        // Local to the timed function, so its destructor closes the database within the measured
        // time, after the result has been computed.
        Db db(args[0]);
        return work(db);
      },
      out, error);
}

// The many-queries jobs (args FILE QUERIES ANSWERS): every prefix of QUERIES as W4's range
// query on one connection, the answers written to ANSWERS in blocks as tomotool writes them,
// "> PREFIX" and a line a row made by line; the rows found.
constexpr std::size_t kAnswerFlushBytes = 64 * 1024;
// line appends the text for the current row, without a line end. It finds id in column 0 and the
// columns asked for from 1 on.
bool ManyJob(const std::vector<std::string>& args, const char* usage, const std::string& columns,
             const std::function<void(const Stmt&, std::string&)>& line, JobOutcome& out,
             std::string& error) {
  return ToolJob(
      args, 3, usage,
      [&](Db& db) {
        Stmt find(db, "SELECT id, " + columns + " FROM rec WHERE author1 >= ?1 AND author1 < ?2");
        std::ifstream queries(args[1], std::ios::binary);
        std::ofstream answers(args[2], std::ios::binary | std::ios::trunc);
        if (!queries || !answers) throw Failure{"cannot open " + args[1] + " or " + args[2]};
        std::string text;
        std::int64_t rows = 0;
        for (std::string prefix; std::getline(queries, prefix);) {
          // The prefix is echoed as it was read; the lowered form serves the search alone.
          text += "> " + prefix + "\n";
          PrefixRange(Lower(prefix)).Bind(find);
          while (find.Step()) {
            text += std::to_string(find.Int(0));
            text += '\t';
            line(find, text);
            text += '\n';
            ++rows;
          }
          find.Reset();
          // Tested after a whole query, so a block may exceed the limit by the length of one
          // answer, and no answer is split between two writes.
          if (text.size() >= kAnswerFlushBytes) {
            answers << text;
            text.clear();
          }
        }
        answers << text;
        // The stream remembers an earlier failed write, so this one test covers the blocks written
        // in the loop as well as the last one.
        if (!answers.flush()) throw Failure{"cannot write " + args[2]};
        return rows;
      },
      out, error);
}

}  // namespace

// Gives the number of problems, 0 for a sound database: integrity_check returns a single row "ok"
// then, and otherwise a row for each problem up to its limit.
bool SqliteCheckJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error) {
  return ToolJob(
      args, 1, "usage: sqlite-check FILE",
      [](Db& db) {
        Stmt check(db, "PRAGMA integrity_check");
        std::int64_t problems = 0;
        while (check.Step()) {
          const unsigned char* text = sqlite3_column_text(check.get(), 0);
          if (!text || std::string_view(reinterpret_cast<const char*>(text)) != "ok") ++problems;
        }
        return problems;
      },
      out, error);
}

bool SqliteKeysJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error) {
  return ToolJob(
      args, 2, "usage: sqlite-keys FILE PREFIX",
      [&](Db& db) {
        Stmt find(db, "SELECT id FROM rec WHERE author1 >= ?1 AND author1 < ?2");
        std::string lo = Lower(args[1]);  // as W4: [p, p with its last byte + 1)
        // Both bounds are named strings that live until the last step, as the bindings point at
        // them.
        std::string hi = lo;
        hi.back() = static_cast<char>(hi.back() + 1);
        find.Bind(1, lo);
        find.Bind(2, hi);
        std::int64_t rows = 0;
        while (find.Step()) ++rows;
        return rows;
      },
      out, error);
}

bool SqliteKeysManyJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error) {
  return ManyJob(
      args, "usage: sqlite-keys-many FILE QUERIES ANSWERS", "author1",
      [](const Stmt& row, std::string& text) { text += row.Text(1); }, out, error);
}

// The brief citation's parts as tomotool search prints them: authors, titles, publishers.
bool SqliteSearchManyJob(const std::vector<std::string>& args, JobOutcome& out,
                         std::string& error) {
  return ManyJob(
      args, "usage: sqlite-search-many FILE QUERIES ANSWERS",
      "author1, author2, title1, title2, title3, publisher1, publisher2",
      [](const Stmt& row, std::string& text) {
        // Columns 1 and 2 are the authors, 3 to 5 the titles, 6 and 7 the publishers.
        for (int c = 1; c <= 7; ++c) {
          const std::string_view t = row.Text(c);
          if (t.empty()) continue;
          text += t;
          // A full stop closes a group after its last column, a space follows the others: authors
          // A and B with title T give "A B.T ". An empty column is skipped with its separator, so
          // without a second author the group ends in a space.
          text += c == 2 || c == 5 || c == 7 ? '.' : ' ';
        }
      },
      out, error);
}

std::string SqliteVersion() {
  return sqlite3_libversion();
}

// A Failure ends the run but keeps the figures measured so far, with the reason in out.error.
SideResults RunSqlite(const Plan& plan, const std::string& dir) {
  SideResults out;
  try {
    // The -wal and -shm files go as well: a WAL left beside a new database could be taken for its
    // own. The error_code form keeps a missing file from throwing.
    for (const char* name :
         {"sq1.db", "sq1.db-wal", "sq1.db-shm", "sq2.db", "sq2.db-wal", "sq2.db-shm"}) {
      std::error_code ec;
      std::filesystem::remove(dir + "/" + name, ec);
    }
    Run(plan, dir, out);
  } catch (const Failure& f) {
    out.error = "SQLite: " + f.what;
  }
  return out;
}

}  // namespace tomo::bench
