/*
 * Settles how a word list is laid out and turns it into lines of a word, a space and a count.
 * formOf looks at the list as blank-separated fields unless the options already decide;
 * rewriteList then cuts the text again, with the separator of the chosen form. Both work on views
 * into the caller's text, which must stay unchanged meanwhile.
 */
#include "list_forms.h"

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nearword::detail {

namespace {

// The CR that linesOf leaves before an LF counts as a blank, so CRLF lists need no other handling.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A count as a line form takes it: an optional sign and digits, nothing else.
bool number(std::string_view t) {
  // A sign alone is no number, and the size is not checked here: a count of thirty digits passes.
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// The lines of `text` (LF, a CR before it kept in the line), a byte-order
// mark at the start passed over.
std::vector<std::string_view> linesOf(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  // The <= also yields the empty line after a last LF: "a\n" gives "a" and "".
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The fields of a line: parted by `separator`, or by blanks (runs of them)
// when it is 0; a field's blanks at its ends dropped, and a line of blanks
// alone has none.
std::vector<std::string_view> fieldsOf(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  const auto trim = [](std::string_view f) {
    while (!f.empty() && blank(f.front())) f.remove_prefix(1);
    while (!f.empty() && blank(f.back())) f.remove_suffix(1);
    return f;
  };
  // Tested before the separator, so that a line of tabs alone is an empty line in a TSV list too,
  // not a row of empty fields.
  if (trim(line).empty()) return fields;
  if (separator == 0) {
    for (size_t at = 0; at < line.size();) {
      while (at < line.size() && blank(line[at])) ++at;
      const size_t start = at;
      while (at < line.size() && !blank(line[at])) ++at;
      if (at > start) fields.push_back(line.substr(start, at - start));
    }
    return fields;
  }
  for (size_t at = 0;;) {
    const size_t end = line.find(separator, at);
    // Empty fields are kept here, unlike between blanks: "a,,5" with a comma gives "a", "" and
    // "5", and "a," gives "a" and "".
    fields.push_back(trim(line.substr(at, end == std::string_view::npos ? end : end - at)));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return fields;
}

}  // namespace

ListForm formOf(std::string_view text, const ListLayout& layout) {
  if (layout.given()) return ListForm::kLines;
  bool words = true, countFirst = true, any = false;
  for (const std::string_view line : linesOf(text)) {
    const std::vector<std::string_view> f = fieldsOf(line, 0);
    if (f.empty()) continue;
    any = true;
    words = words && f.size() == 1 && !number(f[0]);
    countFirst = countFirst && f.size() == 2 && number(f[0]) && !number(f[1]);
    // A line of one field rules out kCountFirst and a line of two rules out kWords, so a list that
    // mixes them ends here, as does the first "apple 5" or "7 8". Past the loop exactly one of the
    // two still holds if any line had fields.
    if (!words && !countFirst) return ListForm::kPairs;
  }
  if (!any) return ListForm::kPairs;
  return words ? ListForm::kWords : ListForm::kCountFirst;
}

ListResult rewriteList(std::string_view text, ListForm form, const ListLayout& layout,
                       std::string& out) {
  // `text` must not be a view of `out`, which is emptied before the text is read. After a refusal
  // `out` holds the lines rewritten before it.
  out.clear();
  if (form == ListForm::kPairs) {
    out.assign(text);
    return std::nullopt;
  }
  const bool countFirst = form == ListForm::kCountFirst || layout.countFirst;
  const char separator = form == ListForm::kLines ? layout.separator : 0;
  const std::string count = std::to_string(layout.defaultCount);
  long lineNumber = 0;
  for (const std::string_view line : linesOf(text)) {
    ++lineNumber;
    const std::vector<std::string_view> f = fieldsOf(line, separator);
    const auto refuse = [&](const std::string& why) {
      return ListFault{ListFaultKind::kNotANumber, std::to_string(lineNumber) + ": " + why};
    };
    if (f.size() > 2)
      return refuse("has " + std::to_string(f.size()) +
                    " fields, where a word and its count are two");
    if (f.size() == 2 || (f.size() == 1 && !f[0].empty())) {
      const std::string_view word = f.size() == 1 ? f[0] : countFirst ? f[1] : f[0];
      // Only a line of one field takes the default count; "apple," has two, the second empty, and
      // is refused below as not a number.
      const std::string_view given = f.size() == 1 ? std::string_view(count)
                                     : countFirst  ? f[0]
                                                   : f[1];
      if (word.empty()) return refuse("has no word");
      // Only a separator can leave a blank inside a word: "New York,5" would otherwise become
      // three tokens.
      for (const char c : word)
        if (blank(c)) return refuse("the word \"" + std::string(word) + "\" holds a blank");
      if (!number(given))
        return refuse("the count of \"" + std::string(word) + "\" is not a number: \"" +
                      std::string(given) + "\"");
      out.append(word).append(" ").append(given);
    } else if (f.size() == 1) {
      return refuse("has no word");
    }
    // Lines without fields get their LF too, which keeps line n of `out` line n of the list.
    out.push_back('\n');
  }
  return std::nullopt;
}

const char* formText(ListForm form) {
  switch (form) {
    case ListForm::kPairs: return "words and counts";
    case ListForm::kWords: return "words without counts";
    case ListForm::kCountFirst: return "counts before words";
    case ListForm::kLines: return "lines of fields";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

}  // namespace nearword::detail
