/*
 * Turns calls on one document path into operations of the shared store, which does the reading,
 * writing and listening. The reference holds no document data, so each call acts on what is stored
 * by then. It shares ownership of the store, keeping it alive.
 */
#include "platform/services/docstore/VOVDocumentReference.h"

#include "platform/services/docstore/VOVDocstore.h"

namespace services {

VOVDocumentReference::VOVDocumentReference(std::shared_ptr<VOVDocstore> docstore, std::string path)
    : docstore_(std::move(docstore)), path_(std::move(path)) {
  // The id is the last segment: "users/ada" gives "ada", and a path without a slash is its own id.
  auto slash = path_.rfind('/');
  documentID_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::shared_ptr<VOVCollectionReference> VOVDocumentReference::parent() const {
  // Cuts the last segment, so "users/ada/posts/p1" gives "users/ada/posts".
  return std::make_shared<VOVCollectionReference>(docstore_, path_.substr(0, path_.rfind('/')));
}

std::shared_ptr<VOVCollectionReference> VOVDocumentReference::collectionWithPath(std::string_view path) const {
  // An even-length document path needs an odd-length suffix: "posts" below "users/ada" makes three
  // segments and is accepted, "posts/p1" makes four and yields null.
  return docstore_->collectionWithPath(path_ + "/" + std::string(path));
}

void VOVDocumentReference::setData(platform::Dictionary data, VOVDocstoreCompletion completion) {
  docstore_->write(path_, VOVDocstore::WriteKind::Set, std::move(data), std::move(completion));
}

void VOVDocumentReference::setData(platform::Dictionary data, bool merge, VOVDocstoreCompletion completion) {
  docstore_->write(path_, merge ? VOVDocstore::WriteKind::Merge : VOVDocstore::WriteKind::Set, std::move(data),
                   std::move(completion));
}

void VOVDocumentReference::updateData(platform::Dictionary fields, VOVDocstoreCompletion completion) {
  docstore_->write(path_, VOVDocstore::WriteKind::Update, std::move(fields), std::move(completion));
}

void VOVDocumentReference::deleteDocumentWithCompletion(VOVDocstoreCompletion completion) {
  // A delete carries no fields, hence the empty dictionary.
  docstore_->write(path_, VOVDocstore::WriteKind::Delete, {}, std::move(completion));
}

void VOVDocumentReference::getDocumentWithCompletion(VOVDocumentSnapshotBlock completion) {
  docstore_->getDocument(path_, std::move(completion));
}

std::shared_ptr<VOVListenerRegistration> VOVDocumentReference::addSnapshotListenerWithIncludeMetadataChanges(
    bool includeMetadataChanges, VOVDocumentSnapshotBlock listener) {
  return docstore_->addDocumentListener(path_, includeMetadataChanges, std::move(listener));
}

}  // namespace services
