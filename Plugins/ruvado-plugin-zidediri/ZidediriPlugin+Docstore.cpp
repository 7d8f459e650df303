// The Docstore actions: single documents (add, set, update, delete, exists,
// fetch), collection reads narrowed by the page's filter list, and snapshot
// listeners kept under ids the page can remove. Data leaves for the page
// through sanitizeDocstoreData, so that every answer is plain JSON.

#include <cmath>
#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"
#include "platform/foundation/Base64.h"
#include "platform/services/docstore/VOVCollectionReference.h"
#include "platform/services/docstore/VOVDocstore.h"
#include "platform/services/docstore/VOVDocumentReference.h"
#include "platform/services/docstore/VOVDocumentSnapshot.h"
#include "platform/services/docstore/VOVListenerRegistration.h"
#include "platform/services/docstore/VOVQuery.h"
#include "platform/services/docstore/VOVQuerySnapshot.h"
#include "platform/services/docstore/VOVTimestamp.h"

using platform::Dictionary;
using platform::Value;
using zidediri::positionalArgument;
using zidediri::stringValueOf;

namespace {

// The store handed over through setDocstore, with the mutex that must be held for each read or
// write of the pointer.
struct DocstoreState {
  std::mutex mutex;
  std::shared_ptr<services::VOVDocstore> docstore;
};

// The static local is built on first use, and the language makes that first call safe from several
// threads at once.
DocstoreState& docstoreState() {
  static DocstoreState s;
  return s;
}

// Returns a copy, because the command's arguments are const and the add, set and update actions
// write their own timestamp fields into the document.
Dictionary documentArgument(const RVDInvokedUrlCommand& command, std::size_t index) {
  const Value& v = positionalArgument(command, index);
  if (!v.isDictionary()) throw std::invalid_argument("The document must be an object");
  return *v.asDictionary();
}

// Turns the path argument into a collection that is never null: a path the store rejects throws
// here, so callers use the result without a check of their own.
std::shared_ptr<services::VOVCollectionReference> collectionAt(const RVDInvokedUrlCommand& command,
                                                               std::size_t index) {
  const auto path = stringValueOf(positionalArgument(command, index), "The collection path");
  auto collection = ZidediriPlugin::docstore()->collectionWithPath(path);
  if (!collection) throw std::invalid_argument("Invalid collection path: " + path);
  return collection;
}

// Marks a result as one of a series, so that the callback id stays usable afterwards. Listeners
// need this because their id and all later change events go out under one callback id.
RVDPluginResult kept(RVDPluginResult result) {
  result.setKeepCallbackAsBool(true);
  return result;
}

}  // namespace

// --- the instance and the conversion ------------------------------------------------

void ZidediriPlugin::setDocstore(std::shared_ptr<services::VOVDocstore> docstore) {
  std::lock_guard lock(docstoreState().mutex);
  docstoreState().docstore = std::move(docstore);
}

std::shared_ptr<services::VOVDocstore> ZidediriPlugin::docstore() {
  {
    // The lock covers only the look at the handed-over store and ends before the default is asked
    // for. The default is not saved in the state, so a later setDocstore still takes effect on the
    // next call.
    std::lock_guard lock(docstoreState().mutex);
    if (docstoreState().docstore) return docstoreState().docstore;
  }
  // Not handed over by the launch: the same process default it would be.
  return services::VOVDocstore::docstore();
}

// Converts one value to what JSON can carry, calling itself for list elements and going through
// sanitiseDocstoreDataDictionary for objects. std::nullopt means that the value cannot be carried,
// and the caller decides what to do: {"a": NaN, "b": [1, Infinity]} becomes {"b": [1, null]},
// since an object drops the key while a list must keep its positions.
std::optional<Value> ZidediriPlugin::sanitizeDocstoreData(const Value& value) {
  if (value.isDictionary()) return Value(sanitiseDocstoreDataDictionary(*value.asDictionary()));
  if (value.isArray()) {
    platform::Array out;
    for (const auto& element : *value.asArray()) {
      // A number JSON cannot carry keeps its place in the list as null.
      auto converted = sanitizeDocstoreData(element);
      out.emplace_back(converted ? std::move(*converted) : Value());
    }
    return Value(std::move(out));
  }
  // The check comes before asDate is dereferenced. The page gets the time as two whole numbers in
  // an object, not as a date.
  if (services::VOVTimestamp::isTimestamp(value)) {
    const auto t = services::VOVTimestamp::timestampWithDate(*value.asDate());
    return Value(Dictionary{{"nanoseconds", static_cast<std::int64_t>(t.nanoseconds())}, {"seconds", t.seconds()}});
  }
  // Booleans are left out here and reach the last return unchanged. NaN and both infinities have
  // no JSON form and give std::nullopt.
  if (value.isNumber() && !value.isBool()) {
    if (!std::isfinite(value.doubleValue())) return std::nullopt;
    return value;
  }
  // Bytes travel as base64 text.
  if (value.isData()) return Value(platform::base64Encode(*value.asData()));
  return value;
}

