/*
 * Keeps person records in an SQLite file and turns edits made in memory into one transaction.
 * Reads go through load(), which caches each ABPerson in loaded_ so that repeated lookups share
 * one object. addRecord() and removeRecord() queue work in added_ and removed_; save() plays
 * removals, changed records and additions into the file, and only then updates those containers.
 * write() also refreshes the folded text row that recordIDsWhoseTextContains() searches. The
 * static access functions open a short session of their own on the default file and share one
 * mutex, which also guards the prompt.
 */
#include "platform/addressbook/ABAddressBook.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

#include "platform/addressbook/ABTextFolding.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"

namespace platform::addressbook {

namespace {

// Runs on each open, so every statement has to tolerate existing tables. AUTOINCREMENT keeps the
// identifier of a deleted person from being given out again. A people_text row carries the
// person's id as its rowid, but no constraint ties the two tables: write() and save() must change
// both.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS people (id INTEGER PRIMARY KEY AUTOINCREMENT, properties TEXT NOT NULL, image BLOB);"
    // The searchable text of each person, folded, under a trigram index so
    // that a substring search does not read every record.
    "CREATE VIRTUAL TABLE IF NOT EXISTS people_text USING fts5(folded, tokenize='trigram case_sensitive 1');"
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value INTEGER NOT NULL);";

// A prepared statement that finalizes itself.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, which step() reports as SQLITE_ERROR, so callers need only
  // check the result of the step.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy: callers bind temporaries, such as the
    // result of foldedText(), that are gone before step() runs.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, const std::optional<Data>& blob) {
    if (blob)
      sqlite3_bind_blob(stmt_, index, blob->data(), static_cast<int>(blob->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(stmt_, index);
  }
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string columnText(sqlite3_stmt* stmt, int column) {
  // The text is fetched before its byte count, since the fetch may convert the column and change
  // its length.
  const auto* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
              : std::string();
}

sqlite3* openFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    logf("ABAddressBook: cannot open %s: %s", path.c_str(), db ? sqlite3_errmsg(db) : "out of memory");
    // SQLite usually hands back a handle even when opening fails, and it has to be closed; closing
    // null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // Another connection may hold the write lock, for instance setAuthorizationStatus() on the same
  // file; wait up to two seconds before giving up.
  sqlite3_busy_timeout(db, 2000);
  char* message = nullptr;
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, &message) != SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    logf("ABAddressBook: cannot prepare %s: %s", path.c_str(), message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// The searchable text of a person, folded, each part on its own.
std::string foldedText(const ABPerson& person) {
  std::string text;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    // The line break after each part keeps a search from matching across fields: a nickname "bo"
    // followed by an organization "bell" does not answer a search for "bobell".
    text += foldForSearch(part);
    text += '\n';
  };
  for (ABPropertyID property :
       {kABPersonFirstNameProperty, kABPersonLastNameProperty, kABPersonMiddleNameProperty, kABPersonPrefixProperty,
        kABPersonSuffixProperty, kABPersonNicknameProperty, kABPersonOrganizationProperty, kABPersonJobTitleProperty,
        kABPersonDepartmentProperty, kABPersonNoteProperty})
    if (auto v = person.value(property)) add(v->stringValue());
  // Added besides its parts so that a search spanning two of them, such as "ann lee", finds the
  // person.
  add(person.compositeName().value_or(""));
  for (ABPropertyID property : {kABPersonPhoneProperty, kABPersonEmailProperty, kABPersonURLProperty}) {
    const ABMultiValue* multi = person.multiValue(property);
    if (!multi) continue;
    std::string joined;
    for (const auto& entry : multi->entries()) joined += (joined.empty() ? "" : " ") + entry.value.stringValue();
    add(joined);
  }
  for (ABPropertyID property : {kABPersonAddressProperty, kABPersonInstantMessageProperty}) {
    const ABMultiValue* multi = person.multiValue(property);
    if (!multi) continue;
    // Each value of a dictionary becomes a part of its own; the keys are not searchable.
    for (const auto& entry : multi->entries())
      if (const Dictionary* d = entry.value.asDictionary())
        for (const auto& [key, value] : *d) add(value.stringValue());
  }
  return text;
}

// A function-local static is built on first use, so it is ready whenever an access function runs.
// The mutex is not recursive: a function that holds it must not call another that locks it.
std::mutex& accessMutex() {
  static std::mutex m;
  return m;
}
ABAddressBook::AccessPrompt& accessPrompt() {
  static ABAddressBook::AccessPrompt prompt;
  return prompt;
}

}  // namespace

