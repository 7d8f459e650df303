/*
 * Derives document references from a collection's path and hands new documents to the store to
 * write. Path checks, id generation and the write itself are left to VOVDocstore.
 */
#include "platform/services/docstore/VOVCollectionReference.h"

#include "platform/services/docstore/VOVDocstore.h"
#include "platform/services/docstore/VOVDocumentReference.h"

namespace services {

VOVCollectionReference::VOVCollectionReference(std::shared_ptr<VOVDocstore> docstore, std::string path)
    : VOVQuery(std::move(docstore), VOVQuerySpec{std::move(path), {}, {}, {}, {}, {}}) {}

std::string VOVCollectionReference::collectionID() const {
  auto slash = path().rfind('/');
  return slash == std::string::npos ? path() : path().substr(slash + 1);
}

std::shared_ptr<VOVDocumentReference> VOVCollectionReference::documentWithPath(std::string_view path) const {
  // Joining first lets the store check the whole path: in "users", an empty path gives "users/"
  // and "ada/posts" gives three segments, and both are refused.
  return docstore_->documentWithPath(this->path() + "/" + std::string(path));
}

std::shared_ptr<VOVDocumentReference> VOVCollectionReference::documentWithAutoID() const {
  auto id = docstore_->newDocumentID(path());
  if (!id) return nullptr;
  return std::make_shared<VOVDocumentReference>(docstore_, path() + "/" + *id);
}

std::shared_ptr<VOVDocumentReference> VOVCollectionReference::addDocumentWithData(platform::Dictionary data,
                                                                                  VOVDocstoreCompletion completion) {
  auto document = documentWithAutoID();
  if (!document) {
    docstore_->fail(std::move(completion), kVOVDocstoreErrorAborted, "No free document id could be made in " + path());
    return nullptr;
  }
  // Create rather than Set, because the id is not reserved: if another writer takes it first, the
  // write fails instead of overwriting.
  docstore_->write(document->path(), VOVDocstore::WriteKind::Create, std::move(data), std::move(completion));
  return document;
}

}  // namespace services
