// The contacts search over a book of 10,000 people with a filter that few
// of them match, beside a plain SQLite scan of the same rows for the same
// text (the stored records read one by one, no folding, no decoding). The
// search reports its speed as a ratio to that scan ("x_scan").

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>

#include "Plugins/ruvado-plugin-contacts/RVDContact.h"
#include "Plugins/ruvado-plugin-contacts/RVDContacts.h"
#include "platform/addressbook/ABAddressBook.h"
#include "platform/foundation/Json.h"
#include "platform/testing/TempSandbox.h"

namespace ab = platform::addressbook;
using platform::Value;

namespace {

constexpr int kPeople = 10000;
// Mean seconds of one scan, left by PlainSqliteScan for the search's ratio; zero until a scan has
// run.
std::atomic<double> scanSeconds{0};

// The book, made once per run: every 1000th person lives in "Århus".
const std::filesystem::path& bookPath() {
  // Static, so the folder lasts as long as the program, and declared before path, whose
  // initialiser builds the book in it on the first call.
  static platform::testing::TempSandbox sandbox;
  static const std::filesystem::path path = [] {
    auto p = sandbox.path() / "AddressBook.sqlitedb";
    auto book = ab::ABAddressBook::create(p);
    for (int i = 0; i < kPeople; ++i) {
      std::string n = std::to_string(i);
      // Picks 7, 1007 and so on to 9007: ten people, the kPeople / 1000 that both benchmarks check
      // for.
      std::string city = i % 1000 == 7 ? "Århus" : "Springfield";
      auto contact = platform::json::parse(R"({"name": {"givenName": "Given)" + n + R"(", "familyName": "Family)" + n +
                                           R"("}, "phoneNumbers": [{"type": "mobile", "value": "555-)" + n +
                                           R"("}], "emails": [{"value": "p)" + n + R"(@example.org"}], "addresses": [{"locality": ")" +
                                           city + R"("}], "note": "note )" + n + R"("})");
      RVDContact person;
      person.setFromContactDict(contact.value(), false);
      book->addRecord(person.record());
    }
    // Both benchmarks open the book by its path, so the records have to be in the file by now.
    book->save();
    return p;
  }();
  return path;
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PlainSqliteScan(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(bookPath().c_str(), &db);
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, properties FROM people WHERE instr(properties, ?) > 0", -1, &scan, nullptr);
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    sqlite3_bind_text(scan, 1, "Århus", -1, SQLITE_STATIC);
    int found = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) ++found;
    // The next round binds again, which SQLite refuses on a statement that was stepped and not
    // reset.
    sqlite3_reset(scan);
    if (found != kPeople / 1000) state.SkipWithError("wrong scan result");
    total += seconds(start);
    ++runs;
  }
  // The library may call this function several times with different iteration counts; the last
  // call's mean stays.
  scanSeconds = total / static_cast<double>(runs);
  sqlite3_finalize(scan);
  sqlite3_close(db);
}

void ContactsSearchFewMatches(benchmark::State& state) {
  auto fields = platform::json::parse(R"(["name", "addresses", "emails", "note"])").value();
  // Plain "arhus" has to find "Århus", so the expected count is met only if the search folds case
  // and accents.
  auto options = platform::json::parse(R"({"filter": "arhus", "multiple": true, "desiredFields": ["name"]})").value();
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // The book is opened anew each round, so opening it counts in the search's time.
    auto book = ab::ABAddressBook::create(bookPath());
    auto found = RVDContacts::searchBook(*book, fields, options);
    if (found.size() != kPeople / 1000) state.SkipWithError("wrong search result");
    total += seconds(start);
    ++runs;
  }
  double mean = total / static_cast<double>(runs);
  // A scan of 2 ms and a search of 8 ms give 0.25; a higher figure means a faster search.
  if (scanSeconds > 0) state.counters["x_scan"] = scanSeconds / mean;
}

}  // namespace

// Registered ahead of the search, which needs the scan's mean for its ratio and leaves the counter
// out without it.
BENCHMARK(PlainSqliteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(ContactsSearchFewMatches)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