Dictionary ZidediriPlugin::sanitiseDocstoreDataDictionary(const Dictionary& data) {
  Dictionary out;
  for (const auto& [key, value] : data) {
    // A key whose value cannot be converted is left out of the result, so the page sees it as
    // absent and not as null.
    if (auto converted = sanitizeDocstoreData(value)) out[key] = std::move(*converted);
  }
  return out;
}

// --- documents --------------------------------------------------------------------

void ZidediriPlugin::addDocumentToDocstoreCollection(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    Dictionary document = documentArgument(command, 0);
    auto collection = collectionAt(command, 1);
    positionalArgument(command, 2);  // the switch: present is on, whatever it holds
    auto store = docstore();
    // Both fields are written after the page's document was copied, so they replace any fields of
    // the same names that the page sent.
    document["created"] = store->currentTimestamp().value();
    document["lastUpdate"] = store->currentTimestamp().value();
    auto plugin = self();
    // The completion needs the id of the reference that addDocumentWithData is still about to
    // return. Both sides therefore share this holder, which is empty until the assignment below.
    auto reference = std::make_shared<std::shared_ptr<services::VOVDocumentReference>>();
    auto mutex = std::make_shared<std::mutex>();
    // Held until the returned reference is stored. A completion that starts early on another
    // thread waits at its own lock_guard and then finds the reference set. The completion must not
    // run on this thread inside the call, because it would wait for a lock that this thread holds.
    std::unique_lock lock(*mutex);
    *reference = collection->addDocumentWithData(
        std::move(document), [plugin, command, reference, mutex](std::optional<platform::Error> error) {
          std::lock_guard lock(*mutex);
          plugin->handleStringResultWithPotentialError(error, command, *reference ? (*reference)->documentID() : "");
        });
  });
}

// Writes the document under an id chosen by the page. Unlike the add action it stamps only
// lastUpdate and sets no created field.
void ZidediriPlugin::setDocumentInDocstoreCollection(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const auto id = stringValueOf(positionalArgument(command, 0), "The document id");
    Dictionary document = documentArgument(command, 1);
    auto collection = collectionAt(command, 2);
    positionalArgument(command, 3);
    auto reference = collection->documentWithPath(id);
    // A rejected id throws here, while the update action answers the same case with a fixed
    // message.
    if (!reference) throw std::invalid_argument("Invalid document id: " + id);
    document["lastUpdate"] = docstore()->currentTimestamp().value();
    auto plugin = self();
    reference->setData(std::move(document), [plugin, command](std::optional<platform::Error> error) {
      plugin->handleEmptyResultWithPotentialError(error, command);
    });
  });
}

void ZidediriPlugin::updateDocumentInDocstoreCollection(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const auto id = stringValueOf(positionalArgument(command, 0), "The document id");
    Dictionary fields = documentArgument(command, 1);
    auto collection = collectionAt(command, 2);
    positionalArgument(command, 3);
    auto reference = collection->documentWithPath(id);
    if (!reference) {
      sendPluginErrorWithMessage("Document not found in collection", command);
      return;
    }
    // Stamped into the fields to be updated, so even an update with an empty object from the page
    // changes lastUpdate.
    fields["lastUpdate"] = docstore()->currentTimestamp().value();
    auto plugin = self();
    reference->updateData(std::move(fields), [plugin, command](std::optional<platform::Error> error) {
      plugin->handleEmptyResultWithPotentialError(error, command);
    });
  });
}