std::filesystem::path ABAddressBook::defaultPath() {
  return Sandbox::current().applicationSupport() / "AddressBook" / "AddressBook.sqlitedb";
}

std::shared_ptr<ABAddressBook> ABAddressBook::create(const std::filesystem::path& path) {
  sqlite3* db = openFile(path);
  if (!db) return nullptr;
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<ABAddressBook>(new ABAddressBook(db));
}

ABAddressBook::~ABAddressBook() { sqlite3_close(db_); }

bool ABAddressBook::exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (error) *error = message ? message : "unknown error";
  sqlite3_free(message);
  return false;
}

// Reads the file only when the identifier is not yet in loaded_. It does not look at removed_, so
// callers filter pending removals first. A malformed record is not cached: each later request
// parses and logs it again.
std::shared_ptr<ABPerson> ABAddressBook::load(ABRecordID id) {
  if (auto it = loaded_.find(id); it != loaded_.end()) return it->second;
  Statement select(db_, "SELECT properties, image FROM people WHERE id = ?");
  select.bind(1, id);
  if (select.step() != SQLITE_ROW) return nullptr;
  auto parsed = json::parse(columnText(select.get(), 0));
  std::optional<Data> image;
  if (sqlite3_column_type(select.get(), 1) == SQLITE_BLOB) {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(select.get(), 1));
    image = Data(bytes, bytes + sqlite3_column_bytes(select.get(), 1));
  }
  std::optional<ABPerson> person;
  if (parsed) person = ABPerson::fromStorage(id, parsed.value(), std::move(image));
  if (!person) {
    logf("ABAddressBook: record %d is malformed and is skipped", id);
    return nullptr;
  }
  auto shared = std::make_shared<ABPerson>(std::move(*person));
  loaded_.emplace(id, shared);
  return shared;
}

std::vector<std::shared_ptr<ABPerson>> ABAddressBook::copyArrayOfAllPeople() {
  // The identifiers are collected first, so this statement is finalized before load() runs its own
  // selects.
  std::vector<ABRecordID> ids;
  {
    Statement select(db_, "SELECT id FROM people ORDER BY id");
    while (select.step() == SQLITE_ROW) ids.push_back(sqlite3_column_int(select.get(), 0));
  }
  std::vector<std::shared_ptr<ABPerson>> people;
  for (ABRecordID id : ids) {
    if (std::find(removed_.begin(), removed_.end(), id) != removed_.end()) continue;
    if (auto person = load(id)) people.push_back(person);
  }
  people.insert(people.end(), added_.begin(), added_.end());
  return people;
}

std::shared_ptr<ABPerson> ABAddressBook::personWithRecordID(ABRecordID id) {
  if (id == kABRecordInvalidID || std::find(removed_.begin(), removed_.end(), id) != removed_.end()) return nullptr;
  return load(id);
}

// Searches the file, not the session: unsaved additions are not found and unsaved edits are still
// matched by their old text, while pending removals are filtered out. When the folded text is
// empty the pattern is "**", which matches every row.
std::vector<ABRecordID> ABAddressBook::recordIDsWhoseTextContains(std::string_view text) {
  std::vector<ABRecordID> ids;
  // A GLOB pattern of the folded text, its own wildcards made literal.
  std::string pattern = "*";
  for (char c : foldForSearch(text)) {
    // A wildcard inside a one-character class stands for itself: "50*" becomes "*50[*]*".
    if (c == '*' || c == '?' || c == '[')
      pattern += std::string("[") + c + "]";
    else
      pattern += c;
  }
  pattern += '*';
  // GLOB rather than LIKE, because a case-sensitive trigram index can serve only GLOB.
  Statement select(db_, "SELECT rowid FROM people_text WHERE folded GLOB ? ORDER BY rowid");
  select.bind(1, pattern);
  while (select.step() == SQLITE_ROW) {
    ABRecordID id = sqlite3_column_int(select.get(), 0);
    if (std::find(removed_.begin(), removed_.end(), id) == removed_.end()) ids.push_back(id);
  }
  return ids;
}

