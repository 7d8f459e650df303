/*
 * Keeps queued hits and pending events in a SQLite database until they are sent, cleared or
 * expired. Public calls post their work to the store's queue, which has to be serial because the
 * connection, the statement cache and the staged list have no lock. New hits are staged in memory
 * and written as a group when it is full, when a timer fires, or before other queued reads and
 * changes, which thus see the hits queued before them. create() posts the opening first, so later
 * calls run after it. Queued work holds weak pointers and does not keep the store alive.
 */
#include "zizerovuvu/TAGHitStore.h"

#include <sqlite3.h>

#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"
#include "platform/uikit/Application.h"
#include "zizerovuvu/TAGLogger.h"

namespace zizerovuvu {
namespace {

// The script runs on each open, hence IF NOT EXISTS. Rows are read by column position, so a column
// added or moved here has to be matched in hitFromRow or the pending-event reader. The delete
// trigger keeps the unique ids of deleted hits in UNIQUE_IDS, where kInsertHit looks them up. The
// insert trigger makes PENDING_EVENTS a ring of 1200 rows: inserting ID 1201 deletes ID 1, since
// both leave 1 when divided by 1200.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS HITS ("
    " ID INTEGER PRIMARY KEY ASC,"
    " METHOD TEXT NOT NULL,"
    " HEADERS BLOB NULL,"
    " URL TEXT NOT NULL,"
    " BODY TEXT NULL,"
    " HIT_TIME REAL NOT NULL,"
    " FIRST_DISPATCH_TIME REAL NULL,"
    " LAST_DISPATCH_TIME REAL NULL,"
    " RETRY_COUNT INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE_ID TEXT UNIQUE NULL);"
    "CREATE INDEX IF NOT EXISTS HITS_BY_HIT_TIME ON HITS (HIT_TIME ASC);"
    "CREATE INDEX IF NOT EXISTS HITS_BY_LAST_DISPATCH_TIME ON HITS (LAST_DISPATCH_TIME);"
    "CREATE TABLE IF NOT EXISTS UNIQUE_IDS (UNIQUE_ID TEXT PRIMARY KEY);"
    "CREATE TRIGGER IF NOT EXISTS SAVE_UNIQUE_ON_DELETE DELETE ON HITS FOR EACH ROW WHEN OLD.UNIQUE_ID NOTNULL"
    " BEGIN INSERT OR IGNORE INTO UNIQUE_IDS (UNIQUE_ID) VALUES (OLD.UNIQUE_ID); END;"
    "CREATE TABLE IF NOT EXISTS DB_VERSION_INFO (VERSION INTEGER NOT NULL, SUBVERSION INTEGER NOT NULL);"
    "INSERT OR REPLACE INTO DB_VERSION_INFO (VERSION, SUBVERSION) VALUES (5, 0);"
    "CREATE TABLE IF NOT EXISTS PENDING_EVENTS ("
    " ID INTEGER PRIMARY KEY ASC,"
    " NAME TEXT NOT NULL,"
    " ORIGIN TEXT NULL,"
    " PARAMETERS BLOB,"
    " TIMESTAMP REAL NOT NULL,"
    " ALLOW_PASSTHROUGH INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS PENDING_EVENTS_BY_TIMESTAMP ON PENDING_EVENTS (TIMESTAMP ASC);"
    "CREATE TRIGGER IF NOT EXISTS LIMIT_PENDING_EVENTS AFTER INSERT ON PENDING_EVENTS"
    " BEGIN DELETE FROM PENDING_EVENTS WHERE ID % 1200 = NEW.ID % 1200 AND ID != NEW.ID; END;";

// A repeated unique id is refused in two ways: OR IGNORE skips one still waiting in HITS, where
// the column is UNIQUE, and the lookup skips one whose hit was already deleted. Hits without an id
// pass both, as SQLite treats NULLs in a UNIQUE column as distinct.
constexpr const char* kInsertHit =
    "INSERT OR IGNORE INTO HITS (METHOD, HEADERS, URL, BODY, HIT_TIME, UNIQUE_ID)  SELECT ?1, ?2, ?3, ?4, ?5, ?6  "
    "WHERE ?6 IS NULL    OR  NOT EXISTS (SELECT 1 FROM UNIQUE_IDS WHERE UNIQUE_ID = ?6);";
// A hit not yet tried has no LAST_DISPATCH_TIME and qualifies at once. With a retry interval of
// 120 s, a hit tried at 1000 is left out at 1119 and returned again at 1120.
constexpr const char* kSelectNotRecentlyAttempted =
    "SELECT * FROM HITS  WHERE LAST_DISPATCH_TIME IS NULL  OR LAST_DISPATCH_TIME <= ?1  ORDER BY HIT_TIME ASC  "
    "LIMIT ?2;";
constexpr const char* kSelectHits = "SELECT * FROM HITS ORDER BY HIT_TIME ASC LIMIT ?1;";
constexpr const char* kDeleteHit = "DELETE FROM HITS WHERE ID = ?1;";
// COALESCE keeps the time of the first failure: failures at 100 and 250 leave 100 as the first
// time, 250 as the last, and a count raised by 2.
constexpr const char* kUpdateFailedHit =
    "UPDATE HITS SET  FIRST_DISPATCH_TIME =  COALESCE(FIRST_DISPATCH_TIME, ?1),  LAST_DISPATCH_TIME = ?1,  "
    "RETRY_COUNT = RETRY_COUNT + 1  WHERE ID = ?2;";
// Has to run before kDeleteExpiredHits with the same bounds. Once the id is NULL the delete
// trigger does not record it, so a hit that expired unsent can be queued again under the same id.
constexpr const char* kForgetExpiredUniqueIds =
    "UPDATE HITS SET UNIQUE_ID = NULL WHERE RETRY_COUNT >= ?1 OR HIT_TIME < ?2;";
constexpr const char* kDeleteExpiredHits = "DELETE FROM HITS WHERE RETRY_COUNT >= ?1 OR HIT_TIME < ?2;";
constexpr const char* kInsertPendingEvent =
    "INSERT INTO PENDING_EVENTS  (NAME, ORIGIN, PARAMETERS, TIMESTAMP, ALLOW_PASSTHROUGH) VALUES   ( ?1, ?2, ?3, ?4, "
    "?5);";
constexpr const char* kSelectPendingEvents =
    "SELECT * FROM PENDING_EVENTS  WHERE TIMESTAMP >= ?1  ORDER BY TIMESTAMP ASC LIMIT ?2;";
constexpr const char* kDeletePendingEvents = "DELETE FROM PENDING_EVENTS;";

// A NULL column comes back as an empty string, so callers that must tell the two apart check the
// column type first.
std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

// Text that is not a JSON object gives the same nullopt as NULL, so a damaged column costs the
// headers or parameters but not the row.
std::optional<platform::Dictionary> columnDictionary(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  auto parsed = platform::json::parse(columnText(statement, column));
  if (!parsed || !parsed->isDictionary()) return std::nullopt;
  return *parsed->asDictionary();
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before the statement is
// stepped. An empty string is stored as empty text, not as NULL.
void bindText(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  if (text) {
    sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

std::optional<TAGHit> hitFromRow(sqlite3_stmt* statement) {
  // Ten is the number of columns in HITS; on a mismatch the row is dropped rather than read from
  // the wrong positions.
  if (sqlite3_column_count(statement) != 10) {
    TAGLogger::error("Invalid column count attempting to retrieve stored tag.");
    return std::nullopt;
  }
  TAGHit hit;
  hit.ID = sqlite3_column_int(statement, 0);
  hit.method = columnText(statement, 1);
  if (auto headers = columnDictionary(statement, 2)) {
    std::map<std::string, std::string> map;
    for (const auto& [key, value] : *headers) {
      if (value.isString()) map[key] = *value.asString();
    }
    hit.headers = std::move(map);
  }
  hit.URL = columnText(statement, 3);
  if (sqlite3_column_type(statement, 4) != SQLITE_NULL) hit.body = columnText(statement, 4);
  hit.hitTime = sqlite3_column_double(statement, 5);
  if (sqlite3_column_type(statement, 6) != SQLITE_NULL) hit.firstDispatchTime = sqlite3_column_double(statement, 6);
  if (sqlite3_column_type(statement, 7) != SQLITE_NULL) hit.lastDispatchTime = sqlite3_column_double(statement, 7);
  hit.retryCount = sqlite3_column_int(statement, 8);
  if (sqlite3_column_type(statement, 9) != SQLITE_NULL) hit.uniqueId = columnText(statement, 9);
  return hit;
}

bool isSendableURL(const std::string& text) {
  auto url = platform::URL::parse(text);
  return url && (url->scheme() == "http" || url->scheme() == "https") && !url->host().empty();
}

}  // namespace

// An empty path stands for a missing Library folder. loadDatabase refuses it, because SQLite would
// open an empty name as a temporary database that vanishes on close.
std::filesystem::path TAGHitStore::databaseFilePath(const std::filesystem::path& libraryDirectory) {
  if (libraryDirectory.empty()) return {};
  return libraryDirectory / "TAGMv5.sql";
}

TAGHitStore::TAGHitStore(std::shared_ptr<platform::dispatch::Executor> queue, std::filesystem::path path,
                         std::shared_ptr<platform::dispatch::Clock> clock)
    : queue_(std::move(queue)), path_(std::move(path)), clock_(std::move(clock)) {}

std::shared_ptr<TAGHitStore> TAGHitStore::create(std::shared_ptr<platform::dispatch::Executor> queue,
                                                 std::filesystem::path libraryDirectory,
                                                 std::shared_ptr<platform::dispatch::Clock> clock,
                                                 platform::NotificationCenter* center) {
  auto store = std::make_shared<TAGHitStore>(std::move(queue), databaseFilePath(libraryDirectory), std::move(clock));
  // Weak, so that neither the observer nor the posted opening keeps the store alive. Both are set
  // up here and not in the constructor, because a weak pointer needs the shared_ptr to exist.
  std::weak_ptr<TAGHitStore> weak = store;
  if (center) {
    store->terminateObserver_ = center->addObserver(platform::uikit::UIApplicationWillTerminateNotification, nullptr,
                                                    [weak](const platform::Notification&) {
                                                      if (auto self = weak.lock()) self->onExit();
                                                    });
  }
  store->queue_->async([weak] {
    if (auto self = weak.lock()) self->loadDatabase();
  });
  return store;
}

// The commit timer holds only a weak pointer, so hits still staged are written here or not at all.
TAGHitStore::~TAGHitStore() { closeDatabase(); }

void TAGHitStore::loadDatabase() {
  if (db_) return;
  if (path_.empty()) {
    TAGLogger::error("Could not open tag storage database file: %s\nmessage: %s", "(no Library folder)", "");
    return;
  }
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own lock on the connection, so db_ must be used by one thread at a
  // time.
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    TAGLogger::error("Could not open tag storage database file: %s\nmessage: %s", path_.c_str(),
                     db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return;
  }
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  char* message = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    TAGLogger::error("Failed to setup tag storage database: %s", message ? message : "");
    sqlite3_free(message);
  }
  db_ = db;
}

void TAGHitStore::closeDatabase() {
  // The staged hits need an open database and the cached statements belong to it, so both are
  // dealt with before the close. Later work finds db_ null and is refused by prepare().
  commitStagedHits();
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void TAGHitStore::onExit() {
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->closeDatabase();
  });
}

// Steps the statement once, which completes an insert, update or delete. The reset comes after the
// error text is read and frees the statement for its next use.
bool TAGHitStore::execute(const char* sql, const std::function<void(sqlite3_stmt*)>& bind,
                          const char* failureFormat) {
  sqlite3_stmt* statement = prepare(sql);
  if (!statement) return false;
  if (bind) bind(statement);
  const int result = sqlite3_step(statement);
  const bool ok = result == SQLITE_DONE || result == SQLITE_ROW;
  if (!ok && failureFormat) TAGLogger::error(failureFormat, sqlite3_errmsg(db_));
  sqlite3_reset(statement);
  return ok;
}

// Compiles a statement on first use and caches it. A cached one comes back reset and with its
// bindings cleared, so an unbound parameter reads as NULL and not as the last call's value. The
// cache owns it: callers may reset it but must not finalize it.
sqlite3_stmt* TAGHitStore::prepare(const char* sql) {
  if (!db_) {
    TAGLogger::error("Invalid sql statement: %s\nmessage: %s", sql, "database is closed");
    return nullptr;
  }
  auto cached = statements_.find(sql);
  if (cached != statements_.end()) {
    sqlite3_reset(cached->second);
    sqlite3_clear_bindings(cached->second);
    return cached->second;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
    TAGLogger::error("Invalid sql statement: %s\nmessage: %s", sql, sqlite3_errmsg(db_));
    sqlite3_finalize(statement);
    return nullptr;
  }
  statements_[sql] = statement;
  return statement;
}

void TAGHitStore::addHit(const TAGHit& hit) {
  if (!isSendableURL(hit.URL)) {
    TAGLogger::error("Refusing to queue tag with an invalid URL: %s", hit.URL.c_str());
    return;
  }
  // The JSON is written on the caller's thread, so a failure refuses the hit before anything is
  // queued. An empty map is stored as NULL and read back as no headers.
  std::optional<std::string> headers;
  if (hit.headers && !hit.headers->empty()) {
    platform::Dictionary dictionary;
    for (const auto& [key, value] : *hit.headers) dictionary[key] = platform::Value(value);
    auto text = platform::json::write(platform::Value(std::move(dictionary)));
    if (!text) {
      TAGLogger::error("Failed while saving tag to tag storage: %s", text.error().description.c_str());
      return;
    }
    headers = *text;
  }
  queue_->async([weak = weak_from_this(), hit, headers] {
    // The stored hit time is taken from the clock here, on the queue; hit.hitTime is not used.
    if (auto self = weak.lock()) self->stageHit({hit, headers, self->clock_->now()});
  });
}

void TAGHitStore::stageHit(StagedHit staged) {
  staged_.push_back(std::move(staged));
  if (staged_.size() >= kTAGHitCommitBatchLimit) {
    commitStagedHits();
    return;
  }
  if (commitScheduled_) return;
  // A timer set for an earlier group may commit this one sooner; either way
  // no hit waits longer than the delay.
  commitScheduled_ = true;
  queue_->asyncAfter(kTAGHitCommitDelay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->commitScheduled_ = false;
    self->commitStagedHits();
  });
}

void TAGHitStore::commitStagedHits() {
  if (staged_.empty()) return;
  std::vector<StagedHit> group = std::move(staged_);
  staged_.clear();
  // Without a database each insert fails on its own and logs why.
  const bool inTransaction = db_ && sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Points into group, which must not change while these are in use. Success is logged only at the
  // end, since until COMMIT a rollback can still undo an insert.
  std::vector<const StagedHit*> saved;
  for (const StagedHit& staged : group) {
    const TAGHit& hit = staged.hit;
    const bool ok = execute(
        kInsertHit,
        [&](sqlite3_stmt* statement) {
          bindText(statement, 1, hit.method);
          bindText(statement, 2, staged.headers);
          bindText(statement, 3, hit.URL);
          bindText(statement, 4, hit.body);
          sqlite3_bind_double(statement, 5, staged.hitTime);
          bindText(statement, 6, hit.uniqueId);
        },
        "Failed while saving tag to tag storage: %s");
    if (ok) {
      saved.push_back(&staged);
    } else if (inTransaction && sqlite3_get_autocommit(db_)) {
      // The failure rolled the whole transaction back: the hits inserted
      // before it in this group are gone too.
      for (std::size_t i = 0; i < saved.size(); ++i) {
        TAGLogger::error("Failed while saving tag to tag storage: %s", "the transaction was rolled back");
      }
      saved.clear();
      // Opens a new transaction for the rest of the group. If the third of five inserts rolls
      // everything back, hits 1 and 2 are logged as lost, while 4 and 5 can still be committed
      // together.
      sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr);
    }
  }
  const bool open = inTransaction && !sqlite3_get_autocommit(db_);
  if (open && sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Copied, because ROLLBACK replaces the connection's error text.
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    for (std::size_t i = 0; i < saved.size(); ++i) {
      TAGLogger::error("Failed while saving tag to tag storage: %s", message.c_str());
    }
    return;
  }
  for (const StagedHit* staged : saved) TAGLogger::info("Saved tag for URL %s", staged->hit.URL.c_str());
}

