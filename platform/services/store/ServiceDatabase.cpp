#include "platform/services/store/ServiceDatabase.h"

#include <sqlite3.h>

#include <exception>

#include "platform/foundation/Log.h"

namespace services {

namespace {

constexpr const char* kDomain = "ServiceDatabase";

// A null `error` drops the detail, so callers write their log line before moving the value in
// here.
void fill(platform::Error* error, platform::Error value) {
  if (error) *error = std::move(value);
}

}  // namespace

std::unique_ptr<ServiceDatabase> ServiceDatabase::open(const std::filesystem::path& path, std::string_view schema,
                                                       platform::Error* error) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    auto e = platform::Error{kDomain, rc, platform::format("cannot open %s: %s", path.c_str(),
                                                           handle ? sqlite3_errmsg(handle) : "out of memory"), {}};
    platform::logLine(e.description);
    // SQLite can hand back a handle even when the open fails, so it is closed once its message has
    // been copied.
    sqlite3_close(handle);
    fill(error, std::move(e));
    return nullptr;
  }
  sqlite3_busy_timeout(handle, 2000);
  // The synchronous level and foreign keys are per-connection settings, so they are set on each
  // open. The schema runs each time too and has to accept existing tables. SQLite reads the file
  // lazily, so one that is no database can pass the open and fail here.
  std::string script = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
  script.append(schema);
  char* message = nullptr;
  rc = sqlite3_exec(handle, script.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    auto e = platform::Error{kDomain, rc, platform::format("cannot prepare %s: %s", path.c_str(),
                                                           message ? message : sqlite3_errstr(rc)), {}};
    platform::logLine(e.description);
    sqlite3_free(message);
    sqlite3_close(handle);
    fill(error, std::move(e));
    return nullptr;
  }
  return std::unique_ptr<ServiceDatabase>(new ServiceDatabase(handle, path));
}

ServiceDatabase::ServiceDatabase(sqlite3* handle, std::filesystem::path path)
    : handle_(handle), path_(std::move(path)) {}

// Statements go first: sqlite3_close refuses a connection that still has unfinalized ones.
ServiceDatabase::~ServiceDatabase() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(handle_);
}

// Must run before another SQLite call replaces the handle's latest error. The code is the extended
// one: a duplicate primary key gives 1555, which is 6 * 256 plus the plain constraint code 19.
platform::Error ServiceDatabase::lastError(std::string_view what) const {
  return platform::Error{kDomain, sqlite3_extended_errcode(handle_),
                         std::string(what) + ": " + sqlite3_errmsg(handle_), {}};
}

// The SQL text is the cache key and entries stay until the destructor, so varying values belong in
// bindings, not in the text. The cache owns the returned statement; callers must not finalize it.
sqlite3_stmt* ServiceDatabase::prepare(std::string_view sql, platform::Error* error) {
  if (auto found = statements_.find(sql); found != statements_.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    auto e = lastError("prepare");
    platform::logLine(e.description);
    fill(error, std::move(e));
    return nullptr;
  }
  statements_.emplace(std::string(sql), statement);
  return statement;
}

ServiceDatabase::Row ServiceDatabase::Columns::values() const {
  Row values;
  int columns = sqlite3_column_count(statement_);
  values.reserve(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    switch (sqlite3_column_type(statement_, c)) {
      case SQLITE_INTEGER:
        values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement_, c)));
        break;
      case SQLITE_FLOAT:
        values.emplace_back(sqlite3_column_double(statement_, c));
        break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, c));
        // The length comes from SQLite, not from a terminator, so text with a zero byte inside is
        // kept whole.
        values.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, c))));
        break;
      }
      case SQLITE_BLOB: {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, c));
        values.emplace_back(platform::Data(bytes, bytes + sqlite3_column_bytes(statement_, c)));
        break;
      }
      default:
        values.emplace_back();
    }
  }
  return values;
}

std::string_view ServiceDatabase::Columns::text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
              : std::string_view();
}