bool ABAddressBook::addRecord(const std::shared_ptr<ABPerson>& person, std::string* error) {
  // A record gets its identifier when it is first saved, so one that has an identifier belongs to
  // a book already and must not be queued as an insert.
  if (!person || person->recordID() != kABRecordInvalidID ||
      std::find(added_.begin(), added_.end(), person) != added_.end()) {
    if (error) *error = "The record is already in a book";
    return false;
  }
  added_.push_back(person);
  return true;
}

// An unsaved addition is merely dropped from the queue. A saved record must be the very object
// this session loaded, not another with the same identifier; its row stays in the file until
// save(), while the read methods hide it.
bool ABAddressBook::removeRecord(const std::shared_ptr<ABPerson>& person, std::string* error) {
  if (!person) return false;
  if (auto it = std::find(added_.begin(), added_.end(), person); it != added_.end()) {
    added_.erase(it);
    return true;
  }
  if (person->recordID() == kABRecordInvalidID || loaded_.find(person->recordID()) == loaded_.end() ||
      loaded_.at(person->recordID()) != person) {
    if (error) *error = "The record is not in this book";
    return false;
  }
  removed_.push_back(person->recordID());
  return true;
}

bool ABAddressBook::hasUnsavedChanges() const {
  if (!added_.empty() || !removed_.empty()) return true;
  return std::any_of(loaded_.begin(), loaded_.end(), [](const auto& p) { return p.second->hasChanges(); });
}

// Must run inside the transaction opened by save(): it changes people and then people_text, and on
// failure leaves the undoing to the rollback there.
bool ABAddressBook::write(ABPerson& person, bool insert, std::string* error) {
  auto properties = json::write(person.toStorage());
  if (!properties) {
    if (error) *error = "The record cannot be written";
    return false;
  }
  Statement statement(db_, insert ? "INSERT INTO people (properties, image) VALUES (?, ?)"
                                  : "UPDATE people SET properties = ?, image = ? WHERE id = ?");
  statement.bind(1, properties.value());
  statement.bind(2, person.imageData());
  if (!insert) statement.bind(3, person.recordID());
  if (statement.step() != SQLITE_DONE) {
    if (error) *error = sqlite3_errmsg(db_);
    return false;
  }
  sqlite3_int64 id = insert ? sqlite3_last_insert_rowid(db_) : person.recordID();
  // SQLite row identifiers have 64 bits; 2147483648 is refused here rather than narrowed by the
  // cast below.
  if (id > INT32_MAX) {
    if (error) *error = "The book has no record identifier left";
    return false;
  }
  // An existing text row goes first, since the insert below serves new and changed people alike.
  Statement forget(db_, "DELETE FROM people_text WHERE rowid = ?");
  forget.bind(1, id);
  Statement text(db_, "INSERT INTO people_text (rowid, folded) VALUES (?, ?)");
  text.bind(1, id);
  text.bind(2, foldedText(person));
  if (forget.step() != SQLITE_DONE || text.step() != SQLITE_DONE) {
    if (error) *error = sqlite3_errmsg(db_);
    return false;
  }
  // Set before the commit; save() takes the identifier back when a later step fails.
  if (insert) person.recordID_ = static_cast<ABRecordID>(id);
  return true;
}

