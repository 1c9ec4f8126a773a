// How an entry's parts share the record's lines, written so that people read them on the
// screens and in the lists, and so that reading them back gives every part exactly:
//
//   Publisher2  container (journal or book title) and its numbers, in the short form of
//               hand-typed lines when that reads back the same:
//                 "The Computer Journal, 27, 97--111"   "TUGboat, 6(4), 469--480"
//               else each number with its label:
//                 "TUGboat, v. 1, p. Appendix A"   "Proc. X, p. 169, 172"   "no. TR-17"
//               Read from the right: the last ", p. " starts the pages, the last ", no. "
//               before them the number, the last ", v. " before that the volume (a label
//               may also open the line: "v. 6"). A line without any label is read by its
//               shape: a pages-like end as pages, a volume-like part before it as volume
//               ("37(2)": volume and number), the rest as the container. A name without
//               numbers that would read otherwise ends in ',': "Studies, v. 3,".
//   Publisher1  "address: publisher, month year":
//                 "Reading, MA: Addison-Wesley, 1984"   "Addison-Wesley, 1984"
//                 "MIT Press, November 1992"   "Springer, (in press)"   "Stanford:, 1984"
//               The last ", " part is the date part when its last word is a year (four
//               digits, a letter or a range may follow: "1990a", "1991--1992") or when it
//               ends in "(...)" (any other year text, in parentheses); the words before the
//               year are the month (one word, perhaps with numbers after it: "September 4";
//               a month of more words goes with a year in parentheses: "Late Spring (1984)",
//               and a typed "Springer, New York 1984" reads as publisher and year). Of the rest,
//               the text before the first ": " is the address. A line packed before addresses had
//               their place ("Addison-Wesley, Reading, MA, 1984") reads as publisher and year, as
//               it always did. A line without a date that would read as one ends in ',': "Springer
//               (Berlin),".
//   Author1/2   names "Last, First" joined by "; ", editors after the authors, each marked
//               " (ed.)"; a list cut at the end of the lines ends in "et al." (an editors'
//               list in "et al. (ed.)"), which is "others" of BibTeX.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tomo::exchange {

struct ContainerParts {
  std::string name;  // journal or book title
  std::string volume;
  std::string number;
  std::string pages;
  bool operator==(const ContainerParts&) const = default;
};

struct PublisherParts {
  std::string publisher;
  std::string address;
  std::string month;
  std::string year;
  bool operator==(const PublisherParts&) const = default;
};

std::string PackContainer(const ContainerParts& p);
ContainerParts UnpackContainer(std::string_view line);
// The labelled numbers alone ("v. 6, no. 4, p. 1--9").
std::string PackedNumbers(const ContainerParts& p);

std::string PackPublisher(const PublisherParts& p);
PublisherParts UnpackPublisher(std::string_view line);
// The date part alone ("November 1992", "(in press)"), empty without a year.
std::string PackedDate(const PublisherParts& p);

// The number of a month's text: "November", "nov", "Nov." and "11" give 11; 0 for any other
// text ("summer", "May/June").
int MonthNumberOf(std::string_view month);

// A year written bare: "1984", "1990a", "1991--1992", "1987-88".
bool IsPlainYear(std::string_view s);

// The name of BibTeX's "and others", and the marks of the packed name lists.
inline constexpr std::string_view kOthers = "others";
inline constexpr std::string_view kEtAl = "et al.";
inline constexpr std::string_view kEditorMark = " (ed.)";

// Names as one text: the authors, then the editors marked; "others" as "et al.".
std::string PackNames(const std::vector<std::string>& authors,
                      const std::vector<std::string>& editors);
void UnpackNames(std::string_view text, std::vector<std::string>* authors,
                 std::vector<std::string>* editors);

}  // namespace tomo::exchange
