#pragma once
// A query over the documents of one collection: comparisons, orderings,
// start and end cursors and a limit. Queries are immutable; each refinement
// returns a new query.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/services/docstore/VOVListenerRegistration.h"
#include "platform/services/docstore/VOVQuerySnapshot.h"

namespace services {

class VOVDocstore;

enum class VOVQueryOperator { Equal, LessThan, LessThanOrEqual, GreaterThan, GreaterThanOrEqual, ArrayContains };

// What a query asks, as the store evaluates it.
struct VOVQuerySpec {
  struct Filter {
    std::string field;  // a dotted field path
    VOVQueryOperator op = VOVQueryOperator::Equal;
    platform::Value value;
  };
  struct Order {
    std::string field;
    bool descending = false;
  };
  std::string collectionPath;
  std::vector<Filter> filters;
  std::vector<Order> orders;
  std::optional<platform::Array> startAt;  // inclusive
  std::optional<platform::Array> endAt;    // inclusive
  std::optional<std::int64_t> limit;
};

using VOVQuerySnapshotBlock =
    std::function<void(std::shared_ptr<VOVQuerySnapshot> snapshot, std::optional<platform::Error> error)>;

class VOVQuery {
 public:
  VOVQuery(std::shared_ptr<VOVDocstore> docstore, VOVQuerySpec spec);
  virtual ~VOVQuery() = default;

  std::shared_ptr<VOVQuery> queryWhereField(const std::string& field, VOVQueryOperator op,
                                            platform::Value value) const;
  std::shared_ptr<VOVQuery> queryWhereFieldIsEqualTo(const std::string& field, platform::Value value) const;
  std::shared_ptr<VOVQuery> queryWhereFieldIsLessThan(const std::string& field, platform::Value value) const;
  std::shared_ptr<VOVQuery> queryWhereFieldIsGreaterThan(const std::string& field, platform::Value value) const;
  std::shared_ptr<VOVQuery> queryWhereFieldIsLessThanOrEqualTo(const std::string& field,
                                                               platform::Value value) const;
  std::shared_ptr<VOVQuery> queryWhereFieldIsGreaterThanOrEqualTo(const std::string& field,
                                                                  platform::Value value) const;
  std::shared_ptr<VOVQuery> queryWhereFieldArrayContains(const std::string& field, platform::Value value) const;
  std::shared_ptr<VOVQuery> queryOrderedByField(const std::string& field, bool descending = false) const;
  // A limit below 1 makes the query fail when it runs.
  std::shared_ptr<VOVQuery> queryLimitedTo(std::int64_t limit) const;
  // Cursors give one value per ordering, in order (fewer is a prefix);
  // without an ordering a single value is compared with the document id.
  std::shared_ptr<VOVQuery> queryStartingAtValues(platform::Array values) const;
  std::shared_ptr<VOVQuery> queryEndingAtValues(platform::Array values) const;

  // One snapshot of the matching documents, on the store's executor.
  void getDocumentsWithCompletion(VOVQuerySnapshotBlock completion) const;
  // A first snapshot, then one per change of the result, on the store's
  // executor, never before this call has returned.
  std::shared_ptr<VOVListenerRegistration> addSnapshotListenerWithIncludeMetadataChanges(
      bool includeMetadataChanges, VOVQuerySnapshotBlock listener) const;
  std::shared_ptr<VOVListenerRegistration> addSnapshotListener(VOVQuerySnapshotBlock listener) const {
    return addSnapshotListenerWithIncludeMetadataChanges(false, std::move(listener));
  }

  const VOVQuerySpec& spec() const { return spec_; }
  const std::shared_ptr<VOVDocstore>& docstore() const { return docstore_; }

 protected:
  std::shared_ptr<VOVDocstore> docstore_;
  VOVQuerySpec spec_;
};

}  // namespace services
