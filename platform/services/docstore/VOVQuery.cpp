/*
 * Builds a query step by step and hands it to the store to run. A refinement copies the current
 * spec, changes one part of the copy and wraps it in a new query that shares the same store, so
 * one base query can be refined in several directions without the results affecting each other.
 * The comparison shorthands go through queryWhereField. Nothing is evaluated or checked here: the
 * spec reaches the store when documents are requested or a listener is added.
 */
#include "platform/services/docstore/VOVQuery.h"

#include "platform/services/docstore/VOVDocstore.h"

namespace services {

VOVQuery::VOVQuery(std::shared_ptr<VOVDocstore> docstore, VOVQuerySpec spec)
    : docstore_(std::move(docstore)), spec_(std::move(spec)) {}

std::shared_ptr<VOVQuery> VOVQuery::queryWhereField(const std::string& field, VOVQueryOperator op,
                                                    platform::Value value) const {
  auto spec = spec_;
  // Filters add up in call order: asking for age >= 18 and then for age < 65 leaves two entries,
  // the first still in place.
  spec.filters.push_back({field, op, std::move(value)});
  return std::make_shared<VOVQuery>(docstore_, std::move(spec));
}

std::shared_ptr<VOVQuery> VOVQuery::queryWhereFieldIsEqualTo(const std::string& field, platform::Value value) const {
  return queryWhereField(field, VOVQueryOperator::Equal, std::move(value));
}
std::shared_ptr<VOVQuery> VOVQuery::queryWhereFieldIsLessThan(const std::string& field,
                                                              platform::Value value) const {
  return queryWhereField(field, VOVQueryOperator::LessThan, std::move(value));
}
std::shared_ptr<VOVQuery> VOVQuery::queryWhereFieldIsGreaterThan(const std::string& field,
                                                                 platform::Value value) const {
  return queryWhereField(field, VOVQueryOperator::GreaterThan, std::move(value));
}
std::shared_ptr<VOVQuery> VOVQuery::queryWhereFieldIsLessThanOrEqualTo(const std::string& field,
                                                                       platform::Value value) const {
  return queryWhereField(field, VOVQueryOperator::LessThanOrEqual, std::move(value));
}
std::shared_ptr<VOVQuery> VOVQuery::queryWhereFieldIsGreaterThanOrEqualTo(const std::string& field,
                                                                          platform::Value value) const {
  return queryWhereField(field, VOVQueryOperator::GreaterThanOrEqual, std::move(value));
}
std::shared_ptr<VOVQuery> VOVQuery::queryWhereFieldArrayContains(const std::string& field,
                                                                 platform::Value value) const {
  return queryWhereField(field, VOVQueryOperator::ArrayContains, std::move(value));
}

std::shared_ptr<VOVQuery> VOVQuery::queryOrderedByField(const std::string& field, bool descending) const {
  auto spec = spec_;
  // A second ordering goes behind the first, and cursor values are matched to orderings by this
  // position.
  spec.orders.push_back({field, descending});
  return std::make_shared<VOVQuery>(docstore_, std::move(spec));
}

std::shared_ptr<VOVQuery> VOVQuery::queryLimitedTo(std::int64_t limit) const {
  auto spec = spec_;
  // Replaces an earlier limit, so 5 followed by 2 leaves 2; zero and negative values are stored as
  // given.
  spec.limit = limit;
  return std::make_shared<VOVQuery>(docstore_, std::move(spec));
}

std::shared_ptr<VOVQuery> VOVQuery::queryStartingAtValues(platform::Array values) const {
  auto spec = spec_;
  spec.startAt = std::move(values);
  return std::make_shared<VOVQuery>(docstore_, std::move(spec));
}

std::shared_ptr<VOVQuery> VOVQuery::queryEndingAtValues(platform::Array values) const {
  auto spec = spec_;
  spec.endAt = std::move(values);
  return std::make_shared<VOVQuery>(docstore_, std::move(spec));
}

// The store is dereferenced without a check, so the query must have been built with one. The spec
// is only read, so the same query can be run again.
void VOVQuery::getDocumentsWithCompletion(VOVQuerySnapshotBlock completion) const {
  docstore_->runQuery(spec_, std::move(completion));
}

std::shared_ptr<VOVListenerRegistration> VOVQuery::addSnapshotListenerWithIncludeMetadataChanges(
    bool includeMetadataChanges, VOVQuerySnapshotBlock listener) const {
  return docstore_->addQueryListener(spec_, includeMetadataChanges, std::move(listener));
}

}  // namespace services
