/*
 * Stores hits as rows in two SQLite files, an old-format one and a current one, and keeps a few
 * properties, such as the client id, in the old one. New hits go to the current file, while
 * fetching, trimming and deleting by id work on the old file until it is drained and then on the
 * current one. Changes to hits gather in an open transaction per file that save commits, so a
 * caller that adds or deletes hits must save afterwards. Work on the files runs under one mutex,
 * mostly through perform, which turns errors and exceptions into a false result.
 */
#include "tracker/TRKDataStore.h"

#include <map>

#include "platform/foundation/Log.h"
#include "tracker/TRKFields.h"
#include "tracker/TRKHitUtil.h"
#include "tracker/TRKLogger.h"

namespace tracker {
namespace fs = std::filesystem;

namespace {

// Runs at every open, so each statement must be harmless when the table or index already exists.
// The index serves the oldest-first order used by fetching and trimming.
constexpr const char* kCurrentSchema =
    "CREATE TABLE IF NOT EXISTS TRKHit (id INTEGER PRIMARY KEY, timestamp REAL, parameters BLOB);"
    "CREATE INDEX IF NOT EXISTS TRKHit_timestamp ON TRKHit (timestamp);";
// Besides old hits this file holds the properties, so it stays in use after its last hit is gone.
constexpr const char* kOldSchema =
    "CREATE TABLE IF NOT EXISTS TRKProperty (id INTEGER PRIMARY KEY, name TEXT NOT NULL, string TEXT, "
    "number INTEGER, gaiVersion TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS TRKProperty_name ON TRKProperty (name);"
    "CREATE TABLE IF NOT EXISTS TRKHit (id INTEGER PRIMARY KEY, timestamp REAL NOT NULL, "
    "parametersData BLOB NOT NULL, dispatchUrl TEXT NOT NULL, gaiVersion TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS TRKHit_timestamp ON TRKHit (timestamp);";

// Row ids are counted separately in each file, so both can hold a row 5. The prefix keeps "v3:5"
// and "v2:5" apart once they have left the store.
constexpr const char* kCurrentPrefix = "v3:";
constexpr const char* kOldPrefix = "v2:";

// Writes seven bits per byte, lowest first, with the top bit set while more bytes follow. 300
// becomes 0xAC 0x02: the low seven bits 0x2C plus 0x80, then 300 >> 7 = 2.
void putLength(std::string& out, std::size_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

// Reverses putLength and consumes the bytes it reads. Fails when the input ends inside a number or
// when ten bytes have passed without a final one.
bool getLength(std::string_view& in, std::size_t& n) {
  n = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    n |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

bool getText(std::string_view& in, std::string& out) {
  std::size_t n = 0;
  // The length comes from stored data, so it is compared with what is left before any text is
  // taken.
  if (!getLength(in, n) || n > in.size()) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// SQLite reports the most recent failure on the connection, so call this before running anything
// else on db, such as a rollback or a recount.
platform::Error sqliteError(sqlite3* db, const std::string& what) {
  int code = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
  return platform::Error{TRKDataStore::kErrorDomain, code,
                         what + ": " + (db ? sqlite3_errmsg(db) : "no database"), {}};
}

}  // namespace

// One SQLite file: its connection, its cached statements, whether changes
// wait in an open transaction, and how many hits it holds (changes included).
struct TRKDataStore::Connection {
  fs::path path;
  sqlite3* db = nullptr;
  bool inTransaction = false;
  // Kept in step by hand on each insert and delete so that counting needs no query; recount sets
  // it right after a failure.
  std::int64_t hits = 0;
  // std::less<> lets find take a string_view without building a string for each lookup.
  std::map<std::string, sqlite3_stmt*, std::less<>> statements;

  // Statements are finalized before the connection closes. Changes not yet committed are rolled
  // back, so whatever was not saved is lost here.
  ~Connection() {
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    if (inTransaction) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (db) sqlite3_close_v2(db);
  }

  // Prepared once, reset before it is handed out again.
  sqlite3_stmt* statement(std::string_view sql) {
    // The same SQL text yields the same statement object, so a caller must be done with it before
    // asking again. Clearing the bindings drops old values and pointers to buffers that may be
    // gone.
    if (auto it = statements.find(sql); it != statements.end()) {
      sqlite3_reset(it->second);
      sqlite3_clear_bindings(it->second);
      return it->second;
    }
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &prepared, nullptr) != SQLITE_OK) {
      sqlite3_finalize(prepared);
      return nullptr;
    }
    statements.emplace(std::string(sql), prepared);
    return prepared;
  }

  bool begin(platform::Error& error) {
    // Joins a transaction that is already open, so many adds and deletes share one commit.
    if (inTransaction) return true;
    sqlite3_stmt* statement = this->statement("BEGIN");
    const int step = statement ? sqlite3_step(statement) : SQLITE_ERROR;
    if (statement) sqlite3_reset(statement);
    if (step != SQLITE_DONE) {
      error = sqliteError(db, "begin");
      return false;
    }
    inTransaction = true;
    return true;
  }

  // A failed commit rolls back, so later changes never join a transaction
  // that can no longer be saved.
  bool commit(platform::Error& error) {
    if (!inTransaction) return true;
    // Cleared up front because the transaction is over either way: committed, or rolled back
    // below.
    inTransaction = false;
    sqlite3_stmt* statement = this->statement("COMMIT");
    const int step = statement ? sqlite3_step(statement) : SQLITE_ERROR;
    if (statement) sqlite3_reset(statement);
    if (step == SQLITE_DONE) return true;
    // Read before the rollback, which would replace the connection's error.
    error = sqliteError(db, "commit");
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // The count included changes that the rollback has just undone.
    recount();
    return false;
  }

  void recount() {
    hits = 0;
    if (sqlite3_stmt* count = statement("SELECT count(*) FROM TRKHit")) {
      if (sqlite3_step(count) == SQLITE_ROW) hits = sqlite3_column_int64(count, 0);
      sqlite3_reset(count);
    }
  }

  // Opens the file and makes its tables. A file that is not a database, is
  // damaged or fails its check is deleted and made anew once (logged); a
  // transient failure (busy, no memory) keeps the file and fails.
  static std::unique_ptr<Connection> open(const fs::path& path, const char* schema) {
    // The second round is reached only after a damaged file was removed; a failure there ends the
    // attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto connection = std::make_unique<Connection>();
      connection->path = path;
      int status = sqlite3_open_v2(path.c_str(), &connection->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
      std::string check;
      if (status == SQLITE_OK) {
        // Waits up to two seconds for another connection's lock before reporting busy.
        sqlite3_busy_timeout(connection->db, 2000);
        status = sqlite3_exec(connection->db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                              nullptr);
      }
      if (status == SQLITE_OK) {
        sqlite3_stmt* quick = nullptr;
        // The check answers a single row "ok" for a sound file and a description of the problem
        // otherwise, so the first row is enough.
        status = sqlite3_prepare_v2(connection->db, "PRAGMA quick_check", -1, &quick, nullptr);
        if (status == SQLITE_OK) {
          int step = sqlite3_step(quick);
          if (step == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(quick, 0);
            check = text ? reinterpret_cast<const char*>(text) : "";
          } else if (step != SQLITE_DONE) {
            status = step;
          }
        }
        // Also ends the read before the schema statements run on the same connection.
        sqlite3_finalize(quick);
        if (status == SQLITE_OK && check != "ok") status = SQLITE_CORRUPT;
      }
      if (status == SQLITE_OK) status = sqlite3_exec(connection->db, schema, nullptr, nullptr, nullptr);
      if (status == SQLITE_OK) {
        connection->recount();
        return connection;
      }
      // Copied now, because the text belongs to the connection that is closed a few lines below.
      const std::string message = connection->db ? sqlite3_errmsg(connection->db) : sqlite3_errstr(status);
      // The low byte is the primary code: an extended code such as 779 gives 779 & 0xff = 11,
      // SQLITE_CORRUPT. The status is tested as well, because a failed check sets it here without
      // leaving an error on the connection.
      const int primary = connection->db ? (sqlite3_extended_errcode(connection->db) & 0xff) : (status & 0xff);
      const bool damaged = primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || (status & 0xff) == SQLITE_CORRUPT ||
                           (status & 0xff) == SQLITE_NOTADB;
      // Closes the file before it is deleted.
      connection.reset();
      if (attempt == 0 && damaged) {
        std::error_code ec;
        fs::remove(path, ec);
        // The write-ahead log and its shared-memory file have to go too, or leftovers of the
        // damaged database would sit beside the new one.
        fs::remove(path.string() + "-wal", ec);
        fs::remove(path.string() + "-shm", ec);
        TRK_WARNING("Corrupted database with URL file://%s: %s", path.c_str(), message.c_str());
        continue;
      }
      TRK_ERROR("Error creating database with URL file://%s: %s", path.c_str(), message.c_str());
      return nullptr;
    }
    return nullptr;
  }
};

// Writes the tag "TRK1", then for each entry the key length, the key, a kind byte and, for text,
// the value's length and bytes. {"t": "event"} takes 13 bytes: TRK1, 1, t, s, 5, event.
std::string TRKDataStore::archiveParameters(const platform::Dictionary& parameters) {
  std::string out = "TRK1";
  for (const auto& [key, value] : parameters) {
    putLength(out, key.size());
    out.append(key);
    if (const std::string* text = value.asString()) {
      out.push_back('s');
      putLength(out, text->size());
      out.append(*text);
    } else if (value.isNumber()) {
      // Numbers are written as text and come back as strings, which highestHitNumber relies on
      // when it reads hit numbers.
      std::string text = value.stringValue();
      out.push_back('s');
      putLength(out, text.size());
      out.append(text);
    } else {
      // A value that is neither text nor number loses its content and comes back as a null value.
      out.push_back('n');
    }
  }
  return out;
}

// All or nothing: a wrong tag, an unknown kind or a length past the end answers none, not the
// entries read so far. The tag alone is a valid, empty dictionary.
std::optional<platform::Dictionary> TRKDataStore::unarchiveParameters(std::string_view archive) {
  if (archive.substr(0, 4) != "TRK1") return std::nullopt;
  archive.remove_prefix(4);
  platform::Dictionary parameters;
  while (!archive.empty()) {
    std::string key;
    // A key must be followed by a kind byte; without the empty test, front() would read past the
    // end.
    if (!getText(archive, key) || archive.empty()) return std::nullopt;
    char kind = archive.front();
    archive.remove_prefix(1);
    if (kind == 'n') {
      parameters[key] = platform::Value();
    } else if (kind == 's') {
      std::string value;
      if (!getText(archive, value)) return std::nullopt;
      parameters[key] = platform::Value(std::move(value));
    } else {
      return std::nullopt;
    }
  }
  return parameters;
}

TRKDataStore::TRKDataStore(std::shared_ptr<platform::dispatch::Clock> clock, platform::NotificationCenter& center)
    : clock_(std::move(clock)) {
  // The handlers hold a bare this, which is why the destructor removes both observers.
  auto saveOnExit = [this](const platform::Notification&) { save(); };
  resignObserver_ = center.addObserver("UIApplicationWillResignActiveNotification", nullptr, saveOnExit);
  terminateObserver_ = center.addObserver("UIApplicationWillTerminateNotification", nullptr, saveOnExit);
}

TRKDataStore::~TRKDataStore() {
  resignObserver_.remove();
  terminateObserver_.remove();
}

std::shared_ptr<TRKDataStore> TRKDataStore::dataStore(const fs::path& directory,
                                                      std::shared_ptr<platform::dispatch::Clock> clock,
                                                      platform::NotificationCenter& center) {
  auto store = std::make_shared<TRKDataStore>(std::move(clock), center);
  if (!store->setUp(directory)) {
    TRK_ERROR("Can not setup Core Data stack");
    return nullptr;
  }
  return store;
}

bool TRKDataStore::setUp(const fs::path& directory) {
  // save and setClientId lock the same mutex again further down on this thread, so it has to be a
  // recursive one.
  std::lock_guard lock(mutex_);
  std::error_code ec;
  fs::create_directories(directory, ec);
  oldStore_ = Connection::open(directory / kOldStoreFileName, kOldSchema);
  store_ = Connection::open(directory / kStoreFileName, kCurrentSchema);
  // Both files are required, even when the old one holds no hits, since properties are read from
  // it and several methods use both pointers unchecked.
  if (!oldStore_ || !store_) return false;

  if (oldStore_->hits > 0) {
    // Old hits are sent first; save clears this flag once none are left, and nothing sets it
    // again.
    servingOld_ = true;
    platform::Error error;
    const double cutoff = clock_->now() - kMaxHitAge;
    if (sqlite3_stmt* stale = oldStore_->statement("DELETE FROM TRKHit WHERE timestamp <= ?")) {
      if (oldStore_->begin(error)) {
        sqlite3_bind_double(stale, 1, cutoff);
        sqlite3_step(stale);
        sqlite3_reset(stale);
        // Counts afresh instead of trusting the delete, so the number is right even if the step
        // failed.
        oldStore_->recount();
        // Commits the cleanup and, if every old hit was stale, switches to the current store
        // straight away.
        save(nullptr);
      }
    }
  }

  // Properties live in the earlier store.
  auto readProperty = [this](const char* name, std::optional<std::string>& text, std::optional<std::int64_t>& number) {
    sqlite3_stmt* select = oldStore_->statement("SELECT string, number FROM TRKProperty WHERE name = ? LIMIT 1");
    if (!select) return;
    sqlite3_bind_text(select, 1, name, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(select) == SQLITE_ROW) {
      if (sqlite3_column_type(select, 0) != SQLITE_NULL)
        text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      if (sqlite3_column_type(select, 1) != SQLITE_NULL) number = sqlite3_column_int64(select, 1);
    }
    sqlite3_reset(select);
  };
  std::optional<std::string> text;
  std::optional<std::int64_t> number;
  readProperty("ClientId", text, number);
  // A missing or empty id, as after a damaged old file was made anew, is replaced by a fresh one
  // that is written at once so the next start finds it.
  if (text && !text->empty()) {
    clientId_ = *text;
  } else {
    setClientId(TRKHitUtil::generateClientId());
  }
  text.reset();
  number.reset();
  readProperty("idfa", text, number);
  // An empty string stands for no value, as setHashedIdfa writes it.
  if (text && !text->empty()) hashedIdfa_ = text;
  text.reset();
  number.reset();
  readProperty("numChanges", text, number);
  idfaChangeCount_ = number.value_or(0);
  // Without this, a missing changeTS row would take over the value just read for numChanges.
  number.reset();
  readProperty("changeTS", text, number);
  lastChangeTimeStamp_ = static_cast<double>(number.value_or(0));
  return true;
}

// Runs the body under the lock and reports failure in one of two ways: into the caller's error if
// given, otherwise to the log. On success the caller's error is left as it was. Standard
// exceptions from the body, such as a failed number parse, become an error with code -1 instead of
// leaving the store.
bool TRKDataStore::perform(platform::Error* error, const std::function<bool(platform::Error&)>& body) {
  std::lock_guard lock(mutex_);
  platform::Error failure;
  bool ok = false;
  try {
    ok = body(failure);
  } catch (const std::exception& e) {
    ok = false;
    failure = platform::Error{kErrorDomain, -1, "exception", e.what()};
  }
  if (!ok) {
    if (error) {
      *error = failure;
    } else {
      TRK_ERROR("Datastore error: %s %lld: %s %s", failure.domain.c_str(), static_cast<long long>(failure.code),
                failure.description.c_str(), failure.context.c_str());
    }
  }
  return ok;
}

// The answer can change with a save, so use it only while holding the mutex.
TRKDataStore::Connection& TRKDataStore::current() { return servingOld_ ? *oldStore_ : *store_; }

// Goes to the current store even while old hits are still being served. The row sits in the open
// transaction until save, but fetches and counts on this connection already see it.
void TRKDataStore::addHit(TRKHitRecord record) {
  perform(nullptr, [&](platform::Error& error) {
    // Zero means the caller gave no time.
    if (record.timestamp.secondsSince1970 == 0) record.timestamp = platform::Date{clock_->now()};
    if (!store_->begin(error)) return false;
    sqlite3_stmt* insert = store_->statement("INSERT INTO TRKHit (timestamp, parameters) VALUES (?, ?)");
    if (!insert) {
      error = sqliteError(store_->db, "insert");
      return false;
    }
    const std::string archive = archiveParameters(record.parameters);
    sqlite3_bind_double(insert, 1, record.timestamp.secondsSince1970);
    // SQLITE_STATIC means SQLite keeps the pointer without copying, so archive must live until the
    // step is done. The stale pointer is cleared when the statement is next handed out.
    sqlite3_bind_blob(insert, 2, archive.data(), static_cast<int>(archive.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    if (!done) {
      error = sqliteError(store_->db, "insert");
      return false;
    }
    store_->hits += 1;
    return true;
  });
}

// Measures the hits of both stores against the limit but deletes from the one being served. With a
// limit of 2000, 300 old and 1750 current hits make 2050, so the 50 oldest old hits go. A limit of
// 0 means no limit.
bool TRKDataStore::deleteExcessHits(platform::Error& error) {
  const std::int64_t count = store_->hits + (servingOld_ ? oldStore_->hits : 0);
  if (maxHitCount_ == 0 || count <= static_cast<std::int64_t>(maxHitCount_)) return true;
  TRK_VERBOSE("Deleting excess hits.");
  // The oldest hits of the store being served, as a fetch would list them.
  Connection& from = current();
  if (!from.begin(error)) return false;
  sqlite3_stmt* trim = from.statement(
      "DELETE FROM TRKHit WHERE id IN (SELECT id FROM TRKHit ORDER BY timestamp ASC, id ASC LIMIT ?)");
  if (!trim) {
    error = sqliteError(from.db, "trim");
    return false;
  }
  sqlite3_bind_int64(trim, 1, count - static_cast<std::int64_t>(maxHitCount_));
  const int step = sqlite3_step(trim);
  sqlite3_reset(trim);
  if (step != SQLITE_DONE) {
    error = sqliteError(from.db, "trim");
    // The delete may have failed partway, so the stored number can no longer be derived.
    from.recount();
    return false;
  }
  from.hits -= sqlite3_changes(from.db);
  return true;
}

bool TRKDataStore::save(platform::Error* error) {
  return perform(error, [&](platform::Error& failure) {
    if (!store_->inTransaction && !oldStore_->inTransaction) return true;
    // Trimming comes before the commits so that its deletes are saved together with the hits that
    // caused them.
    bool ok = deleteExcessHits(failure);
    // commit stands left of && so that it runs even when an earlier step failed; the other order
    // would leave a transaction open.
    ok = store_->commit(failure) && ok;
    ok = oldStore_->commit(failure) && ok;
    // Checked after the commits because a failed one rolls back and recounts, and the old hits are
    // then still there to serve.
    if (servingOld_ && oldStore_->hits == 0) servingOld_ = false;
    return ok;
  });
}

// Lists the oldest hits first, with ties going to the lower row id, from the store being served
// only. An SQLite error empties the list, so a caller does not act on part of it.
std::vector<TRKHitRecord> TRKDataStore::fetchHitsWithLimit(std::size_t limit, platform::Error* error) {
  std::vector<TRKHitRecord> hits;
  perform(error, [&](platform::Error& failure) {
    Connection& from = current();
    const bool old = servingOld_;
    sqlite3_stmt* select =
        old ? from.statement("SELECT id, timestamp, parametersData, dispatchUrl, gaiVersion FROM TRKHit "
                             "ORDER BY timestamp ASC, id ASC LIMIT ?")
            : from.statement("SELECT id, timestamp, parameters FROM TRKHit ORDER BY timestamp ASC, id ASC LIMIT ?");
    if (!select) {
      failure = sqliteError(from.db, "fetch");
      return false;
    }
    // SQLite reads a negative limit as no limit, so 0 fetches everything.
    sqlite3_bind_int64(select, 1, limit == 0 ? -1 : static_cast<sqlite3_int64>(limit));
    int step;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) {
      TRKHitRecord hit;
      hit.objectID = (old ? kOldPrefix : kCurrentPrefix) + std::to_string(sqlite3_column_int64(select, 0));
      hit.timestamp = platform::Date{sqlite3_column_double(select, 1)};
      std::string_view blob(static_cast<const char*>(sqlite3_column_blob(select, 2)),
                            static_cast<std::size_t>(sqlite3_column_bytes(select, 2)));
      auto parameters = unarchiveParameters(blob);
      if (!parameters) {
        // An unreadable row still comes back, marked, so that it can be
        // dropped instead of blocking the queue forever.
        hit.unreadable = true;
      } else if (old) {
        platform::Dictionary converted;
        // Old rows have field names without the leading "&" that the rest of the tracker uses, so
        // "t" becomes "&t".
        for (auto& [key, value] : *parameters) converted["&" + key] = std::move(value);
        const unsigned char* url = sqlite3_column_text(select, 3);
        // Five characters are enough to tell the schemes apart: an "https:" address has an "s"
        // where the colon is expected.
        if (url && std::string_view(reinterpret_cast<const char*>(url)).substr(0, 5) == "http:") {
          converted[kTRKUseSecure] = platform::Value("0");
        }
        const unsigned char* version = sqlite3_column_text(select, 4);
        // Keeps the version that recorded the hit, not the one now sending it.
        converted[kTRKVersionField] = platform::Value(version ? reinterpret_cast<const char*>(version) : "");
        hit.parameters = std::move(converted);
      } else {
        hit.parameters = std::move(*parameters);
      }
      hits.push_back(std::move(hit));
    }
    sqlite3_reset(select);
    if (step != SQLITE_DONE) {
      failure = sqliteError(from.db, "fetch");
      hits.clear();
      return false;
    }
    return true;
  });
  return hits;
}

// Leaves the deletes in the open transaction until save. If one fails, those before it stay in
// that transaction and the count is read afresh.
bool TRKDataStore::deleteHitsWithIds(const std::vector<std::string>& objectIDs, platform::Error* error) {
  return perform(error, [&](platform::Error& failure) {
    Connection& from = current();
    const std::string prefix = servingOld_ ? kOldPrefix : kCurrentPrefix;
    if (objectIDs.empty()) return true;
    if (!from.begin(failure)) return false;
    sqlite3_stmt* remove = from.statement("DELETE FROM TRKHit WHERE id = ?");
    if (!remove) {
      failure = sqliteError(from.db, "delete");
      return false;
    }
    for (const std::string& id : objectIDs) {
      // Ids fetched before the switch to the current store may arrive after it. "v2:7" is then
      // skipped, where dropping the prefix blindly would delete an unrelated row 7.
      if (id.compare(0, prefix.size(), prefix) != 0) continue;  // not in the store being served
      // "v3:42" binds 42. Text that is no number throws, which perform reports as a failure.
      sqlite3_bind_int64(remove, 1, std::stoll(id.substr(prefix.size())));
      const int step = sqlite3_step(remove);
      sqlite3_reset(remove);
      if (step != SQLITE_DONE) {
        failure = sqliteError(from.db, "delete");
        from.recount();
        return false;
      }
      // Adds nothing for an id that is already gone, so duplicates in the list do not skew the
      // count.
      from.hits -= sqlite3_changes(from.db);
    }
    return true;
  });
}

// Clears both files whichever is being served, so no old hits turn up later. Like other deletes it
// needs a save to last, and that save also ends serving the old store.
bool TRKDataStore::deleteAllHits(platform::Error* error) {
  return perform(error, [&](platform::Error& failure) {
    for (Connection* connection : {oldStore_.get(), store_.get()}) {
      if (!connection->begin(failure)) return false;
      if (sqlite3_exec(connection->db, "DELETE FROM TRKHit", nullptr, nullptr, nullptr) != SQLITE_OK) {
        failure = sqliteError(connection->db, "delete all");
        return false;
      }
      connection->hits = 0;
    }
    return true;
  });
}

std::int64_t TRKDataStore::hitCount(platform::Error* error) {
  std::int64_t count = -1;
  perform(error, [&](platform::Error&) {
    count = store_->hits + (servingOld_ ? oldStore_->hits : 0);
    return true;
  });
  return count;
}

// Parameters are stored as one blob that SQL cannot search, so every row is read and unpacked, at
// a cost that grows with the number of stored hits. Answers none when no row matches.
std::optional<std::int64_t> TRKDataStore::highestHitNumber(const std::string& trackingId, const std::string& clientId) {
  std::optional<std::int64_t> highest;
  perform(nullptr, [&](platform::Error& failure) {
    // New hits, the only ones numbered by this version, go to the current store.
    sqlite3_stmt* select = store_->statement("SELECT parameters FROM TRKHit");
    if (!select) {
      failure = sqliteError(store_->db, "hit numbers");
      return false;
    }
    auto matches = [](const platform::Dictionary& parameters, const char* name, const std::string& expected) {
      auto it = parameters.find(name);
      const std::string* value = it == parameters.end() ? nullptr : it->second.asString();
      return value && *value == expected;
    };
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::string_view blob(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
      auto parameters = unarchiveParameters(blob);
      if (!parameters || !matches(*parameters, kTRKTrackingId, trackingId) ||
          !matches(*parameters, kTRKClientId, clientId))
        continue;
      auto number = parameters->find(kTRKHitNumber);
      const std::string* text = number == parameters->end() ? nullptr : number->second.asString();
      // Up to 18 digits fit in 64 bits, so the conversion below cannot overflow.
      if (!text || text->empty() || text->size() > 18) continue;
      // Rejects signs, spaces and trailing letters, such as "-5" or "12a", which std::stoll would
      // accept.
      if (text->find_first_not_of("0123456789") != std::string::npos) continue;
      const std::int64_t value = std::stoll(*text);
      if (value > kTRKMaxValidHitNumber) continue;  // never handed out: not a number of ours
      if (!highest || value > *highest) highest = value;
    }
    sqlite3_reset(select);
    return true;
  });
  return highest;
}

bool TRKDataStore::isServingOldStore() {
  std::lock_guard lock(mutex_);
  return servingOld_;
}

// Updates the property's row or inserts it if there is none, writing just one column: the string
// if text is given, otherwise the number, which becomes null if that is missing too. Unlike hit
// changes, it commits before returning.
bool TRKDataStore::writeProperty(const std::string& name, const std::optional<std::string>& text,
                                 const std::optional<std::int64_t>& number) {
  return perform(nullptr, [&](platform::Error& failure) {
    sqlite3_stmt* find = oldStore_->statement("SELECT id FROM TRKProperty WHERE name = ? LIMIT 1");
    if (!find) {
      failure = sqliteError(oldStore_->db, "property");
      return false;
    }
    sqlite3_bind_text(find, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::int64_t> row;
    if (sqlite3_step(find) == SQLITE_ROW) row = sqlite3_column_int64(find, 0);
    // Ends the read before the same table is written.
    sqlite3_reset(find);
    sqlite3_stmt* write =
        row ? oldStore_->statement(text ? "UPDATE TRKProperty SET string = ? WHERE id = ?"
                                        : "UPDATE TRKProperty SET number = ? WHERE id = ?")
            : oldStore_->statement(text ? "INSERT INTO TRKProperty (string, name, gaiVersion) VALUES (?, ?, ?)"
                                        : "INSERT INTO TRKProperty (number, name, gaiVersion) VALUES (?, ?, ?)");
    if (!write) {
      failure = sqliteError(oldStore_->db, "property");
      return false;
    }
    if (text) {
      sqlite3_bind_text(write, 1, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else if (number) {
      sqlite3_bind_int64(write, 1, *number);
    } else {
      sqlite3_bind_null(write, 1);
    }
    // The second placeholder is the row id in the updates but the name in the inserts, which also
    // need a version because that column may not be null.
    if (row) {
      sqlite3_bind_int64(write, 2, *row);
    } else {
      sqlite3_bind_text(write, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(write, 3, kTRKVersion, -1, SQLITE_STATIC);
    }
    if (!oldStore_->begin(failure)) return false;
    const bool done = sqlite3_step(write) == SQLITE_DONE;
    sqlite3_reset(write);
    if (!done) {
      failure = sqliteError(oldStore_->db, "property");
      return false;
    }
    // Takes along any old-store hit deletes still waiting in the same transaction.
    return oldStore_->commit(failure);
  });
}

std::string TRKDataStore::clientId() {
  std::lock_guard lock(mutex_);
  return clientId_;
}
void TRKDataStore::setClientId(const std::string& clientId) {
  // Held across both steps so that memory and file change in the same order when two threads set
  // the id. If the write fails, the error is logged and the new value stays in memory.
  std::lock_guard lock(mutex_);
  clientId_ = clientId;
  writeProperty("ClientId", clientId, std::nullopt);
}
std::optional<std::string> TRKDataStore::hashedIdfa() {
  std::lock_guard lock(mutex_);
  return hashedIdfa_;
}
void TRKDataStore::setHashedIdfa(const std::optional<std::string>& hashedIdfa) {
  std::lock_guard lock(mutex_);
  hashedIdfa_ = hashedIdfa;
  if (hashedIdfa) {
    writeProperty("idfa", *hashedIdfa, std::nullopt);
  } else {
    // None is stored as empty text, because passing no text to writeProperty would write the
    // number column and leave the old string in place.
    writeProperty("idfa", std::string(), std::nullopt);
  }
}
std::int64_t TRKDataStore::idfaChangeCount() {
  std::lock_guard lock(mutex_);
  return idfaChangeCount_;
}
void TRKDataStore::setIdfaChangeCount(std::int64_t count) {
  std::lock_guard lock(mutex_);
  idfaChangeCount_ = count;
  writeProperty("numChanges", std::nullopt, count);
}
double TRKDataStore::lastChangeTimeStamp() {
  std::lock_guard lock(mutex_);
  return lastChangeTimeStamp_;
}
void TRKDataStore::setLastChangeTimeStamp(double secondsSince1970) {
  std::lock_guard lock(mutex_);
  lastChangeTimeStamp_ = secondsSince1970;
  // The file keeps whole seconds: 1700000000.75 stays exact in memory but reads back as 1700000000
  // after a restart.
  writeProperty("changeTS", std::nullopt, static_cast<std::int64_t>(secondsSince1970));
}
std::uint64_t TRKDataStore::maxHitCount() const { return maxHitCount_; }
// Deletes nothing itself; the limit takes effect at the next save that has changes to commit.
void TRKDataStore::setMaxHitCount(std::uint64_t maxHitCount) {
  std::lock_guard lock(mutex_);
  maxHitCount_ = maxHitCount;
}

}  // namespace tracker