void ZidediriPlugin::deleteDocumentFromDocstoreCollection(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const auto id = stringValueOf(positionalArgument(command, 0), "The document id");
    auto collection = collectionAt(command, 1);
    auto reference = collection->documentWithPath(id);
    if (!reference) throw std::invalid_argument("Invalid document id: " + id);
    auto plugin = self();
    // The completion holds the plugin through self() and its own copy of the command, as it may
    // run after this lambda has ended and its captures are gone.
    reference->deleteDocumentWithCompletion([plugin, command](std::optional<platform::Error> error) {
      plugin->handleEmptyResultWithPotentialError(error, command);
    });
  });
}

// Reads the document and answers whether the snapshot has data. There is no lighter query behind
// it: the whole document is fetched for the one boolean.
void ZidediriPlugin::documentExistsInDocstoreCollection(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const auto id = stringValueOf(positionalArgument(command, 0), "The document id");
    auto collection = collectionAt(command, 1);
    auto reference = collection->documentWithPath(id);
    if (!reference) {
      sendPluginErrorWithMessage("Collection not found", command);
      return;
    }
    auto plugin = self();
    reference->getDocumentWithCompletion(
        [plugin, command](std::shared_ptr<services::VOVDocumentSnapshot> snapshot, std::optional<platform::Error> error) {
          // A snapshot without data means that the document is not there and gives false. The null
          // check comes first because a failed read may bring no snapshot.
          plugin->handleBoolResultWithPotentialError(error, command, snapshot && snapshot->data().has_value());
        });
  });
}

void ZidediriPlugin::fetchDocumentInDocstoreCollection(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const auto id = stringValueOf(positionalArgument(command, 0), "The document id");
    auto collection = collectionAt(command, 1);
    auto reference = collection->documentWithPath(id);
    if (!reference) {
      sendPluginErrorWithMessage("Collection not found", command);
      return;
    }
    auto plugin = self();
    reference->getDocumentWithCompletion(
        [plugin, command](std::shared_ptr<services::VOVDocumentSnapshot> snapshot, std::optional<platform::Error> error) {
          // The completion may run after the inBackground body has ended, so it gets a guarded of
          // its own for whatever the conversion or the sending throws.
          plugin->guarded(command, [&] {
            if (error) {
              // The store's error is looked at first, so a failed read is not reported to the page
              // as a missing document.
              plugin->sendPluginErrorWithMessage(error->description, command);
            } else if (!snapshot || !snapshot->data()) {
              plugin->sendPluginErrorWithMessage("Document not found in collection", command);
            } else {
              plugin->send(RVDPluginResult::resultWithStatusMessageAsDictionary(
                               RVDCommandStatus_OK, sanitiseDocstoreDataDictionary(*snapshot->data())),
                           command.callbackId());
            }
          });
        });
  });
}

// --- queries ----------------------------------------------------------------------

Value ZidediriPlugin::getFilterValueAsType(const platform::Array& filter, std::size_t valueIndex,
                                           std::size_t typeIndex) {
  // Both positions are checked before either is read. Without the value or its type name the
  // filter is refused, not guessed at.
  if (valueIndex >= filter.size() || typeIndex >= filter.size()) {
    throw std::out_of_range("index " + std::to_string(std::max(valueIndex, typeIndex)) + " beyond bounds [0 .. " +
                            std::to_string(filter.size() - 1) + "]");
  }
  const Value& value = filter[valueIndex];
  // The type name is sent by the page next to the value and decides the conversion. In ["where",
  // "age", ">=", "21", "integer"] the value at 3 is text and the type at 4 is integer, so the
  // query compares with the number 21.
  const std::string type = stringValueOf(filter[typeIndex], "The filter value type");
  if (type == "boolean") {
    if (value.isNumber() || value.isString()) return Value(value.boolValue());
    return value;
  }
  if (type == "integer" || type == "long") {
    // Only text is converted. A value that is already a number passes through as it is, so a
    // fraction sent as integer is not cut off here.
    if (value.isString()) return Value(platform::reading::integerValue(*value.asString()));
    return value;
  }
  if (type == "double") {
    if (value.isString()) return Value(platform::reading::doubleValue(*value.asString()));
    return value;
  }
  // Any other type name is treated as text, so 21 becomes "21". Booleans are tested first so that
  // they turn into true or false and cannot fall into the number branch. Null, lists and objects
  // are returned unchanged.
  if (value.isBool()) return Value(value.boolValue() ? "true" : "false");
  if (value.isNumber()) return Value(value.stringValue());
  return value;
}

