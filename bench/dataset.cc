/*
 * Makes synthetic book records and the list of queries and changes that both sides of the
 * benchmark run. The numbers come from small generators seeded by the run's seed, the record index
 * and a salt: 0 for a record, 1 for its edited form, 2 and 3 for the plan. MakeRecord draws words
 * from the tables and cuts long text into lines of at most 70 characters. MakePlan makes records
 * anew and takes authors and keywords from them, so those queries match records that exist. Within
 * a stream the order of the draws fixes the data, so an added or moved draw alters what follows
 * it.
 */
#include "bench/dataset.h"

#include <algorithm>
#include <array>
#include <random>
#include <span>
#include <string_view>
#include <utility>

namespace tomo::bench {
namespace {

using records::BibRecord;
using records::Field;

// The size and order of a table decide which word a draw yields, so adding, removing or moving an
// entry changes the generated records and the queries taken from them.
constexpr std::array<std::string_view, 40> kSurnameHeads = {
    "Ander", "Bauer", "Berg", "Brand", "Carl", "Dahl",  "Eck",   "Fern", "Fisch", "Gold",
    "Grun",  "Hart",  "Hoff", "Holm",  "Jans", "Kauf",  "Klein", "Kort", "Lang",  "Lind",
    "Mart",  "Mey",   "Neu",  "Nord",  "Ost",  "Peter", "Rich",  "Ros",  "Sand",  "Schu",
    "Stein", "Stra",  "Thom", "Vogel", "Wald", "Weiss", "Will",  "Wolf", "Zimm",  "Zell"};
constexpr std::array<std::string_view, 30> kSurnameTails = {
    "",      "s",   "son", "sen",  "mann", "er",   "berg", "strom", "feld", "ing",
    "hardt", "ley", "ton", "well", "by",   "ford", "wick", "ham",   "stad", "holz",
    "inger", "ow",  "ski", "ova",  "elli", "ez",   "ard",  "ot",    "ier",  "nik"};
constexpr std::array<std::string_view, 60> kTitleWords = {
    "history",   "of",         "the",         "theory",    "and",
    "practice",  "modern",     "early",       "studies",   "in",
    "language",  "society",    "economic",    "medieval",  "introduction",
    "to",        "analysis",   "structure",   "chemistry", "physics",
    "political", "philosophy", "essays",      "on",        "culture",
    "religion",  "science",    "art",         "music",     "letters",
    "selected",  "works",      "handbook",    "survey",    "principles",
    "methods",   "urban",      "rural",       "colonial",  "trade",
    "law",       "education",  "women",       "family",    "war",
    "peace",     "empire",     "revolution",  "landscape", "literature",
    "poetry",    "drama",      "mathematics", "geometry",  "botany",
    "anatomy",   "a",          "new",         "revised",   "companion"};
constexpr std::array<std::string_view, 16> kPublishers = {
    "Oxford Univ. Press",    "Clarendon Press",  "Routledge",       "Blackwell",
    "Harvard Univ. Press",   "Springer",         "Macmillan",       "Penguin Books",
    "Cambridge Univ. Press", "Methuen",          "Longman",         "Academic Press",
    "North-Holland",         "Yale Univ. Press", "Chatto & Windus", "Faber and Faber"};
constexpr std::array<std::string_view, 12> kCities = {
    "London", "New York", "Oxford", "Berlin", "Paris",   "Amsterdam",
    "Boston", "Chicago",  "Leiden", "Zurich", "Toronto", "Edinburgh"};
constexpr std::array<std::string_view, 20> kSubjects = {
    "History",    "Linguistics", "Economics",  "Particles", "Art history",
    "Musicology", "Theology",    "Law",        "Botany",    "Medicine",
    "Sociology",  "Philosophy",  "Literature", "Geography", "Education",
    "Chemistry",  "Mathematics", "Classics",   "Politics",  "Archaeology"};
constexpr std::array<std::string_view, 72> kKeywords = {
    "archives",     "bibliography", "biography",      "census",      "charters",    "chronicles",
    "colonies",     "commerce",     "correspondence", "demography",  "dialects",    "diaries",
    "editions",     "elections",    "emigration",     "estates",     "ethnography", "famine",
    "folklore",     "gender",       "guilds",         "harbours",    "heresy",      "hymns",
    "industry",     "inscriptions", "journals",       "kinship",     "labour",      "landholding",
    "liturgy",      "manuscripts",  "maps",           "markets",     "medicine",    "migration",
    "missions",     "monasteries",  "navigation",     "nobility",    "numismatics", "orthography",
    "pamphlets",    "parishes",     "peasantry",      "periodicals", "phonology",   "pilgrimage",
    "printing",     "prosody",      "railways",       "reform",      "rhetoric",    "sanitation",
    "schools",      "sermons",      "shipping",       "slavery",     "statistics",  "syntax",
    "taxation",     "textiles",     "theatre",        "towns",       "translation", "travel",
    "universities", "villages",     "warfare",        "weaving",     "witchcraft",  "xylography"};
constexpr std::array<std::string_view, 24> kNoteWords = {
    "includes", "index",   "bibliographical", "references", "illustrated", "maps",
    "first",    "edition", "reprinted",       "with",       "corrections", "translated",
    "from",     "the",     "german",          "original",   "copy",        "signed",
    "by",       "author",  "library",         "holds",      "second",      "volume"};

// SplitMix64: a small, fast generator; each record gets its own stream, seeded from the run's
// seed, the record index and a salt, so records can be made in any order.
class Rng {
 public:
  using result_type = std::uint64_t;
  explicit Rng(std::uint64_t state) : state_(state) {}
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

template <typename Table>
std::string_view Pick(Rng& rng, const Table& table) {
  return table[std::uniform_int_distribution<std::size_t>(0, table.size() - 1)(rng)];
}

int Between(Rng& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Multiplication binds tighter than ^, so the salt is mixed into the multiplied seed and the
// multiplied index into the first output. Callers with different salts get different streams for
// the same index, and the plan passes index -1, which no record has.
Rng RecordRng(std::uint64_t seed, std::int64_t index, std::uint64_t salt) {
  Rng mix(seed * 0x100000001B3ull ^ salt);
  Rng stream(mix() ^ static_cast<std::uint64_t>(index) * 0xD6E8FEB86659FD93ull);
  stream();  // one step away from the mixed seed
  return stream;
}

std::string Author(Rng& rng) {
  std::string a(Pick(rng, kSurnameHeads));
  a += Pick(rng, kSurnameTails);
  a += ", ";
  a += static_cast<char>('A' + Between(rng, 0, 25));
  a += '.';
  if (Between(rng, 0, 2) == 0) {
    a += " ";
    a += static_cast<char>('A' + Between(rng, 0, 25));
    a += '.';
  }
  return a;
}

// Words joined with blanks, the first capitalised.
std::string Words(Rng& rng, int count, std::span<const std::string_view> table) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += table[std::uniform_int_distribution<std::size_t>(0, table.size() - 1)(rng)];
  }
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

// Cuts text at the last blank before max (or at max) and returns the first part.
std::string TakeLine(std::string& text, std::size_t max) {
  // Short text is handed over whole and text is left empty, so further calls return empty lines.
  if (text.size() <= max) return std::exchange(text, std::string());
  // The search includes position max itself, so a line of exactly max characters followed by a
  // blank is kept whole. With max 10, "modern early trade" has blanks at 6 and 12, so the line is
  // "modern" and "early trade" remains.
  std::size_t cut = text.rfind(' ', max);
  if (cut == std::string::npos || cut == 0) cut = max;
  std::string line = text.substr(0, cut);
  text.erase(0, cut < text.size() && text[cut] == ' ' ? cut + 1 : cut);
  return line;
}

// Distinct keywords joined with "; ", as many of count as fit in the 70-character field.
std::string Keywords(Rng& rng, int count) {
  std::vector<std::string_view> chosen;
  std::string text;
  // A repeated word is drawn again and does not count; the loop ends at count words or at the
  // first that does not fit, without trying a shorter one.
  while (static_cast<int>(chosen.size()) < count) {
    std::string_view word = Pick(rng, kKeywords);
    if (std::find(chosen.begin(), chosen.end(), word) != chosen.end()) continue;
    // The separator counts from the second word on: "maps" is 4, and adding "towns" makes 4 + 2 +
    // 5 = 11.
    std::size_t grown = text.size() + (text.empty() ? 0 : 2) + word.size();
    if (grown > 70) break;
    if (!text.empty()) text += "; ";
    text += word;
    chosen.push_back(word);
  }
  return text;
}

// The title is taken by value because TakeLine eats it. No title word is longer than 12
// characters, so five words need at most 64 and the first two lines take at least ten; the third
// holds the rest of a 12-word title. Short titles set the later lines to empty, which clears old
// ones when a record is edited.
void SetTitle(BibRecord& r, std::string title) {
  r.SetText(Field::kTitle1, TakeLine(title, 70));
  r.SetText(Field::kTitle2, TakeLine(title, 70));
  r.SetText(Field::kTitle3, TakeLine(title, 70));
}

}  // namespace

const std::array<Field, 20> kSearchedFields = {
    Field::kAuthor1,    Field::kAuthor2,    Field::kTitle1,   Field::kTitle2,  Field::kTitle3,
    Field::kPublisher1, Field::kPublisher2, Field::kLocation, Field::kSubject, Field::kKeywords,
    Field::kNote1,      Field::kNote2,      Field::kNote3,    Field::kNote4,   Field::kNote5,
    Field::kNote6,      Field::kNote7,      Field::kNote8,    Field::kNote9,   Field::kNote10};

BibRecord MakeRecord(std::uint64_t seed, std::int64_t index) {
  Rng rng = RecordRng(seed, index, 0);
  BibRecord r;
  r.SetText(Field::kAuthor1, Author(rng));
  if (Between(rng, 0, 3) == 0) r.SetText(Field::kAuthor2, Author(rng));
  SetTitle(r, Words(rng, Between(rng, 2, 12), kTitleWords));
  std::string publisher(Pick(rng, kPublishers));
  r.SetText(Field::kPublisher1, publisher);
  r.SetText(Field::kPublisher2,
            std::string(Pick(rng, kCities)) + " " + std::to_string(Between(rng, 1850, 1995)));
  r.SetText(Field::kLocation, std::string(1, static_cast<char>('A' + Between(rng, 0, 25))) +
                                  std::to_string(Between(rng, 1, 999)) + "." +
                                  std::to_string(Between(rng, 1, 99)));
  r.SetText(Field::kSubject, Pick(rng, kSubjects));
  // A count of 0 leaves the field empty; MakePlan has to pass over such records when it looks for
  // a keyword.
  r.SetText(Field::kKeywords, Keywords(rng, Between(rng, 0, 9)));
  r.SetText(Field::kValue,
            std::to_string(Between(rng, 1, 99)) + "." + std::to_string(Between(rng, 10, 99)));
  // Days stop at 28 so that the date exists in any month.
  r.SetText(Field::kCreated, records::FormatCreatedDate(Between(rng, 1988, 1995),
                                                        Between(rng, 1, 12), Between(rng, 1, 28)));
  int notes = Between(rng, 0, 10);
  for (int i = 1; i <= notes; ++i) {
    std::string line = Words(rng, Between(rng, 3, 10), kNoteWords);
    // Only the first line of at most 70 characters is used; unlike a title, the rest of a long
    // note is dropped.
    r.SetNote(i, TakeLine(line, 70));
  }
  return r;
}

// Salt 1 keeps these draws apart from the ones that made the record. The result depends on the
// seed, the old record and its number alone, so both sides can write the same edit.
BibRecord EditedRecord(std::uint64_t seed, const BibRecord& old, std::int32_t number) {
  Rng rng = RecordRng(seed, number, 1);
  BibRecord r = old;
  SetTitle(r, Words(rng, Between(rng, 2, 12), kTitleWords));
  r.SetText(Field::kKeywords, Keywords(rng, Between(rng, 0, 9)));
  return r;
}

// Needs n of at least 1, as n is a divisor and n - 1 the top of the index range. self_command is
// not set here.
Plan MakePlan(std::uint64_t seed, std::int64_t n, int readers, const std::set<int>& workloads) {
  Plan p;
  p.seed = seed;
  p.n = n;
  p.readers = readers;
  p.workloads = workloads;
  Rng rng = RecordRng(seed, -1, 2);
  auto any_record = [&] { return std::uniform_int_distribution<std::int64_t>(0, n - 1)(rng); };
  // Prefix and keyword lookups collect a share of all records each, so above 100,000 records
  // fewer of them are made (200 at a million) to keep one pass short.
  constexpr std::int64_t kLookups = 2000;
  constexpr std::int64_t kCollectBudget = kLookups * 100'000;
  // At 400,000 records 200,000,000 / 400,000 gives 500 queries; 100,000 records or fewer reach the
  // cap of 2000, and a million or more the floor of 200.
  const std::int64_t collecting = std::clamp<std::int64_t>(kCollectBudget / n, 200, kLookups);
  for (std::int64_t q = 0; q < kLookups; ++q) {
    BibRecord r = MakeRecord(seed, any_record());
    std::string author = r.Text(Field::kAuthor1);
    p.exact_authors.push_back(author);
    std::string upper = records::KeyUpperCase(author);
    // Drawn before the cut-off test, so it uses up a number in the passes that skip the rest as
    // well; moving it would change the later queries.
    int prefix_length = Between(rng, 3, 6);
    if (q >= collecting) continue;
    p.prefixes.push_back(upper.substr(0, static_cast<std::size_t>(prefix_length)));
    // A keyword of some record (records without keywords are passed over).
    for (int tries = 0; tries < 50; ++tries) {
      records::KeywordList words =
          records::SplitKeywords(MakeRecord(seed, any_record()).Text(Field::kKeywords));
      auto used = std::count_if(words.begin(), words.end(),
                                [](const std::string& w) { return records::IsIndexedKeyword(w); });
      if (used == 0) continue;
      // Picks by position among the first used words, so it relies on the indexed words standing
      // before the others in the list. If 50 records in a row have none, no keyword is added, so
      // keywords can be shorter than prefixes.
      p.keywords.push_back(words[static_cast<std::size_t>(Between(rng, 0, int(used) - 1))]);
      break;
    }
  }
  // Drawn apart from the others, so that adding them changed none of the queries above.
  Rng many = RecordRng(seed, -1, 3);
  constexpr int kManyQueries = 1000;
  for (int q = 0; q < kManyQueries; ++q) {
    const std::int64_t i = std::uniform_int_distribution<std::int64_t>(0, n - 1)(many);
    const std::string upper = records::KeyUpperCase(MakeRecord(seed, i).Text(Field::kAuthor1));
    p.many_prefixes.push_back(upper.substr(0, static_cast<std::size_t>(Between(many, 3, 6))));
  }
  p.scan_terms = {"HISTORY", "OXFORD", "WITCHCRAFT", "QXZJW"};  // common .. absent
  p.text_terms = {"VOGELSKI", "ROUTLEDGE", "ON 1"};
  // W7: a twentieth of the records edited, another twentieth erased (and as many added).
  std::int64_t changes = std::max<std::int64_t>(1, n / 20);
  std::vector<std::int32_t> numbers(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) numbers[static_cast<std::size_t>(i)] = std::int32_t(i + 1);
  // The numbers from 1 to n are shuffled once and cut into neighbouring slices, so none is both
  // edited and erased and none comes twice.
  std::shuffle(numbers.begin(), numbers.end(), rng);
  std::int64_t edits = std::min(changes, n);
  std::int64_t erases = std::min(changes, n - edits);
  p.edit_numbers.assign(numbers.begin(), numbers.begin() + edits);
  p.erase_numbers.assign(numbers.begin() + edits, numbers.begin() + edits + erases);
  // 500 records give the floor of 100, 5000 give 500, and from 20,000 on the cap of 2000 holds.
  p.w8_inserts = std::clamp<std::int64_t>(n / 10, 100, 2000);
  return p;
}

}  // namespace tomo::bench