const std::uint8_t* ServiceDatabase::Columns::blob(int column, std::size_t& length) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_BLOB) return nullptr;
  // SQLite gives a null pointer for a zero-length blob. This address replaces it, so that null
  // keeps meaning "no BLOB"; with length 0 the byte is not to be read.
  static const std::uint8_t kEmpty = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  length = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
  return bytes ? bytes : &kEmpty;
}

double ServiceDatabase::Columns::real(int column) const { return sqlite3_column_double(statement_, column); }

bool ServiceDatabase::execute(std::string_view sql, const Row& bindings, const std::function<void(const Row&)>& row,
                              platform::Error* error) {
  // Wrapped in the lambda below, an empty callback would be called and throw; passed on empty, it
  // is skipped.
  if (!row) return scan(sql, bindings, {}, error);
  return scan(sql, bindings, [&](const Columns& columns) { row(columns.values()); }, error);
}

// `row` must not run the same SQL text again: it would get this very statement from the cache and
// reset it in mid-loop.
bool ServiceDatabase::scan(std::string_view sql, const Row& bindings, const std::function<void(const Columns&)>& row,
                           platform::Error* error) {
  sqlite3_stmt* statement = prepare(sql, error);
  if (!statement) return false;
  // A callback that threw can have left the cached statement in mid-run, where binding is refused.
  // Clearing turns the old values into NULL, so a call with fewer bindings does not inherit them.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  int index = 1;
  for (const auto& value : bindings) {
    switch (value.type()) {
      case platform::Value::Type::Bool:
        sqlite3_bind_int64(statement, index, *value.asBool() ? 1 : 0);
        break;
      case platform::Value::Type::Int:
      case platform::Value::Type::UInt:
        sqlite3_bind_int64(statement, index, value.integerValue());
        break;
      case platform::Value::Type::Double:
        sqlite3_bind_double(statement, index, value.doubleValue());
        break;
      case platform::Value::Type::String: {
        const auto& text = *value.asString();
        // SQLite copies the bytes, so the cached statement keeps no pointer into `bindings`.
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
      }
      case platform::Value::Type::Data: {
        const auto& bytes = *value.asData();
        sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        break;
      }
      default:
        sqlite3_bind_null(statement, index);
    }
    ++index;
  }
  for (;;) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      auto e = lastError("step");
      platform::logLine(e.description);
      fill(error, std::move(e));
      sqlite3_reset(statement);
      return false;
    }
    if (row) row(Columns(statement));
  }
  sqlite3_reset(statement);
  return true;
}

std::vector<ServiceDatabase::Row> ServiceDatabase::rows(std::string_view sql, const Row& bindings,
                                                        platform::Error* error) {
  std::vector<Row> result;
  // Rows gathered before a failing step are dropped. A query without matches is empty too, so only
  // `error` tells them apart.
  if (!execute(sql, bindings, [&](const Row& row) { result.push_back(row); }, error)) return {};
  return result;
}

// IMMEDIATE takes the write lock up front, so waiting for another writer (up to the 2000 ms busy
// timeout) comes before `work` starts. Calls do not nest: SQLite rejects the inner BEGIN, and
// `work` is not run.
bool ServiceDatabase::transaction(const std::function<bool()>& work, platform::Error* error) {
  if (!execute("BEGIN IMMEDIATE", {}, {}, error)) return false;
  bool ok = false;
  try {
    ok = work();
  } catch (const std::exception& e) {
    // An open transaction would swallow every later write: roll back.
    fill(error, platform::Error{kDomain, 0, std::string("unit of work failed: ") + e.what(), {}});
  }
  if (ok && execute("COMMIT", {}, {}, error)) return true;
  // The cause is read before ROLLBACK runs, and the rollback gets no `error` to overwrite it.
  if (ok) fill(error, lastError("commit"));
  execute("ROLLBACK");
  return false;
}

// Only INSERT, UPDATE and DELETE set this count; a later SELECT or COMMIT leaves it alone.
std::int64_t ServiceDatabase::changes() const { return sqlite3_changes64(handle_); }

}  // namespace services