void TAGHitStore::addHitWithURLString(const std::string& url, const std::optional<std::string>& uniqueId) {
  TAGHit hit;
  hit.URL = url;
  hit.uniqueId = uniqueId;
  addHit(hit);
}

// Needs an open database. A hit goes when its failed attempts reach the limit or when it is older
// than the maximum age. Both statements take effect or neither does, so a failed delete also
// brings the unique ids back.
void TAGHitStore::dropExpiredHits() {
  const double oldest = clock_->now() - kTAGHitMaxAge;
  auto bind = [&](sqlite3_stmt* statement) {
    sqlite3_bind_int(statement, 1, kTAGHitRetryLimit);
    sqlite3_bind_double(statement, 2, oldest);
  };
  sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr);
  bool ok = execute(kForgetExpiredUniqueIds, bind, "Failed to delete stored tags: %s") &&
            execute(kDeleteExpiredHits, bind, "Failed to delete stored tags: %s");
  const int dropped = ok ? sqlite3_changes(db_) : 0;
  sqlite3_exec(db_, ok ? "COMMIT;" : "ROLLBACK;", nullptr, nullptr, nullptr);
  if (dropped > 0) {
    TAGLogger::warning("Dropped %d stored tag(s) after %d failed attempts or 30 days", dropped, kTAGHitRetryLimit);
  }
}

