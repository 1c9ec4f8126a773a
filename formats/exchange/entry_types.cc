/*
 * Translates publication types between four vocabularies by scanning one constant table from the
 * top, where a row names the same type in each of them. The four lookups differ only in the column
 * and the comparison they hand to Find, which answers with a pointer into the table, or null when
 * no row fits. A caller that needs a row in any case can fall back on MiscType. Two further
 * constant lists, of CSL item types and of variable names, stand apart from the table. The lookups
 * change nothing, so they can be called in any order.
 */
#include "formats/exchange/entry_types.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tomo::exchange {
namespace {

// Earlier rows win when RIS codes or CSL types are read, so the usual meaning comes first
// (a RIS CHAP is an article in an edited book more often than a chapter of one's own book).
constexpr EntryType kTypes[] = {
    {"article", "Article", "JOUR", "article-journal"},
    {"book", "Book", "BOOK", "book"},
    {"booklet", "Booklet", "PAMP", "pamphlet"},
    {"incollection", "InCollection", "CHAP", "chapter"},
    {"inbook", "InBook", "CHAP", "chapter"},
    {"inproceedings", "InProceedings", "CPAPER", "paper-conference"},
    {"proceedings", "Proceedings", "CONF", "book"},
    {"conference", "Conference", "CPAPER", "paper-conference"},
    {"misc", "Misc", "GEN", "document"},
    {"manual", "Manual", "GEN", "document"},
    {"mastersthesis", "MastersThesis", "THES", "thesis"},
    {"phdthesis", "PhdThesis", "THES", "thesis"},
    {"techreport", "TechReport", "RPRT", "report"},
    {"unpublished", "Unpublished", "UNPB", "manuscript"},
    {"online", "Online", "ELEC", "webpage"},
    {"electronic", "Electronic", "ELEC", "webpage"},
    {"www", "WWW", "ELEC", "webpage"},
    {"report", "Report", "RPRT", "report"},
    {"thesis", "Thesis", "THES", "thesis"},
    {"collection", "Collection", "EDBOOK", "book"},
    {"mvbook", "MvBook", "BOOK", "book"},
    {"mvcollection", "MvCollection", "EDBOOK", "book"},
    {"mvproceedings", "MvProceedings", "CONF", "book"},
    {"bookinbook", "BookInBook", "CHAP", "chapter"},
    {"suppbook", "SuppBook", "CHAP", "chapter"},
    {"suppcollection", "SuppCollection", "CHAP", "chapter"},
    {"reference", "Reference", "BOOK", "book"},
    {"mvreference", "MvReference", "BOOK", "book"},
    {"inreference", "InReference", "ENCYC", "entry-encyclopedia"},
    {"periodical", "Periodical", "JFULL", "periodical"},
    {"suppperiodical", "SuppPeriodical", "JOUR", "article-journal"},
    {"patent", "Patent", "PAT", "patent"},
    {"software", "Software", "COMP", "software"},
    {"dataset", "Dataset", "DATA", "dataset"},
    {"set", "Set", "GEN", "document"},
    {"xdata", "XData", "GEN", "document"},
    {"artwork", "Artwork", "ART", "graphic"},
    {"audio", "Audio", "SOUND", "song"},
    {"image", "Image", "FIGURE", "figure"},
    {"jurisdiction", "Jurisdiction", "CASE", "legal_case"},
    {"legislation", "Legislation", "STAT", "legislation"},
    {"legal", "Legal", "GEN", "legislation"},
    {"letter", "Letter", "PCOMM", "personal_communication"},
    {"movie", "Movie", "MPCT", "motion_picture"},
    {"music", "Music", "MUSIC", "musical_score"},
    {"performance", "Performance", "GEN", "performance"},
    {"review", "Review", "JOUR", "review"},
    {"standard", "Standard", "STAND", "standard"},
    {"video", "Video", "VIDEO", "motion_picture"},
    // Codes and types of the other formats that BibTeX has no type of its own for.
    {"article", "Article", "MGZN", "article-magazine"},
    {"article", "Article", "NEWS", "article-newspaper"},
    {"article", "Article", "EJOUR", "article"},
    {"book", "Book", "EBOOK", "book"},
    {"inbook", "InBook", "ECHAP", "chapter"},
    {"inreference", "InReference", "DICT", "entry-dictionary"},
    {"inreference", "InReference", "ENCYC", "entry"},
    {"online", "Online", "BLOG", "post-weblog"},
    {"online", "Online", "ELEC", "post"},
    {"misc", "Misc", "GEN", "article"},
    {"misc", "Misc", "GEN", "speech"},
    {"misc", "Misc", "GEN", "interview"},
    {"misc", "Misc", "MAP", "map"},
    {"misc", "Misc", "GEN", "broadcast"},
    {"misc", "Misc", "BILL", "bill"},
    {"misc", "Misc", "GEN", "treaty"},
    {"misc", "Misc", "HEAR", "hearing"},
    {"misc", "Misc", "GEN", "regulation"},
    {"misc", "Misc", "GEN", "event"},
    {"misc", "Misc", "GEN", "classic"},
    {"review", "Review", "JOUR", "review-book"},
};

// The size test must come first, because std::equal takes its length from a alone: with "booklet"
// against "book" it would otherwise read past the end of b.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is defined only for EOF and the values of unsigned char, and a plain char
           // above 127 can be negative, so both sides are cast first.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Stops at the first row the predicate accepts, so the row order decides between rows that share a
// code. The pointer leads into the constant array: it stays valid for the whole run and is not the
// caller's to free.
template <typename Pred>
const EntryType* Find(Pred pred) {
  for (const EntryType& t : kTypes) {
    // t has to stay a reference, since the address of a copy would be that of a loop variable.
    // Five rows carry the RIS code CHAP, for example, and the scan ends at the first,
    // incollection.
    if (pred(t)) return &t;
  }
  // Null is the ordinary answer for a name without a row, so callers test for it before using the
  // result.
  return nullptr;
}

// This list is wider than the CSL column of kTypes: "collection" is here but in no row, so
// TypeByCsl gives null for it. Each CSL type used in a row is listed here too, and a row with a
// new type needs its name added, or a check of written items against this list would refuse it.
constexpr std::string_view kCslTypes[] = {
    "article",
    "article-journal",
    "article-magazine",
    "article-newspaper",
    "bill",
    "book",
    "broadcast",
    "chapter",
    "classic",
    "collection",
    "dataset",
    "document",
    "entry",
    "entry-dictionary",
    "entry-encyclopedia",
    "event",
    "figure",
    "graphic",
    "hearing",
    "interview",
    "legal_case",
    "legislation",
    "manuscript",
    "map",
    "motion_picture",
    "musical_score",
    "pamphlet",
    "paper-conference",
    "patent",
    "performance",
    "periodical",
    "personal_communication",
    "post",
    "post-weblog",
    "regulation",
    "report",
    "review",
    "review-book",
    "software",
    "song",
    "speech",
    "standard",
    "thesis",
    "treaty",
    "webpage",
};

// The groups are for the reader only; the search ignores them, and the names are not in sorted
// order, so a binary search would not work here. Spelling counts exactly, including capitals
// ("DOI", "URL") and the mix of underscores and hyphens ("archive_location", "archive-place").
constexpr std::string_view kCslVariables[] = {
    // item identity and the CSL-JSON extras
    "id",
    "type",
    "categories",
    "custom",
    "citation-key",
    // standard variables
    "abstract",
    "annote",
    "archive",
    "archive_collection",
    "archive_location",
    "archive-place",
    "authority",
    "call-number",
    "chapter-number",
    "citation-label",
    "citation-number",
    "collection-number",
    "collection-title",
    "container-title",
    "container-title-short",
    "dimensions",
    "division",
    "DOI",
    "edition",
    "event",
    "event-title",
    "event-place",
    "first-reference-note-number",
    "genre",
    "ISBN",
    "ISSN",
    "issue",
    "jurisdiction",
    "keyword",
    "language",
    "license",
    "locator",
    "medium",
    "note",
    "number",
    "number-of-pages",
    "number-of-volumes",
    "original-publisher",
    "original-publisher-place",
    "original-title",
    "page",
    "page-first",
    "part-number",
    "part-title",
    "PMCID",
    "PMID",
    "printing-number",
    "publisher",
    "publisher-place",
    "references",
    "reviewed-genre",
    "reviewed-title",
    "scale",
    "section",
    "source",
    "status",
    "supplement-number",
    "title",
    "title-short",
    "URL",
    "version",
    "volume",
    "volume-title",
    "volume-title-short",
    "year-suffix",
    // dates
    "accessed",
    "available-date",
    "event-date",
    "issued",
    "original-date",
    "submitted",
    // names
    "author",
    "chair",
    "collection-editor",
    "compiler",
    "composer",
    "container-author",
    "contributor",
    "curator",
    "director",
    "editor",
    "editorial-director",
    "editor-translator",
    "executive-producer",
    "guest",
    "host",
    "illustrator",
    "interviewer",
    "narrator",
    "organizer",
    "original-author",
    "performer",
    "producer",
    "recipient",
    "reviewed-author",
    "script-writer",
    "series-creator",
    "translator",
};

}  // namespace

