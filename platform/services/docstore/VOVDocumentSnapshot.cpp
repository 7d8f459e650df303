/*
 * Keeps one read result as fixed values beside a shared document reference; absent data is what
 * marks a document that does not exist.
 */
#include "platform/services/docstore/VOVDocumentSnapshot.h"

#include "platform/services/docstore/VOVDocumentReference.h"

namespace services {

VOVDocumentSnapshot::VOVDocumentSnapshot(std::shared_ptr<VOVDocumentReference> reference,
                                         std::optional<platform::Dictionary> data,
                                         std::optional<VOVTimestamp> createTime,
                                         std::optional<VOVTimestamp> updateTime)
    : reference_(std::move(reference)),
      data_(std::move(data)),
      createTime_(createTime),
      updateTime_(updateTime) {}

// The string belongs to the reference, which must not be null and which this snapshot keeps alive.
const std::string& VOVDocumentSnapshot::documentID() const { return reference_->documentID(); }

}  // namespace services