// Only the read for a dispatch drops expired hits first. The callback runs on the queue and can
// tell three results apart: the hits found, an empty list when nothing matches, and nullopt when
// the database could not be read.
void TAGHitStore::fetchHits(bool notRecentlyAttempted, int limit, const HitsCallback& callback) {
  commitStagedHits();
  if (db_ && notRecentlyAttempted) dropExpiredHits();
  sqlite3_stmt* statement = prepare(notRecentlyAttempted ? kSelectNotRecentlyAttempted : kSelectHits);
  if (!statement) {
    if (callback) callback(std::nullopt);
    return;
  }
  if (notRecentlyAttempted) {
    sqlite3_bind_double(statement, 1, clock_->now() - kTAGHitRetryInterval);
    sqlite3_bind_int(statement, 2, limit);
  } else {
    sqlite3_bind_int(statement, 1, limit);
  }
  std::optional<std::vector<TAGHit>> hits(std::in_place);
  for (;;) {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
      if (auto hit = hitFromRow(statement)) hits->push_back(std::move(*hit));
      continue;
    }
    if (result == SQLITE_DONE) break;
    if (result == SQLITE_BUSY) {
      TAGLogger::error("SQLite busy while retrieving stored tag.");
    } else {
      // Errors and any other answer end the read.
      TAGLogger::error("Retrieving stored tag failed: %s", sqlite3_errmsg(db_));
    }
    // A read that breaks off gives nullopt, not the rows found so far.
    hits.reset();
    break;
  }
  sqlite3_reset(statement);
  if (callback) callback(std::move(hits));
}

