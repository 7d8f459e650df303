#pragma once
// A collection by its path ("users", "users/ada/posts"): the query of all its
// documents, the way to its documents, and adding a document under a
// generated id.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/services/docstore/VOVQuery.h"

namespace services {

class VOVDocumentReference;

using VOVDocstoreCompletion = std::function<void(std::optional<platform::Error> error)>;

class VOVCollectionReference : public VOVQuery {
 public:
  VOVCollectionReference(std::shared_ptr<VOVDocstore> docstore, std::string path);

  const std::string& path() const { return spec_.collectionPath; }
  // The last segment of the path.
  std::string collectionID() const;

  // A document of this collection ("ada"), or of a collection below it
  // ("ada/posts/first"); nothing for an empty or malformed path.
  std::shared_ptr<VOVDocumentReference> documentWithPath(std::string_view path) const;
  // A document under a fresh 20-character id.
  std::shared_ptr<VOVDocumentReference> documentWithAutoID() const;

  // Writes the data as a new document under a generated id (one not in use)
  // and returns its reference; the completion runs on the store's executor.
  // Nothing comes back when no free id could be made (the completion has the
  // error).
  std::shared_ptr<VOVDocumentReference> addDocumentWithData(platform::Dictionary data,
                                                            VOVDocstoreCompletion completion);
};

}  // namespace services
