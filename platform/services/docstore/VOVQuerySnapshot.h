#pragma once
// The documents a query matched at one moment, in the query's order, and
// what changed since the listener's previous snapshot.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/services/docstore/VOVDocumentSnapshot.h"

namespace services {

enum class VOVDocumentChangeType : int { Added = 0, Modified = 1, Removed = 2 };

struct VOVDocumentChange {
  VOVDocumentChangeType type = VOVDocumentChangeType::Added;
  std::shared_ptr<VOVDocumentSnapshot> document;
  // Positions in the previous and the new result; -1 where the document is
  // not part of that result.
  std::int64_t oldIndex = -1;
  std::int64_t newIndex = -1;
};

class VOVQuerySnapshot {
 public:
  VOVQuerySnapshot(std::vector<std::shared_ptr<VOVDocumentSnapshot>> documents,
                   std::vector<VOVDocumentChange> documentChanges);

  const std::vector<std::shared_ptr<VOVDocumentSnapshot>>& documents() const { return documents_; }
  // Removed documents first (by their old position), then added and
  // modified ones by their new position.
  const std::vector<VOVDocumentChange>& documentChanges() const { return documentChanges_; }
  const VOVSnapshotMetadata& metadata() const { return metadata_; }
  std::size_t count() const { return documents_.size(); }
  bool isEmpty() const { return documents_.empty(); }

 private:
  std::vector<std::shared_ptr<VOVDocumentSnapshot>> documents_;
  std::vector<VOVDocumentChange> documentChanges_;
  VOVSnapshotMetadata metadata_;
};

}  // namespace services