void TAGHitStore::fetchNotRecentlyAttemptedHitsWithLimit(int limit, HitsCallback callback) {
  queue_->async([weak = weak_from_this(), limit, callback = std::move(callback)] {
    if (auto self = weak.lock()) self->fetchHits(true, limit, callback);
  });
}

void TAGHitStore::fetchHitsWithLimit(int limit, HitsCallback callback) {
  queue_->async([weak = weak_from_this(), limit, callback = std::move(callback)] {
    if (auto self = weak.lock()) self->fetchHits(false, limit, callback);
  });
}

void TAGHitStore::deleteHits(const std::vector<TAGHit>& hits) {
  std::vector<std::int32_t> ids;
  for (const auto& hit : hits) ids.push_back(hit.ID);
  queue_->async([weak = weak_from_this(), ids] {
    auto self = weak.lock();
    if (self) self->commitStagedHits();
    if (!self || !self->db_) {
      TAGLogger::error("Failed to delete stored tags: %s", "database is closed");
      return;
    }
    sqlite3_exec(self->db_, "BEGIN;", nullptr, nullptr, nullptr);
    bool ok = true;
    for (auto id : ids) {
      // After one failure the remaining ids are skipped and the batch is rolled back, so either
      // all the deletes take effect or none does. Each delete also records the hit's unique id
      // through the trigger, which keeps that id from being queued again.
      ok = ok && self->execute(kDeleteHit, [id](sqlite3_stmt* s) { sqlite3_bind_int(s, 1, id); },
                               "Failed to delete stored tags: %s");
    }
    sqlite3_exec(self->db_, ok ? "COMMIT;" : "ROLLBACK;", nullptr, nullptr, nullptr);
  });
}