// Applies the page's filters one after the other, each to the query that the one before it
// returned, so the order of the list is kept. A malformed filter throws and the whole query is
// given up. An entry whose kind matches none of the branches adds nothing.
std::shared_ptr<services::VOVQuery> ZidediriPlugin::applyFiltersToDocstoreCollectionQuery(
    const platform::Array& filters, std::shared_ptr<services::VOVQuery> query) {
  // Bounds check for filter entries, which come from the page and may be too short. Indexing the
  // array directly would read past its end.
  auto element = [](const platform::Array& filter, std::size_t i) -> const Value& {
    if (i >= filter.size()) {
      throw std::out_of_range("index " + std::to_string(i) + " beyond bounds [0 .. " +
                              std::to_string(filter.size()) + ")");
    }
    return filter[i];
  };
  // The cursor calls take a list of values, one for each ordering field. A single value is
  // wrapped, so 5 becomes [5], and a list is passed as it is.
  auto asArray = [](const Value& v) {
    if (v.isArray()) return *v.asArray();
    return platform::Array{v};
  };
  for (const auto& entry : filters) {
    if (!entry.isArray()) throw std::invalid_argument("A filter must be an array");
    const auto& filter = *entry.asArray();
    const Value& kindValue = element(filter, 0);
    if (!kindValue.isString()) throw std::invalid_argument("A filter kind must be a string");
    const std::string& kind = *kindValue.asString();
    if (kind == "where") {
      const auto field = stringValueOf(element(filter, 1), "The filter field");
      const Value& opValue = element(filter, 2);
      if (!opValue.isString()) throw std::invalid_argument("A filter operator must be a string");
      const std::string& op = *opValue.asString();
      static const std::pair<const char*, services::VOVQueryOperator> operators[] = {
          {"==", services::VOVQueryOperator::Equal},
          {"<", services::VOVQueryOperator::LessThan},
          {">", services::VOVQueryOperator::GreaterThan},
          {"<=", services::VOVQueryOperator::LessThanOrEqual},
          {">=", services::VOVQueryOperator::GreaterThanOrEqual},
          {"array-contains", services::VOVQueryOperator::ArrayContains},
      };
      // A "where" filter needs five entries when its operator is in the table: the kind, field,
      // operator, value and type at positions 0 to 4. An operator that is not in the table leaves
      // the query as it was, and the value and type are then not read.
      for (const auto& [name, queryOperator] : operators) {
        if (op == name) {
          query = query->queryWhereField(field, queryOperator, getFilterValueAsType(filter, 3, 4));
          break;
        }
      }
    } else if (kind == "orderBy") {
      const auto field = stringValueOf(element(filter, 1), "The ordering field");
      const Value& direction = element(filter, 2);
      // Only the exact text "desc" sorts downwards and everything else sorts upwards. The
      // direction entry must still be there, because element throws without it.
      query = query->queryOrderedByField(field, direction.isString() && *direction.asString() == "desc");
    } else if (kind == "startAt") {
      query = query->queryStartingAtValues(asArray(getFilterValueAsType(filter, 1, 2)));
    } else if (kind == "endAt") {
      query = query->queryEndingAtValues(asArray(getFilterValueAsType(filter, 1, 2)));
    } else if (kind == "limit") {
      const Value& count = element(filter, 1);
      // Text is accepted as well as numbers, so 10 and "10" set the same limit. Other kinds, null
      // included, are refused.
      if (!count.isNumber() && !count.isString()) throw std::invalid_argument("A limit must be a number");
      query = query->queryLimitedTo(count.integerValue());
    }
  }
  return query;
}

