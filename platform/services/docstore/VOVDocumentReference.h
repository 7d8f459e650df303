#pragma once
// A document by its path ("users/ada"): writing, updating, deleting and
// reading it, and listening to it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/services/docstore/VOVCollectionReference.h"
#include "platform/services/docstore/VOVDocumentSnapshot.h"
#include "platform/services/docstore/VOVListenerRegistration.h"

namespace services {

class VOVDocstore;

using VOVDocumentSnapshotBlock =
    std::function<void(std::shared_ptr<VOVDocumentSnapshot> snapshot, std::optional<platform::Error> error)>;

class VOVDocumentReference : public std::enable_shared_from_this<VOVDocumentReference> {
 public:
  VOVDocumentReference(std::shared_ptr<VOVDocstore> docstore, std::string path);

  const std::string& documentID() const { return documentID_; }
  const std::string& path() const { return path_; }
  std::shared_ptr<VOVCollectionReference> parent() const;
  // A collection below this document; nothing for a malformed path.
  std::shared_ptr<VOVCollectionReference> collectionWithPath(std::string_view path) const;

  // Replaces the document (creating it when absent).
  void setData(platform::Dictionary data, VOVDocstoreCompletion completion);
  // With merge, maps are merged into the stored ones key by key.
  void setData(platform::Dictionary data, bool merge, VOVDocstoreCompletion completion);
  // Changes the given fields (keys are dotted field paths); fails with
  // kVOVDocstoreErrorNotFound when the document does not exist.
  void updateData(platform::Dictionary fields, VOVDocstoreCompletion completion);
  // Deleting a document that does not exist succeeds.
  void deleteDocumentWithCompletion(VOVDocstoreCompletion completion);
  void getDocumentWithCompletion(VOVDocumentSnapshotBlock completion);

  // A first snapshot, then one per change of the document, on the store's
  // executor, never before this call has returned.
  std::shared_ptr<VOVListenerRegistration> addSnapshotListenerWithIncludeMetadataChanges(
      bool includeMetadataChanges, VOVDocumentSnapshotBlock listener);
  std::shared_ptr<VOVListenerRegistration> addSnapshotListener(VOVDocumentSnapshotBlock listener) {
    return addSnapshotListenerWithIncludeMetadataChanges(false, std::move(listener));
  }

 private:
  std::shared_ptr<VOVDocstore> docstore_;
  std::string path_;
  std::string documentID_;
};

}  // namespace services