void TAGHitStore::updateFailedHits(const std::vector<TAGHit>& hits) {
  std::vector<std::int32_t> ids;
  for (const auto& hit : hits) ids.push_back(hit.ID);
  queue_->async([weak = weak_from_this(), ids] {
    auto self = weak.lock();
    if (self) self->commitStagedHits();
    if (!self || !self->db_) {
      TAGLogger::error("Failed while updating tag in tag storage: %s", "database is closed");
      return;
    }
    // One time serves the whole batch, so hits that failed together become due again together.
    const double now = self->clock_->now();
    sqlite3_exec(self->db_, "BEGIN;", nullptr, nullptr, nullptr);
    bool ok = true;
    for (auto id : ids) {
      ok = ok && self->execute(
                     kUpdateFailedHit,
                     [&](sqlite3_stmt* s) {
                       sqlite3_bind_double(s, 1, now);
                       sqlite3_bind_int(s, 2, id);
                     },
                     "Failed while updating tag in tag storage: %s");
    }
    sqlite3_exec(self->db_, ok ? "COMMIT;" : "ROLLBACK;", nullptr, nullptr, nullptr);
  });
}

void TAGHitStore::addPendingEvent(const TAGPendingEvent& event) {
  std::optional<std::string> parameters;
  // Absent parameters are stored as NULL and come back as nullopt. Parameters that cannot be
  // written as JSON drop the event before it is queued.
  if (event.parameters()) {
    auto text = platform::json::write(platform::Value(*event.parameters()));
    if (!text) {
      TAGLogger::error("Failed to archive pendingEvent parameters: %s", text.error().description.c_str());
      return;
    }
    parameters = *text;
  }
  queue_->async([weak = weak_from_this(), event, parameters] {
    auto self = weak.lock();
    if (!self) return;
    self->commitStagedHits();
    self->execute(
        kInsertPendingEvent,
        [&](sqlite3_stmt* statement) {
          bindText(statement, 1, event.name());
          bindText(statement, 2, event.origin());
          bindText(statement, 3, parameters);
          sqlite3_bind_double(statement, 4, event.timestamp());
          sqlite3_bind_int(statement, 5, event.allowPassthrough() ? 1 : 0);
        },
        "Failed to save pending event to storage: %s");
  });
}