namespace {
std::shared_ptr<services::VOVQuery> filteredQuery(const RVDInvokedUrlCommand& command,
                                                  std::shared_ptr<services::VOVCollectionReference> collection) {
  // Null stands for no filters and gives the whole collection. The collection can serve as the
  // starting query because its pointer converts to a VOVQuery pointer.
  const Value& filters = positionalArgument(command, 1);
  std::shared_ptr<services::VOVQuery> query = collection;
  if (filters.isNull()) return query;
  if (!filters.isArray()) throw std::invalid_argument("The filters must be an array");
  return ZidediriPlugin::applyFiltersToDocstoreCollectionQuery(*filters.asArray(), query);
}

// What ends a listener's series: the store's error (a snapshot comes
// otherwise).
platform::Error listenerError(const std::optional<platform::Error>& error) {
  // A completion can come with neither a snapshot nor an error, and the page still needs an error
  // to be told. The fallback uses the store's own domain and internal code.
  if (error) return *error;
  return platform::Error{services::kVOVDocstoreErrorDomain, services::kVOVDocstoreErrorInternal, "No snapshot", {}};
}

// Used for the event of a document listener and for each entry of a collection listener, so both
// report their source in the same form. Writes that are still pending make the source "local".
void putMetadata(Dictionary& event, const services::VOVSnapshotMetadata& metadata) {
  event["fromCache"] = metadata.isFromCache;
  event["source"] = metadata.hasPendingWrites ? "local" : "remote";
}
}  // namespace

void ZidediriPlugin::fetchDocstoreCollection(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    auto query = filteredQuery(command, collectionAt(command, 0));
    auto plugin = self();
    query->getDocumentsWithCompletion(
        [plugin, command](std::shared_ptr<services::VOVQuerySnapshot> snapshot, std::optional<platform::Error> error) {
          plugin->guarded(command, [&] {
            if (error || !snapshot) {
              plugin->send(RVDPluginResult::resultWithStatusMessageAsString(
                               RVDCommandStatus_ERROR, error ? error->description : "The query gave no snapshot"),
                           command.callbackId());
              return;
            }
            // Keyed by document id, which does not keep the order of the query. The ids are
            // collected in a list beside it and handed to the result as its key order.
            Dictionary documents;
            std::vector<std::string> order;
            for (const auto& document : snapshot->documents()) {
              // A document without data appears as an empty object, so each id in the order list
              // has an entry.
              documents[document->documentID()] =
                  sanitiseDocstoreDataDictionary(document->data().value_or(Dictionary{}));
              order.push_back(document->documentID());
            }
            // The page sees the documents in the query's order.
            auto result = RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, documents);
            result.setKeyOrder({}, std::move(order));
            plugin->send(std::move(result), command.callbackId());
          });
        });
  });
}

// --- listeners --------------------------------------------------------------------

std::int32_t ZidediriPlugin::saveDocstoreListener(std::shared_ptr<services::VOVListenerRegistration> registration) {
  // The registry gets a copy of the pointer, so that the registration is still at hand to be
  // stopped when no id is free.
  auto id = objectRegistry().insert(registration);
  if (!id) {
    // No id to hand out: the page could never remove it, so stop it now.
    registration->remove();
    throw std::runtime_error("No free id is left for a snapshot listener");
  }
  return *id;
}

// The entry leaves the registry before the listener is stopped. A second call with the same id
// finds nothing, returns false and does not stop it again.
bool ZidediriPlugin::_removeDocstoreListener(std::int64_t id) {
  auto registration = objectRegistry().remove<services::VOVListenerRegistration>(id);
  if (!registration) return false;
  registration->remove();
  return true;
}

// Saves the registration and tells the page its id. The answer uses the same callback id as the
// change events, and the page tells them apart by eventType, "id" or "change".
void ZidediriPlugin::answerListenerCreated(std::shared_ptr<services::VOVListenerRegistration> registration,
                                           const RVDInvokedUrlCommand& command) {
  const auto id = saveDocstoreListener(std::move(registration));
  send(kept(RVDPluginResult::resultWithStatusMessageAsDictionary(
           RVDCommandStatus_OK, Dictionary{{"eventType", "id"}, {"id", static_cast<std::int64_t>(id)}})),
       command.callbackId());
}

