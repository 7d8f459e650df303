/*
 * Takes over both lists by move, so a snapshot holds its own lists while sharing the documents in
 * them.
 */
#include "platform/services/docstore/VOVQuerySnapshot.h"

namespace services {

VOVQuerySnapshot::VOVQuerySnapshot(std::vector<std::shared_ptr<VOVDocumentSnapshot>> documents,
                                   std::vector<VOVDocumentChange> documentChanges)
    : documents_(std::move(documents)), documentChanges_(std::move(documentChanges)) {}

}  // namespace services