// Reads without deleting, so the same events can come back until clearPendingEvents runs. The
// callback gets nullopt when the read fails and is not called when the store is gone.
void TAGHitStore::fetchPendingEventsToCallback(EventsCallback callback) {
  queue_->async([weak = weak_from_this(), callback = std::move(callback)] {
    auto self = weak.lock();
    if (!self) return;
    self->commitStagedHits();
    sqlite3_stmt* statement = self->prepare(kSelectPendingEvents);
    if (!statement) {
      if (callback) callback(std::nullopt);
      return;
    }
    // Events older than this are left out of the result but stay in the table.
    sqlite3_bind_double(statement, 1, self->clock_->now() - kTAGPendingEventMaxAge);
    sqlite3_bind_int(statement, 2, kTAGPendingEventLimit);
    std::optional<std::vector<TAGPendingEvent>> events(std::in_place);
    for (;;) {
      const int result = sqlite3_step(statement);
      if (result == SQLITE_ROW) {
        if (sqlite3_column_count(statement) != 6) {
          TAGLogger::error("Invalid column count attempting to retrieve pending event.");
          continue;
        }
        std::optional<std::string> origin;
        if (sqlite3_column_type(statement, 2) != SQLITE_NULL) origin = columnText(statement, 2);
        events->emplace_back(columnText(statement, 1), origin.value_or(""), columnDictionary(statement, 3),
                             sqlite3_column_double(statement, 4), sqlite3_column_int(statement, 5) != 0);
        continue;
      }
      if (result == SQLITE_DONE) break;
      if (result == SQLITE_BUSY) {
        TAGLogger::error("SQLite busy while retrieving pending events.");
      } else {
        TAGLogger::error("Retrieving pending events failed: %s", sqlite3_errmsg(self->db_));
      }
      events.reset();
      break;
    }
    sqlite3_reset(statement);
    if (callback) callback(std::move(events));
  });
}

void TAGHitStore::clearPendingEvents() {
  queue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->commitStagedHits();
    // Removes every stored event, including those too old to be fetched and those added since the
    // caller's last fetch.
    self->execute(kDeletePendingEvents, nullptr, "Failed to delete pending events: %s");
  });
}

}  // namespace zizerovuvu