void ZidediriPlugin::listenToDocumentInDocstoreCollection(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const auto id = stringValueOf(positionalArgument(command, 0), "The document id");
    auto collection = collectionAt(command, 1);
    // The presence of a third argument turns metadata changes on, whatever it holds, so even false
    // counts as on.
    const bool includeMetadataChanges = command.arguments().size() > 2;
    auto reference = collection->documentWithPath(id);
    if (!reference) throw std::invalid_argument("Invalid document id: " + id);
    auto plugin = self();
    // The store may call the listener as soon as it is added, so a first "change" event can be
    // sent before the "id" event below.
    auto registration = reference->addSnapshotListenerWithIncludeMetadataChanges(
        includeMetadataChanges,
        [plugin, command](std::shared_ptr<services::VOVDocumentSnapshot> snapshot, std::optional<platform::Error> error) {
          plugin->guarded(command, [&] {
            if (!snapshot) {
              plugin->sendPluginErrorWithError(listenerError(error), command);
              return;
            }
            Dictionary event{{"eventType", "change"}};
            // A document that does not exist gives an event without a snapshot key. The raw data
            // is put in here and converted together with the whole event when it is sent.
            if (snapshot->data()) event["snapshot"] = *snapshot->data();
            putMetadata(event, snapshot->metadata());
            plugin->send(kept(RVDPluginResult::resultWithStatusMessageAsDictionary(
                             RVDCommandStatus_OK, sanitiseDocstoreDataDictionary(event))),
                         command.callbackId());
          });
        });
    answerListenerCreated(registration, command);
  });
}

void ZidediriPlugin::listenToDocstoreCollection(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    // The same filter handling as for a single fetch, so a list of filters means the same in both
    // actions. The argument after it switches metadata changes on.
    auto query = filteredQuery(command, collectionAt(command, 0));
    const bool includeMetadataChanges = command.arguments().size() > 2;
    auto plugin = self();
    auto registration = query->addSnapshotListenerWithIncludeMetadataChanges(
        includeMetadataChanges,
        [plugin, command](std::shared_ptr<services::VOVQuerySnapshot> snapshot, std::optional<platform::Error> error) {
          plugin->guarded(command, [&] {
            if (!snapshot) {
              plugin->sendPluginErrorWithError(listenerError(error), command);
              return;
            }
            Dictionary event{{"eventType", "change"}};
            Dictionary documents;
            std::vector<std::string> order;
            // Only what changed since the last event is sent, not the full result set. The page
            // has to apply the changes to what it already holds.
            for (const auto& change : snapshot->documentChanges()) {
              if (!change.document) continue;
              order.push_back(change.document->documentID());
              Dictionary entry;
              switch (change.type) {
                case services::VOVDocumentChangeType::Added: entry["type"] = "new"; break;
                case services::VOVDocumentChangeType::Modified: entry["type"] = "modified"; break;
                case services::VOVDocumentChangeType::Removed: entry["type"] = "removed"; break;
                // A change that is none of the three named types is reported as one of metadata
                // alone.
                default: entry["type"] = "metadata"; break;
              }
              // The data is converted here for each document, because the finished event is sent
              // without another conversion, unlike in the document listener.
              if (change.document->data()) entry["snapshot"] = sanitiseDocstoreDataDictionary(*change.document->data());
              putMetadata(entry, change.document->metadata());
              documents[change.document->documentID()] = std::move(entry);
            }
            // An event without document changes has no documents key, so the page must not count
            // on it being there.
            if (!documents.empty()) event["documents"] = std::move(documents);
            // The changes reach the page in the order they came in.
            auto result = kept(RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, event));
            // The documents sit under a key of the event, hence the path. fetchDocstoreCollection
            // sends them as the message itself and passes an empty path.
            result.setKeyOrder({"documents"}, std::move(order));
            plugin->send(std::move(result), command.callbackId());
          });
        });
    answerListenerCreated(registration, command);
  });
}

void ZidediriPlugin::removeDocstoreListener(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const Value& id = positionalArgument(command, 0);
    if (!id.isNumber() && !id.isString()) throw std::invalid_argument("The listener id must be a number");
    // The id may come back as a number or as numeric text. An unknown id, or one that was already
    // removed, gets the error answer below.
    if (_removeDocstoreListener(id.intValue())) {
      sendPluginSuccess(command);
    } else {
      send(RVDPluginResult::resultWithStatusMessageAsString(RVDCommandStatus_ERROR, "Listener ID not found"),
           command.callbackId());
    }
  });
}
