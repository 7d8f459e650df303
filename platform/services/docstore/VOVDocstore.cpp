/*
 * Keeps documents as rows of an SQLite table, answers reads and queries from it, and tells
 * listeners about changes. Operations do their database work on the calling thread under mutex_
 * and hand results to callbacks through executor_. A write runs in a transaction; once that is
 * committed, collectDeliveries compares what each affected listener last saw with the new state
 * and queues snapshots for those whose data changed. The listener table, pending injected failures
 * and the last seen results are shared state, so the helpers that use them expect the caller to
 * hold mutex_.
 */
#include "platform/services/docstore/VOVDocstore.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Log.h"
#include "platform/services/docstore/DocstoreValues.h"
#include "platform/services/store/RandomText.h"
#include "platform/services/store/ServiceDatabase.h"

namespace services {

using platform::Error;
using platform::Value;
using namespace services::docstore;

// One registered listener, for a document or a query as isQuery says. The last document or result
// is what was last queued for it, and the next change is measured against that. Deliveries read
// the blocks without the lock, so these must not change once the listener is in the table.
struct VOVDocstore::Listener {
  std::uint64_t id = 0;
  bool isQuery = false;
  std::string documentPath;
  VOVQuerySpec spec;
  VOVDocumentSnapshotBlock documentBlock;
  VOVQuerySnapshotBlock queryBlock;
  bool failed = false;  // an error ended its series
  std::optional<StoredDocument> lastDocument;
  std::vector<StoredDocument> lastResult;
};

namespace {

// Run at every opening, hence IF NOT EXISTS. `collection` holds the full path of the parent
// collection, not just its last segment. The index matches the scan in evaluate(), which selects
// one collection in id order.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS documents ("
    " path TEXT PRIMARY KEY, collection TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL,"
    " create_time REAL NOT NULL, update_time REAL NOT NULL);"
    "CREATE INDEX IF NOT EXISTS documents_by_collection ON documents (collection, id);";

// How many random ids newDocumentID() tries before it gives up.
constexpr int kIdDraws = 8;

Error docstoreError(std::int64_t code, std::string description) {
  return Error{kVOVDocstoreErrorDomain, code, std::move(description), {}};
}

// The segments of a slash-separated path; nothing when a segment is empty.
std::optional<std::vector<std::string_view>> segments(std::string_view path) {
  // The parts point into the caller's text and must not outlive it. "users/ada" gives two parts;
  // "/users", "users/" and "users//ada" give nothing.
  std::vector<std::string_view> parts;
  if (path.empty()) return std::nullopt;
  for (;;) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (part.empty()) return std::nullopt;
    parts.push_back(part);
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// Each name between dots must have at least one character: "address.city" passes, while "",
// ".city", "address." and "a..b" do not.
bool validFieldPath(std::string_view path) {
  if (path.empty()) return false;
  for (;;) {
    auto dot = path.find('.');
    if (path.substr(0, dot).empty()) return false;
    if (dot == std::string_view::npos) return true;
    path.remove_prefix(dot + 1);
  }
}

// "users/ada/posts/first" gives "users/ada/posts". The path must contain a slash; write() makes
// sure of that by requiring an even number of segments.
std::string parentPath(const std::string& documentPath) { return documentPath.substr(0, documentPath.rfind('/')); }

// A missing field matches no filter, not even one that compares with null, while a stored null
// does equal null. Values of another kind never match, so "less than 5" leaves strings out. NaN
// does pass that filter, as it sorts before the other numbers.
bool matches(const VOVQuerySpec::Filter& filter, const platform::Dictionary& data) {
  const Value* value = valueAtFieldPath(data, filter.field);
  if (!value) return false;
  if (filter.op == VOVQueryOperator::ArrayContains) {
    const auto* array = value->asArray();
    if (!array) return false;
    return std::any_of(array->begin(), array->end(), [&](const Value& element) {
      return typeRank(element) == typeRank(filter.value) && compareValues(element, filter.value) == 0;
    });
  }
  if (typeRank(*value) != typeRank(filter.value)) return false;
  int c = compareValues(*value, filter.value);
  switch (filter.op) {
    case VOVQueryOperator::Equal:
      return c == 0;
    case VOVQueryOperator::LessThan:
      return c < 0;
    case VOVQueryOperator::LessThanOrEqual:
      return c <= 0;
    case VOVQueryOperator::GreaterThan:
      return c > 0;
    case VOVQueryOperator::GreaterThanOrEqual:
      return c >= 0;
    // Dealt with above; listed so that the switch names every operator.
    case VOVQueryOperator::ArrayContains:
      break;
  }
  return false;
}

// Whether a document with these fields passes the query's filters and has
// every field it orders by (cursors and the limit aside).
bool couldMatch(const VOVQuerySpec& spec, const std::optional<platform::Dictionary>& fields) {
  // No fields means that there was no readable document on that side of a write, and so nothing
  // that a query could return.
  if (!fields) return false;
  for (const auto& filter : spec.filters) {
    if (!matches(filter, *fields)) return false;
  }
  for (const auto& order : spec.orders) {
    if (!valueAtFieldPath(*fields, order.field)) return false;
  }
  return true;
}

std::shared_ptr<VOVDocstore>& defaultInstance() {
  static std::shared_ptr<VOVDocstore> instance;
  return instance;
}

std::mutex& defaultMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// The clock is settled first because the default queue is created with it. A database that fails
// to open does not stop construction: database_ stays empty, and unavailable() turns that into an
// error for each later operation.
VOVDocstore::VOVDocstore(Options options) : clock_(options.clock), executor_(options.executor) {
  if (!clock_) clock_ = platform::dispatch::Clock::system();
  if (!executor_) executor_ = platform::dispatch::SerialQueue::create("VOVDocstore", clock_);
  auto path = options.databasePath.empty() ? defaultDatabasePath(platform::Sandbox::current()) : options.databasePath;
  Error error;
  database_ = ServiceDatabase::open(path, kSchema, &error);
  if (!database_) platform::logf("VOVDocstore: unavailable: %s", error.description.c_str());
}

VOVDocstore::~VOVDocstore() = default;

// The object must be owned by a shared_ptr from the start, since references, snapshots and
// deliveries are made with shared_from_this() and weak_from_this().
std::shared_ptr<VOVDocstore> VOVDocstore::create(Options options) {
  return std::shared_ptr<VOVDocstore>(new VOVDocstore(std::move(options)));
}

std::shared_ptr<VOVDocstore> VOVDocstore::docstore() {
  std::lock_guard lock(defaultMutex());
  auto& instance = defaultInstance();
  // Created on first use, under the lock, so that two threads asking at once get the same store.
  // After setDocstore(nullptr) the next call makes a new one.
  if (!instance) instance = create();
  return instance;
}

void VOVDocstore::setDocstore(std::shared_ptr<VOVDocstore> docstore) {
  std::lock_guard lock(defaultMutex());
  defaultInstance() = std::move(docstore);
}

std::filesystem::path VOVDocstore::defaultDatabasePath(const platform::Sandbox& sandbox) {
  return sandbox.applicationSupport() / "Zidediri" / "Docstore.sqlite";
}

std::shared_ptr<VOVCollectionReference> VOVDocstore::collectionWithPath(std::string_view path) {
  auto parts = segments(path);
  // Collections and documents alternate along a path, so a collection has an odd number of
  // segments: "users" has 1 and "users/ada/posts" has 3. Nothing is looked up; the collection may
  // well be empty.
  if (!parts || parts->size() % 2 != 1) return nullptr;
  return std::make_shared<VOVCollectionReference>(shared_from_this(), std::string(path));
}

std::shared_ptr<VOVDocumentReference> VOVDocstore::documentWithPath(std::string_view path) {
  auto parts = segments(path);
  // An even number of segments names a document, as in "users/ada". The document need not exist.
  if (!parts || parts->size() % 2 != 0) return nullptr;
  return std::make_shared<VOVDocumentReference>(shared_from_this(), std::string(path));
}

VOVTimestamp VOVDocstore::currentTimestamp() const {
  return VOVTimestamp::timestampWithDate(platform::Date{clock_->now()});
}

void VOVDocstore::injectFailure(const std::string& operation, Error error) {
  std::lock_guard lock(mutex_);
  // Holds one pending error per operation name; a second one for the same name replaces the first.
  // The names that are looked up are "write", "get", "query" and "listen".
  failures_.insert_or_assign(operation, std::move(error));
}

std::size_t VOVDocstore::listenerCount() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

// Removes the error it returns, so an injected failure hits one operation and the next goes
// through. The caller must hold mutex_.
std::optional<Error> VOVDocstore::takeFailure(const std::string& operation) {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  auto error = std::move(found->second);
  failures_.erase(found);
  return error;
}

std::optional<Error> VOVDocstore::unavailable() const {
  if (database_) return std::nullopt;
  return docstoreError(kVOVDocstoreErrorUnavailable, "The local Docstore database could not be opened.");
}

// Goes through the executor even though the error is already known, so the completion never runs
// inside the caller's own call.
void VOVDocstore::fail(VOVDocstoreCompletion completion, std::int64_t code, std::string description) {
  auto error = docstoreError(code, std::move(description));
  executor_->async([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

std::optional<std::string> VOVDocstore::newDocumentID(const std::string& collectionPath) {
  std::lock_guard lock(mutex_);
  for (int draw = 0; draw < kIdDraws; ++draw) {
    auto id = randomText(20);
    if (!id) {
      platform::logLine("VOVDocstore: the random source failed; no document id");
      return std::nullopt;
    }
    // Without a database there is nothing to check against. The id is still handed out, and the
    // write that uses it reports the store as unavailable.
    if (!database_) return id;
    // This only shows that the id is free now; it is not reserved. Writing with WriteKind::Create
    // catches an id that was taken in between.
    auto rows = database_->rows("SELECT 1 FROM documents WHERE path = ?", {collectionPath + "/" + *id});
    if (rows.empty()) return id;
  }
  platform::logf("VOVDocstore: %d generated ids in %s were all taken", kIdDraws, collectionPath.c_str());
  return std::nullopt;
}

// A document that does not exist is a success holding nothing; an error means the row could not be
// read. The caller must hold mutex_ and have checked that database_ is open.
platform::Result<std::optional<VOVDocstore::StoredDocument>> VOVDocstore::loadDocument(const std::string& path) {
  Error error;
  bool ok = true;
  std::optional<StoredDocument> document;
  // The row callback may set `ok` to false while execute() runs. Since && evaluates its left side
  // first, `ok` is read after the callback has finished; swapping the two sides would lose a
  // decoding failure.
  ok = database_->execute(
      "SELECT id, data, create_time, update_time FROM documents WHERE path = ?", {path},
      [&](const ServiceDatabase::Row& row) {
        auto data = row[1].asData() ? decodeDocument(*row[1].asData()) : std::nullopt;
        if (!data) {
          error = docstoreError(kVOVDocstoreErrorDataLoss, "The stored data of " + path + " cannot be read.");
          ok = false;
          return;
        }
        document = StoredDocument{row[0].stringValue(), std::move(*data), row[2].doubleValue(), row[3].doubleValue()};
      },
      &error) && ok;
  if (!ok) {
    // An error already in this store's domain, such as the data loss above, keeps its code.
    // Anything else came from the database and is reported as internal.
    if (error.domain != kVOVDocstoreErrorDomain) error = docstoreError(kVOVDocstoreErrorInternal, error.description);
    return error;
  }
  return document;
}

platform::Result<std::vector<VOVDocstore::StoredDocument>> VOVDocstore::evaluate(const VOVQuerySpec& spec) {
  if (!collectionWithPath(spec.collectionPath))
    return docstoreError(kVOVDocstoreErrorInvalidArgument, "Invalid collection path: " + spec.collectionPath);
  for (const auto& filter : spec.filters) {
    if (!validFieldPath(filter.field))
      return docstoreError(kVOVDocstoreErrorInvalidArgument, "Invalid field path in a filter: '" + filter.field + "'");
  }
  for (const auto& order : spec.orders) {
    if (!validFieldPath(order.field))
      return docstoreError(kVOVDocstoreErrorInvalidArgument, "Invalid field path in an ordering: '" + order.field + "'");
  }
  if (spec.limit && *spec.limit < 1) {
    return docstoreError(kVOVDocstoreErrorInvalidArgument,
                         platform::format("Invalid query limit %lld: a limit must be positive.",
                                          static_cast<long long>(*spec.limit)));
  }
  // Without orderings the id is the one sort key, so a cursor may still give one value. A cursor
  // may also be shorter than the orderings; then only the leading keys are compared.
  const std::size_t keyCount = std::max<std::size_t>(spec.orders.size(), 1);
  for (const auto* cursor : {spec.startAt ? &*spec.startAt : nullptr, spec.endAt ? &*spec.endAt : nullptr}) {
    if (cursor && cursor->size() > keyCount) {
      return docstoreError(kVOVDocstoreErrorInvalidArgument,
                           platform::format("A cursor gives %zu values but the query orders by %zu.", cursor->size(),
                                            keyCount));
    }
  }

  // Only the top-level fields that the filters and orderings name are built
  // while scanning; the rest of each document is checked, and built only
  // for the documents the query answers.
  std::set<std::string, std::less<>> lookedAt;
  // "address.city" needs the top-level field "address". Without a dot, find() gives npos and
  // substr() keeps the whole name.
  for (const auto& filter : spec.filters) lookedAt.insert(filter.field.substr(0, filter.field.find('.')));
  for (const auto& order : spec.orders) lookedAt.insert(order.field.substr(0, order.field.find('.')));

  struct Candidate {
    std::string id;
    platform::Data bytes;
    platform::Dictionary fields;      // the looked-at fields only
    std::vector<const Value*> keys;   // the ordering's values, into `fields`
    double createTime = 0;
    double updateTime = 0;
  };
  auto keysOf = [&](const platform::Dictionary& fields) {
    std::vector<const Value*> keys;
    keys.reserve(spec.orders.size());
    // A field the document lacks gives nullptr. The scan drops such documents before any
    // comparison, because sortsBefore and compareToCursor dereference the keys.
    for (const auto& order : spec.orders) keys.push_back(valueAtFieldPath(fields, order.field));
    return keys;
  };
  // Whether a document sorts before another: the orderings, then the id in
  // the direction of the last ordering (ids are unique, so the order is total).
  const bool idDescending = !spec.orders.empty() && spec.orders.back().descending;
  auto sortsBefore = [&](const std::vector<const Value*>& aKeys, const std::string& aId,
                         const std::vector<const Value*>& bKeys, const std::string& bId) {
    for (std::size_t i = 0; i < spec.orders.size(); ++i) {
      int c = compareValues(*aKeys[i], *bKeys[i]);
      if (c) return spec.orders[i].descending ? c > 0 : c < 0;
    }
    return idDescending ? aId > bId : aId < bId;
  };
  // Position of a document against a cursor, in the query's direction.
  auto compareToCursor = [&](const std::vector<const Value*>& keys, const std::string& id,
                             const platform::Array& cursor) {
    // A negative result means before the cursor. With a descending order and a cursor at 10, a
    // document with 12 compares as 1 and is turned into -1, since larger values come first.
    for (std::size_t i = 0; i < cursor.size(); ++i) {
      int c;
      bool descending = false;
      if (spec.orders.empty()) {
        c = compareValues(Value(id), cursor[i]);
      } else {
        c = compareValues(*keys[i], cursor[i]);
        descending = spec.orders[i].descending;
      }
      if (c) return descending ? -c : c;
    }
    // Equal on every value the cursor gives. Both checks in the scan keep such documents, so
    // startAt and endAt are inclusive.
    return 0;
  };

  // The answer is kept as it is found: rows come in id order, so without
  // an ordering the first `limit` that pass are the answer; with one, a heap
  // keeps the best `limit` so far with the one that sorts last on top, and
  // the whole match is never sorted.
  const std::size_t limit =
      spec.limit ? static_cast<std::size_t>(*spec.limit) : std::numeric_limits<std::size_t>::max();
  // A deque, because adding at its end leaves existing elements where they are, so the references
  // into candidates and their key pointers stay valid. The heap holds slot numbers, so reordering
  // it moves only integers, not documents.
  std::deque<Candidate> slots;
  std::vector<std::size_t> heap;
  // The standard heap functions put the greatest element at the front, which under this order is
  // the candidate that sorts last and is the first to give way.
  auto heapOrder = [&](std::size_t a, std::size_t b) {
    return sortsBefore(slots[a].keys, slots[a].id, slots[b].keys, slots[b].id);
  };
  Error error;
  bool ok = database_->scan(
      "SELECT id, data, create_time, update_time FROM documents WHERE collection = ? ORDER BY id",
      {spec.collectionPath},
      [&](const ServiceDatabase::Columns& row) {
        std::size_t length = 0;
        const std::uint8_t* bytes = row.blob(1, length);
        auto fields = bytes ? decodeDocumentFields(bytes, length, lookedAt) : std::nullopt;
        if (!fields) {
          // Left in place: a damaged document is skipped, never deleted.
          platform::logf("VOVDocstore: skipping unreadable document %s/%s", spec.collectionPath.c_str(),
                         std::string(row.text(0)).c_str());
          return;
        }
        for (const auto& filter : spec.filters) {
          if (!matches(filter, *fields)) return;
        }
        std::vector<const Value*> keys = keysOf(*fields);
        for (const Value* key : keys) {
          // A document without one of the ordering fields is left out of the result, as
          // couldMatch() also assumes.
          if (!key) return;
        }
        std::string id(row.text(0));
        if (spec.startAt && compareToCursor(keys, id, *spec.startAt) < 0) return;
        if (spec.endAt && compareToCursor(keys, id, *spec.endAt) > 0) return;
        std::size_t slot;
        // With a limit of 2, ascending order and values 5, 3, 4, the first two fill the heap with
        // 5 on top. Then 4 sorts before 5, so it takes over that slot, and the answer is 3, 4.
        if (heap.size() < limit) {
          slot = slots.size();
          slots.emplace_back();
        } else if (spec.orders.empty()) {
          // Rows come in id order, so any later row sorts after those already kept.
          return;
        } else {
          const Candidate& last = slots[heap.front()];
          if (!sortsBefore(keys, id, last.keys, last.id)) return;
          // pop_heap moves the top slot number to the back, where it is taken off. The slot itself
          // is reused and overwritten below, so there are never more slots than the limit.
          std::pop_heap(heap.begin(), heap.end(), heapOrder);
          slot = heap.back();
          heap.pop_back();
        }
        Candidate& candidate = slots[slot];
        candidate.id = std::move(id);
        // The full bytes are kept so that the documents that make the answer can be decoded whole
        // after the scan.
        candidate.bytes.assign(bytes, bytes + length);
        candidate.fields = std::move(*fields);
        // Taken again because the pointers must lead into the candidate's own fields; the earlier
        // `keys` were made from the local map that has just been moved from.
        candidate.keys = keysOf(candidate.fields);
        candidate.createTime = row.real(2);
        candidate.updateTime = row.real(3);
        heap.push_back(slot);
        if (!spec.orders.empty()) std::push_heap(heap.begin(), heap.end(), heapOrder);
      },
      &error);
  if (!ok) return docstoreError(kVOVDocstoreErrorInternal, error.description);

  // Sorting by the heap's own order leaves the slots in query order. Without orderings the list
  // was never made into a heap and is already in id order.
  if (!spec.orders.empty()) std::sort_heap(heap.begin(), heap.end(), heapOrder);
  std::vector<StoredDocument> result;
  result.reserve(heap.size());
  for (std::size_t slot : heap) {
    Candidate& candidate = slots[slot];
    auto data = decodeDocument(candidate.bytes);
    if (!data) continue;  // checked while scanning; cannot fail
    result.push_back({std::move(candidate.id), std::move(*data), candidate.createTime, candidate.updateTime});
  }
  return result;
}

std::shared_ptr<VOVDocumentSnapshot> VOVDocstore::documentSnapshot(const std::string& path,
                                                                   const std::optional<StoredDocument>& document) {
  // A missing document still gets a snapshot, with its reference but no data or times.
  auto reference = std::make_shared<VOVDocumentReference>(shared_from_this(), path);
  if (!document) return std::make_shared<VOVDocumentSnapshot>(reference, std::nullopt);
  return std::make_shared<VOVDocumentSnapshot>(
      reference, document->data, VOVTimestamp::timestampWithDate(platform::Date{document->createTime}),
      VOVTimestamp::timestampWithDate(platform::Date{document->updateTime}));
}

// Builds the new result and the differences from the old one. Going from [a, b] to [b, c] reports
// a as removed (0, -1) and c as added (-1, 1). Document b moves from 1 to 0, but with equal data
// that gives no change. An empty `before` reports everything as added.
std::shared_ptr<VOVQuerySnapshot> VOVDocstore::querySnapshot(const std::string& collectionPath,
                                                             const std::vector<StoredDocument>& before,
                                                             const std::vector<StoredDocument>& after) {
  std::vector<std::shared_ptr<VOVDocumentSnapshot>> documents;
  std::map<std::string, std::size_t> newIndex;
  for (std::size_t i = 0; i < after.size(); ++i) {
    documents.push_back(documentSnapshot(collectionPath + "/" + after[i].id, after[i]));
    newIndex.emplace(after[i].id, i);
  }
  std::map<std::string, std::size_t> oldIndex;
  for (std::size_t i = 0; i < before.size(); ++i) oldIndex.emplace(before[i].id, i);

  std::vector<VOVDocumentChange> changes;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (newIndex.count(before[i].id)) continue;
    changes.push_back({VOVDocumentChangeType::Removed, documentSnapshot(collectionPath + "/" + before[i].id, before[i]),
                       static_cast<std::int64_t>(i), -1});
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    auto old = oldIndex.find(after[i].id);
    if (old == oldIndex.end()) {
      changes.push_back({VOVDocumentChangeType::Added, documents[i], -1, static_cast<std::int64_t>(i)});
    } else if (!(before[old->second].data == after[i].data)) {
      // Only data is compared, so a write that stores equal data and a new update time does not
      // count as a modification.
      changes.push_back({VOVDocumentChangeType::Modified, documents[i], static_cast<std::int64_t>(old->second),
                         static_cast<std::int64_t>(i)});
    }
  }
  return std::make_shared<VOVQuerySnapshot>(std::move(documents), std::move(changes));
}

// Checks run from store-wide to specific, and the first failure stays. The data is then combined
// with the existing document inside one transaction. Nothing is written or sent to listeners after
// a failure, but the completion still hears of it.
void VOVDocstore::write(const std::string& documentPath, WriteKind kind, platform::Dictionary data,
                        VOVDocstoreCompletion completion) {
  std::vector<platform::dispatch::Block> deliveries;
  std::optional<Error> failure;
  {
    std::lock_guard lock(mutex_);
    failure = unavailable();
    if (!failure) failure = takeFailure("write");
    auto parts = segments(documentPath);
    if (!failure && (!parts || parts->size() % 2 != 0))
      failure = docstoreError(kVOVDocstoreErrorInvalidArgument, "Invalid document path: " + documentPath);
    if (!failure && depthOf(Value(data)) > kMaximumDepth) {
      failure = docstoreError(kVOVDocstoreErrorInvalidArgument,
                              platform::format("Document data nests deeper than %d levels.", kMaximumDepth));
    }
    if (!failure && kind == WriteKind::Update) {
      // Only an update reads its keys as dotted paths; the other kinds store each key as it
      // stands, dots included.
      for (const auto& [field, value] : data) {
        if (!validFieldPath(field)) {
          failure = docstoreError(kVOVDocstoreErrorInvalidArgument, "Invalid field path: '" + field + "'");
          break;
        }
      }
    }
    if (!failure) {
      Error error;
      // The document's fields before and after, for the listeners.
      std::optional<platform::Dictionary> before;
      std::optional<platform::Dictionary> after;
      bool committed = database_->transaction(
          [&] {
            auto existing = loadDocument(documentPath);
            // Set and Delete do not need the old contents, so they can replace or remove a
            // document that cannot be loaded. The other kinds stop here, because they depend on
            // what is there.
            if (!existing.ok() && kind != WriteKind::Set && kind != WriteKind::Delete) {
              error = existing.error();
              return false;
            }
            // A document that could not be loaded counts as absent from here on. A Set over it
            // therefore starts with a new creation time.
            std::optional<StoredDocument> current = existing.ok() ? *existing : std::nullopt;
            if (current) before = current->data;
            double now = clock_->now();
            if (kind == WriteKind::Delete) {
              // Deleting a document that does not exist succeeds as well. `after` stays empty,
              // which tells the listeners' check that no document is left.
              return database_->execute("DELETE FROM documents WHERE path = ?", {documentPath}, {}, &error);
            }
            if (kind == WriteKind::Create && current) {
              error = docstoreError(kVOVDocstoreErrorAlreadyExists, "Document already exists: " + documentPath);
              return false;
            }
            if (kind == WriteKind::Update && !current) {
              error = docstoreError(kVOVDocstoreErrorNotFound, "No document to update: " + documentPath);
              return false;
            }
            platform::Dictionary fields;
            if (kind == WriteKind::Merge && current) {
              fields = current->data;
              mergeFields(fields, data);
            } else if (kind == WriteKind::Update) {
              fields = current->data;
              for (auto& [field, value] : data) setValueAtFieldPath(fields, field, value);
            } else {
              // Also the way for a merge with no existing document, which then stores the data as
              // it is. `data` is given up here and must not be used afterwards.
              fields = std::move(data);
            }
            // Checked again because dotted paths add levels that the first check could not see:
            // updating "a.b.c" with a number passes data of depth 1 but needs a document of depth
            // 3.
            if (depthOf(Value(fields)) > kMaximumDepth) {
              error = docstoreError(kVOVDocstoreErrorInvalidArgument,
                                    platform::format("Document data nests deeper than %d levels.", kMaximumDepth));
              return false;
            }
            auto id = documentPath.substr(documentPath.rfind('/') + 1);
            after = fields;
            // Replaces the whole row. The creation time is carried over from the existing document
            // by hand, since it would otherwise be lost, and the update time becomes now.
            return database_->execute(
                "INSERT OR REPLACE INTO documents (path, collection, id, data, create_time, update_time)"
                " VALUES (?, ?, ?, ?, ?, ?)",
                {documentPath, parentPath(documentPath), id, encodeDocument(fields), current ? current->createTime : now,
                 now},
                {}, &error);
          },
          &error);
      if (!committed) {
        if (error.domain != kVOVDocstoreErrorDomain) error = docstoreError(kVOVDocstoreErrorInternal, error.description);
        failure = error;
      } else {
        // Runs after the commit, because it reads the documents back from the database and must
        // see the new state.
        collectDeliveries(documentPath, before, after, deliveries);
      }
    }
    // Queued under the lock: writers on other threads must not overtake each
    // other between computing their snapshots and queueing them, or a
    // listener would end on a stale one.
    for (auto& delivery : deliveries) executor_->async(std::move(delivery));
  }
  // Queued after the deliveries, so on a serial executor the listeners hear of a write before its
  // completion runs.
  executor_->async([completion = std::move(completion), failure] {
    if (completion) completion(failure);
  });
}

// The snapshot is made under the lock, but the completion runs later on the executor. A document
// that does not exist is no failure: its snapshot simply has no data.
void VOVDocstore::getDocument(const std::string& documentPath, VOVDocumentSnapshotBlock completion) {
  std::shared_ptr<VOVDocumentSnapshot> snapshot;
  std::optional<Error> failure;
  {
    std::lock_guard lock(mutex_);
    failure = unavailable();
    if (!failure) failure = takeFailure("get");
    if (!failure) {
      auto document = loadDocument(documentPath);
      if (document.ok()) {
        snapshot = documentSnapshot(documentPath, *document);
      } else {
        failure = document.error();
      }
    }
  }
  executor_->async([completion = std::move(completion), snapshot, failure] {
    if (completion) completion(snapshot, failure);
  });
}

void VOVDocstore::runQuery(const VOVQuerySpec& spec, VOVQuerySnapshotBlock completion) {
  std::shared_ptr<VOVQuerySnapshot> snapshot;
  std::optional<Error> failure;
  {
    std::lock_guard lock(mutex_);
    failure = unavailable();
    if (!failure) failure = takeFailure("query");
    if (!failure) {
      auto result = evaluate(spec);
      if (result.ok()) {
        // There is no earlier result to compare with, so every document is reported as added.
        snapshot = querySnapshot(spec.collectionPath, {}, *result);
      } else {
        failure = result.error();
      }
    }
  }
  executor_->async([completion = std::move(completion), snapshot, failure] {
    if (completion) completion(snapshot, failure);
  });
}

// Wraps a call to one listener so that it can wait in the executor's queue. The weak pointer keeps
// a queued block from holding the store alive, and the listener is looked up when the block runs,
// so one removed in the meantime hears nothing more.
platform::dispatch::Block VOVDocstore::delivery(std::uint64_t id, std::function<void(const Listener&)> call) {
  std::weak_ptr<VOVDocstore> weak = weak_from_this();
  return [weak, id, call = std::move(call)] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<Listener> listener;
    {
      std::lock_guard lock(self->mutex_);
      auto found = self->listeners_.find(id);
      if (found == self->listeners_.end()) return;  // removed before its turn
      listener = found->second;
    }
    // Called without the lock, so the block may call back into the store, even to remove itself.
    // The shared pointer keeps the listener alive until it returns.
    call(*listener);
  };
}

platform::dispatch::Block VOVDocstore::documentDelivery(std::uint64_t id,
                                                        std::shared_ptr<VOVDocumentSnapshot> snapshot,
                                                        std::optional<Error> error) {
  return delivery(id, [snapshot = std::move(snapshot), error = std::move(error)](const Listener& listener) {
    if (listener.documentBlock) listener.documentBlock(snapshot, error);
  });
}

platform::dispatch::Block VOVDocstore::queryDelivery(std::uint64_t id, std::shared_ptr<VOVQuerySnapshot> snapshot,
                                                     std::optional<Error> error) {
  return delivery(id, [snapshot = std::move(snapshot), error = std::move(error)](const Listener& listener) {
    if (listener.queryBlock) listener.queryBlock(snapshot, error);
  });
}

// The registration does not keep the store alive; removing a listener after the store is gone does
// nothing.
std::shared_ptr<VOVListenerRegistration> VOVDocstore::registration(std::uint64_t id) {
  std::weak_ptr<VOVDocstore> weak = weak_from_this();
  return std::make_shared<VOVListenerRegistration>([weak, id] {
    if (auto self = weak.lock()) self->removeListener(id);
  });
}

std::shared_ptr<VOVListenerRegistration> VOVDocstore::addDocumentListener(const std::string& documentPath,
                                                                          bool /*includeMetadataChanges*/,
                                                                          VOVDocumentSnapshotBlock listener) {
  platform::dispatch::Block first;
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Listener>();
    id = entry->id = nextListenerId_++;
    entry->documentPath = documentPath;
    entry->documentBlock = std::move(listener);
    std::optional<Error> failure = unavailable();
    if (!failure) failure = takeFailure("listen");
    std::shared_ptr<VOVDocumentSnapshot> snapshot;
    if (!failure) {
      auto document = loadDocument(documentPath);
      if (document.ok()) {
        // Kept as the state the first snapshot shows, so the next write is sent only if it differs
        // from it.
        entry->lastDocument = *document;
        snapshot = documentSnapshot(documentPath, *document);
      } else {
        failure = document.error();
      }
    }
    entry->failed = failure.has_value();
    // A listener that failed is entered too, since delivery() looks it up by id and the error
    // would not reach it otherwise. Its `failed` mark keeps later writes from sending it anything,
    // and it stays until it is removed.
    listeners_.emplace(id, entry);
    first = documentDelivery(id, std::move(snapshot), std::move(failure));
    // Before any change a writer queues for it.
    executor_->async(std::move(first));
  }
  return registration(id);
}

std::shared_ptr<VOVListenerRegistration> VOVDocstore::addQueryListener(const VOVQuerySpec& spec,
                                                                       bool /*includeMetadataChanges*/,
                                                                       VOVQuerySnapshotBlock listener) {
  platform::dispatch::Block first;
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Listener>();
    id = entry->id = nextListenerId_++;
    entry->isQuery = true;
    entry->spec = spec;
    entry->queryBlock = std::move(listener);
    std::optional<Error> failure = unavailable();
    if (!failure) failure = takeFailure("listen");
    std::shared_ptr<VOVQuerySnapshot> snapshot;
    if (!failure) {
      auto result = evaluate(spec);
      if (result.ok()) {
        snapshot = querySnapshot(spec.collectionPath, {}, *result);
        // The result is moved only after the snapshot has been made from it; the other way round
        // the snapshot would be empty.
        entry->lastResult = std::move(*result);
      } else {
        failure = result.error();
      }
    }
    entry->failed = failure.has_value();
    listeners_.emplace(id, entry);
    first = queryDelivery(id, std::move(snapshot), std::move(failure));
    // Before any change a writer queues for it.
    executor_->async(std::move(first));
  }
  return registration(id);
}

void VOVDocstore::removeListener(std::uint64_t id) {
  // Declared outside the inner scope so that it is destroyed after the lock is released.
  // Destroying a block can run other code, which might call the store.
  std::shared_ptr<Listener> removed;
  {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(id);
    // Already removed, so removing a listener twice does no harm.
    if (found == listeners_.end()) return;
    removed = std::move(found->second);
    listeners_.erase(found);
  }
  // The blocks (and what they hold) are released outside the lock.
}

// Works out what a committed write means for each listener and adds the calls to `deliveries`;
// write() queues them. The caller must hold mutex_, as this reads and updates the listeners' last
// seen state.
void VOVDocstore::collectDeliveries(const std::string& documentPath, const std::optional<platform::Dictionary>& before,
                                    const std::optional<platform::Dictionary>& after,
                                    std::vector<platform::dispatch::Block>& deliveries) {
  const std::string collection = parentPath(documentPath);
  std::optional<platform::Result<std::optional<StoredDocument>>> written;
  for (auto& [id, listener] : listeners_) {
    if (listener->failed) continue;
    if (!listener->isQuery) {
      if (listener->documentPath != documentPath) continue;
      // Loaded on first need and then shared, so several listeners on one document cost a single
      // read.
      if (!written) written = loadDocument(documentPath);
      if (!written->ok()) {
        listener->failed = true;
        deliveries.push_back(documentDelivery(id, nullptr, written->error()));
        continue;
      }
      const auto& now = **written;
      // Hides the parameter of the same name: here it is what this listener last saw, not the
      // document before the write.
      const auto& before = listener->lastDocument;
      // Equal when both are absent, or when both are present with equal data. Times are left out,
      // so writing the same data again sends nothing.
      bool same = now.has_value() == before.has_value() && (!now || now->data == before->data);
      if (same) continue;
      listener->lastDocument = now;
      deliveries.push_back(documentDelivery(id, documentSnapshot(documentPath, now), std::nullopt));
      continue;
    }
    if (listener->spec.collectionPath != collection) continue;
    // A document that could be in the result neither before nor after the
    // write leaves the result as it was: no need to read the collection.
    if (!couldMatch(listener->spec, before) && !couldMatch(listener->spec, after)) continue;
    auto result = evaluate(listener->spec);
    if (!result.ok()) {
      // An error is the last thing this listener gets; the check at the top of the loop skips it
      // from now on.
      listener->failed = true;
      deliveries.push_back(queryDelivery(id, nullptr, result.error()));
      continue;
    }
    auto snapshot = querySnapshot(collection, listener->lastResult, *result);
    // The write may have touched a document that passes the filters but falls outside the limit or
    // the cursors. The result is then the same and nothing is sent.
    if (snapshot->documentChanges().empty()) continue;
    listener->lastResult = std::move(*result);
    deliveries.push_back(queryDelivery(id, std::move(snapshot), std::nullopt));
  }
}

}  // namespace services
