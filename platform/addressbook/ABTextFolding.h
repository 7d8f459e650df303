#pragma once
// Text comparison for searching the book: case- and diacritic-insensitive,
// through ICU (decomposition, marks dropped, full case folding).

#include <string>
#include <string_view>

namespace platform::addressbook {

// The folded form of UTF-8 text: "Ängström" and "angstrom" fold alike.
std::string foldForSearch(std::string_view text);

// Whether `text` contains `needle`, ignoring case and diacritics. An empty
// needle is contained in everything.
bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view needle);

// Whether `text` contains `needle`, ignoring case only.
bool containsIgnoringCase(std::string_view text, std::string_view needle);

// A date's full description in the current locale and time zone (weekday,
// date, time and zone), as ICU writes it.
std::string longDateDescription(double secondsSince1970);

}  // namespace platform::addressbook