bool ABAddressBook::save(std::string* error) {
  // IMMEDIATE takes the write lock at once, so a busy file is reported before any change is made.
  // If this fails there is no transaction to roll back.
  if (!exec("BEGIN IMMEDIATE", error)) return false;
  bool ok = true;
  for (ABRecordID id : removed_) {
    Statement remove(db_, "DELETE FROM people WHERE id = ?");
    remove.bind(1, id);
    Statement removeText(db_, "DELETE FROM people_text WHERE rowid = ?");
    removeText.bind(1, id);
    // A DELETE that matches no row still ends in SQLITE_DONE, so an identifier queued twice does
    // not fail the save.
    if (remove.step() != SQLITE_DONE || removeText.step() != SQLITE_DONE) {
      if (error) *error = sqlite3_errmsg(db_);
      ok = false;
      break;
    }
  }
  for (auto& [id, person] : loaded_) {
    if (!ok) break;
    // A changed record that is also removed must be skipped: write() would put back the text row
    // deleted above.
    if (person->hasChanges() && std::find(removed_.begin(), removed_.end(), id) == removed_.end())
      ok = write(*person, false, error);
  }
  for (auto& person : added_) {
    if (!ok) break;
    ok = write(*person, true, error);
  }
  if (ok) ok = exec("COMMIT", error);
  if (!ok) {
    // Called without an error pointer, so the message of the first failure survives.
    exec("ROLLBACK");
    // The new records are not in the file: they keep no identifier.
    for (auto& person : added_) person->recordID_ = kABRecordInvalidID;
    return false;
  }
  // Memory follows the file only after the commit, so a failed save leaves the queues and change
  // flags intact for another try. New people move into loaded_ as the same objects the caller
  // holds.
  for (ABRecordID id : removed_) loaded_.erase(id);
  removed_.clear();
  for (auto& person : added_) loaded_.emplace(person->recordID(), person);
  added_.clear();
  for (auto& [id, person] : loaded_) person->changed_ = false;
  return true;
}

// Objects that callers still hold stay alive but are no longer known to the session: the next read
// builds a fresh one, and removeRecord() refuses the old one. A dropped addition has no identifier
// and may be added again.
void ABAddressBook::revert() {
  loaded_.clear();
  added_.clear();
  removed_.clear();
}

ABAuthorizationStatus ABAddressBook::authorizationStatus() {
  std::lock_guard lock(accessMutex());
  auto book = create();
  if (!book) return ABAuthorizationStatus::NotDetermined;
  // Declared after the book, so it is finalized before the connection closes.
  Statement select(book->db_, "SELECT value FROM settings WHERE key = 'authorization'");
  if (select.step() != SQLITE_ROW) return ABAuthorizationStatus::NotDetermined;
  int value = sqlite3_column_int(select.get(), 0);
  // Checked before the cast: a stored 4 or -1 reads as NotDetermined, just like a missing row.
  if (value < 0 || value > 3) return ABAuthorizationStatus::NotDetermined;
  return static_cast<ABAuthorizationStatus>(value);
}

void ABAddressBook::setAuthorizationStatus(ABAuthorizationStatus status) {
  std::lock_guard lock(accessMutex());
  auto book = create();
  if (!book) return;
  // The key is the primary key, so a second call replaces the row.
  Statement upsert(book->db_, "INSERT OR REPLACE INTO settings (key, value) VALUES ('authorization', ?)");
  upsert.bind(1, static_cast<std::int64_t>(status));
  if (upsert.step() != SQLITE_DONE) logf("ABAddressBook: the access status cannot be stored: %s", sqlite3_errmsg(book->db_));
}

void ABAddressBook::setAccessPrompt(AccessPrompt prompt) {
  std::lock_guard lock(accessMutex());
  accessPrompt() = std::move(prompt);
}

void ABAddressBook::requestAccess(const std::function<void(bool, std::optional<std::string>)>& completion) {
  switch (authorizationStatus()) {
    case ABAuthorizationStatus::Authorized:
      completion(true, std::nullopt);
      return;
    case ABAuthorizationStatus::Denied:
    case ABAuthorizationStatus::Restricted:
      completion(false, std::nullopt);
      return;
    case ABAuthorizationStatus::NotDetermined:
      break;
  }
  // The prompt is copied under the lock and called after its release, so that it may itself use
  // the access functions without deadlock.
  AccessPrompt prompt;
  {
    std::lock_guard lock(accessMutex());
    prompt = accessPrompt();
  }
  AccessAnswer answer = prompt ? prompt() : AccessAnswer::Granted;
  // A failure is not stored, so the next request asks again. A refusal is stored as Denied, and
  // the switch above answers later requests without the prompt.
  if (answer == AccessAnswer::Failed) {
    completion(false, std::string("The access request failed"));
    return;
  }
  bool granted = answer == AccessAnswer::Granted;
  setAuthorizationStatus(granted ? ABAuthorizationStatus::Authorized : ABAuthorizationStatus::Denied);
  completion(granted, std::nullopt);
}

}  // namespace platform::addressbook
