#pragma once
// The local document store: collections of documents by path, kept in one
// SQLite file of the sandbox, each document's fields stored encoded.
// Completions and listener snapshots run on the store's executor, never
// inside the call that caused them; times come from the store's clock.
//
// Errors use the domain kVOVDocstoreErrorDomain with the codes below.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Sandbox.h"
#include "platform/services/docstore/VOVCollectionReference.h"
#include "platform/services/docstore/VOVDocumentReference.h"
#include "platform/services/docstore/VOVQuery.h"
#include "platform/services/docstore/VOVTimestamp.h"

namespace services {

class ServiceDatabase;

inline constexpr const char* kVOVDocstoreErrorDomain = "VOVDocstoreErrorDomain";

enum VOVDocstoreErrorCode : std::int64_t {
  kVOVDocstoreErrorInvalidArgument = 3,  // malformed path, field path, query or data
  kVOVDocstoreErrorNotFound = 5,         // update of a document that does not exist
  kVOVDocstoreErrorAlreadyExists = 6,    // a generated id met an existing document
  kVOVDocstoreErrorAborted = 10,         // no free document id could be made
  kVOVDocstoreErrorInternal = 13,        // the database failed
  kVOVDocstoreErrorUnavailable = 14,     // the database could not be opened
  kVOVDocstoreErrorDataLoss = 15,        // stored bytes that cannot be read
};

class VOVDocstore : public std::enable_shared_from_this<VOVDocstore> {
 public:
  struct Options {
    std::filesystem::path databasePath;                         // empty: defaultDatabasePath(current sandbox)
    std::shared_ptr<platform::dispatch::Clock> clock;           // empty: the system clock
    std::shared_ptr<platform::dispatch::Executor> executor;     // empty: a serial queue "VOVDocstore"
  };

  // A store that cannot open its file still answers, with
  // kVOVDocstoreErrorUnavailable for every operation (logged once).
  static std::shared_ptr<VOVDocstore> create(Options options = {});
  // The process default, rooted in the current sandbox, made on first use.
  static std::shared_ptr<VOVDocstore> docstore();
  // Replaces the process default (tests); null makes the next docstore()
  // build a fresh one.
  static void setDocstore(std::shared_ptr<VOVDocstore> docstore);
  static std::filesystem::path defaultDatabasePath(const platform::Sandbox& sandbox);

  ~VOVDocstore();

  // An odd number of non-empty segments ("users", "users/ada/posts");
  // nothing for any other path.
  std::shared_ptr<VOVCollectionReference> collectionWithPath(std::string_view path);
  // An even number of non-empty segments ("users/ada"); nothing otherwise.
  std::shared_ptr<VOVDocumentReference> documentWithPath(std::string_view path);

  // Now on the store's clock, for the fields a caller stamps itself.
  VOVTimestamp currentTimestamp() const;
  platform::dispatch::Executor& executor() const { return *executor_; }
  bool isAvailable() const { return database_ != nullptr; }

  // The next call of the named operation fails with the error instead of
  // running: "write" (any write), "get" (a document read), "query" (a
  // collection read), "listen" (a new listener gets it as its only event).
  void injectFailure(const std::string& operation, platform::Error error);
  std::size_t listenerCount() const;

  // ---- used by the references and queries
  enum class WriteKind { Create, Set, Merge, Update, Delete };
  void write(const std::string& documentPath, WriteKind kind, platform::Dictionary data,
             VOVDocstoreCompletion completion);
  void getDocument(const std::string& documentPath, VOVDocumentSnapshotBlock completion);
  void runQuery(const VOVQuerySpec& spec, VOVQuerySnapshotBlock completion);
  std::shared_ptr<VOVListenerRegistration> addDocumentListener(const std::string& documentPath,
                                                               bool includeMetadataChanges,
                                                               VOVDocumentSnapshotBlock listener);
  std::shared_ptr<VOVListenerRegistration> addQueryListener(const VOVQuerySpec& spec, bool includeMetadataChanges,
                                                            VOVQuerySnapshotBlock listener);
  // A 20-character id (letters and digits) that no document of the
  // collection has; nothing when the random source fails or every draw of a
  // bounded number met an existing document.
  std::optional<std::string> newDocumentID(const std::string& collectionPath);
  // Runs the completion on the executor with an error of this domain.
  void fail(VOVDocstoreCompletion completion, std::int64_t code, std::string description);

  struct StoredDocument {
    std::string id;
    platform::Dictionary data;
    double createTime = 0;
    double updateTime = 0;
  };
  struct Listener;

 private:
  explicit VOVDocstore(Options options);

  std::optional<platform::Error> takeFailure(const std::string& operation);
  std::optional<platform::Error> unavailable() const;
  platform::Result<std::optional<StoredDocument>> loadDocument(const std::string& path);
  platform::Result<std::vector<StoredDocument>> evaluate(const VOVQuerySpec& spec);
  std::shared_ptr<VOVDocumentSnapshot> documentSnapshot(const std::string& path,
                                                        const std::optional<StoredDocument>& document);
  std::shared_ptr<VOVQuerySnapshot> querySnapshot(const std::string& collectionPath,
                                                  const std::vector<StoredDocument>& before,
                                                  const std::vector<StoredDocument>& after);
  // Called with the mutex held after a committed write: the deliveries of
  // every listener whose view changed.
  void collectDeliveries(const std::string& documentPath, const std::optional<platform::Dictionary>& before,
                         const std::optional<platform::Dictionary>& after,
                         std::vector<platform::dispatch::Block>& deliveries);
  // Runs `call` on the listener unless it was removed by then.
  platform::dispatch::Block delivery(std::uint64_t id, std::function<void(const Listener&)> call);
  platform::dispatch::Block documentDelivery(std::uint64_t id, std::shared_ptr<VOVDocumentSnapshot> snapshot,
                                             std::optional<platform::Error> error);
  platform::dispatch::Block queryDelivery(std::uint64_t id, std::shared_ptr<VOVQuerySnapshot> snapshot,
                                          std::optional<platform::Error> error);
  std::shared_ptr<VOVListenerRegistration> registration(std::uint64_t id);
  void removeListener(std::uint64_t id);

  std::shared_ptr<platform::dispatch::Clock> clock_;
  std::shared_ptr<platform::dispatch::Executor> executor_;
  mutable std::mutex mutex_;
  std::unique_ptr<ServiceDatabase> database_;
  std::map<std::string, platform::Error> failures_;
  std::map<std::uint64_t, std::shared_ptr<Listener>> listeners_;
  std::uint64_t nextListenerId_ = 1;
};

}  // namespace services
