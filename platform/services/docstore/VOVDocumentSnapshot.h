#pragma once
// One document as read at one moment: its reference, whether it exists, its
// fields, and when it was created and last written.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/services/docstore/VOVTimestamp.h"

namespace services {

class VOVDocumentReference;

// Where a snapshot comes from. The local store has no cache and no writes
// waiting for a server: both are always false.
struct VOVSnapshotMetadata {
  bool hasPendingWrites = false;
  bool isFromCache = false;
};

class VOVDocumentSnapshot {
 public:
  VOVDocumentSnapshot(std::shared_ptr<VOVDocumentReference> reference, std::optional<platform::Dictionary> data,
                      std::optional<VOVTimestamp> createTime = std::nullopt,
                      std::optional<VOVTimestamp> updateTime = std::nullopt);

  const std::string& documentID() const;
  const std::shared_ptr<VOVDocumentReference>& reference() const { return reference_; }
  bool exists() const { return data_.has_value(); }
  // The fields; nothing when the document does not exist.
  const std::optional<platform::Dictionary>& data() const { return data_; }
  const VOVSnapshotMetadata& metadata() const { return metadata_; }
  const std::optional<VOVTimestamp>& createTime() const { return createTime_; }
  const std::optional<VOVTimestamp>& updateTime() const { return updateTime_; }

 private:
  std::shared_ptr<VOVDocumentReference> reference_;
  std::optional<platform::Dictionary> data_;
  std::optional<VOVTimestamp> createTime_;
  std::optional<VOVTimestamp> updateTime_;
  VOVSnapshotMetadata metadata_;
};

}  // namespace services