// The span covers the extra rows at the end of the table as well, so a BibTeX type can turn up
// more than once: "article" has four rows. A caller that wants distinct types has to skip the
// repeats.
std::span<const EntryType> EntryTypes() {
  return kTypes;
}

// Types with several rows have their main row above the extra ones, so "ARTICLE" gives JOUR and
// article-journal, not the MGZN or NEWS row. Moving the extra rows up would change the codes found
// here.
const EntryType* TypeByBibtex(std::string_view bibtex) {
  return Find([&](const EntryType& t) { return SameNoCase(t.bibtex, bibtex); });
}
// Writing and reading back need not give the same Subject: "InBook" finds the code CHAP here,
// while TypeByRis("CHAP") finds the row of "InCollection", which stands higher.
const EntryType* TypeBySubject(std::string_view subject) {
  return Find([&](const EntryType& t) { return SameNoCase(t.subject, subject); });
}
// Case is ignored but nothing is trimmed, so "jour" is found and "JOUR " with a trailing blank is
// not. THES gives mastersthesis, whose row comes before phdthesis and thesis.
const EntryType* TypeByRis(std::string_view code) {
  return Find([&](const EntryType& t) { return SameNoCase(t.ris, code); });
}
// Unlike the other three lookups this one compares exactly: "book" finds the book row, "Book"
// finds none.
const EntryType* TypeByCsl(std::string_view type) {
  return Find([&](const EntryType& t) { return t.csl == type; });
}
// The row is looked up on the first call and the reference kept for later ones. The result is
// dereferenced without a test, so kTypes must always have a "misc" row, and the one with GEN and
// document must stay the first of them.
const EntryType& MiscType() {
  static const EntryType& misc = *TypeByBibtex("misc");
  return misc;
}

std::span<const std::string_view> CslItemTypes() {
  return kCslTypes;
}

// An exact comparison with each name in turn: "DOI" is a variable, "doi" is not.
bool IsCslVariable(std::string_view name) {
  return std::find(std::begin(kCslVariables), std::end(kCslVariables), name) !=
         std::end(kCslVariables);
}

}  // namespace tomo::exchange
