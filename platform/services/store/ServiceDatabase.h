#pragma once
// The SQLite file of a local service: opened in WAL mode with synchronous
// NORMAL, statements prepared once and cached, every value bound, and units
// of work in transactions that roll back when they fail.
//
// No lock of its own: the owning service serialises its calls.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace services {

class ServiceDatabase {
 public:
  using Row = std::vector<platform::Value>;

  // Opens (creating folders and file when missing) and runs the schema
  // script. Null, with the error filled and a log line, on failure.
  static std::unique_ptr<ServiceDatabase> open(const std::filesystem::path& path, std::string_view schema,
                                               platform::Error* error);
  ~ServiceDatabase();
  ServiceDatabase(const ServiceDatabase&) = delete;
  ServiceDatabase& operator=(const ServiceDatabase&) = delete;

  // Runs one statement with the bindings in order (bool and integers as
  // INTEGER, doubles as REAL, strings as TEXT, data as BLOB, anything else
  // as NULL) and hands each row to `row` (INTEGER as Int, REAL as Double,
  // TEXT as String, BLOB as Data, NULL as Null).
  bool execute(std::string_view sql, const Row& bindings = {},
               const std::function<void(const Row&)>& row = {}, platform::Error* error = nullptr);
  // The current row of a statement, read in place: texts and blobs stay
  // valid only until the row callback returns.
  class Columns {
   public:
    explicit Columns(sqlite3_stmt* statement) : statement_(statement) {}
    // The row converted as execute() hands it over.
    Row values() const;
    std::string_view text(int column) const;
    // The bytes of a BLOB column (not null, `length` set), else null.
    const std::uint8_t* blob(int column, std::size_t& length) const;
    double real(int column) const;

   private:
    sqlite3_stmt* statement_;
  };
  // execute() without the conversion: for scans that look at every row of
  // a table and keep few.
  bool scan(std::string_view sql, const Row& bindings, const std::function<void(const Columns&)>& row,
            platform::Error* error = nullptr);
  // The rows of a query, or nothing on failure.
  std::vector<Row> rows(std::string_view sql, const Row& bindings = {}, platform::Error* error = nullptr);

  // Runs `work` inside one transaction: committed when it returns true,
  // rolled back when it returns false, throws, or the commit fails.
  bool transaction(const std::function<bool()>& work, platform::Error* error = nullptr);

  // Rows changed by the last statement.
  std::int64_t changes() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  ServiceDatabase(sqlite3* handle, std::filesystem::path path);
  sqlite3_stmt* prepare(std::string_view sql, platform::Error* error);
  platform::Error lastError(std::string_view what) const;

  sqlite3* handle_;
  std::filesystem::path path_;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

}  // namespace services
