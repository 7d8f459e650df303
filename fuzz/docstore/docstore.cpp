// Docstore input from the page: a JSON object naming a collection path, a
// document path, data to set (merged or not), fields to update and the
// page's filter list, run through the store as the service plugin runs
// them; and stored document bytes, which decode to fields that encode and
// decode to the same fields. Any other text is taken as stored bytes.

#include <filesystem>
#include <stdexcept>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "fuzz/FuzzTarget.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/foundation/Json.h"
#include "platform/services/docstore/DocstoreValues.h"
#include "platform/services/docstore/VOVDocstore.h"
#include "platform/services/docstore/VOVDocumentSnapshot.h"
#include "platform/services/docstore/VOVQuerySnapshot.h"
#include "platform/testing/TempSandbox.h"

using platform::Dictionary;
using platform::Value;

namespace {

struct DocstoreWorld {
  platform::testing::TempSandbox sandbox;
  std::shared_ptr<platform::dispatch::FakeClock> clock = std::make_shared<platform::dispatch::FakeClock>();
  std::shared_ptr<platform::dispatch::ManualExecutor> executor =
      std::make_shared<platform::dispatch::ManualExecutor>(clock);
  std::shared_ptr<services::VOVDocstore> docstore;
  int inputs = 0;

  // A fresh file now and then, so that queries never scan what thousands
  // of inputs left behind.
  services::VOVDocstore& store() {
    if (!docstore || ++inputs % 500 == 0) {
      executor->runUntilIdle();
      docstore.reset();
      std::filesystem::remove(sandbox.path() / "docstore.sqlite");
      docstore = services::VOVDocstore::create({sandbox.path() / "docstore.sqlite", clock, executor});
    }
    return *docstore;
  }
};

const std::string* stringAt(const Dictionary& input, const char* key) {
  auto it = input.find(key);
  return it == input.end() ? nullptr : it->second.asString();
}
const Dictionary* dictionaryAt(const Dictionary& input, const char* key) {
  auto it = input.find(key);
  return it == input.end() ? nullptr : it->second.asDictionary();
}

void storedBytes(const std::uint8_t* data, std::size_t size) {
  auto fields = services::docstore::decodeDocument(platform::Data(data, data + size));
  if (!fields) return;
  // Compared by their bytes: a NaN (a date or a number) equals no value.
  const platform::Data bytes = services::docstore::encodeDocument(*fields);
  auto again = services::docstore::decodeDocument(bytes);
  ruvado_fuzz::check(again.has_value(), "encoded fields decode");
  ruvado_fuzz::check(services::docstore::encodeDocument(*again) == bytes, "stored fields read back the same");
  (void)ZidediriPlugin::sanitizeDocstoreData(Value(*fields));
}

}  // namespace

RUVADO_FUZZ_TARGET(docstore) {
  static DocstoreWorld world;
  auto parsed = platform::json::parse(ruvado_fuzz::text(data, size));
  if (!parsed || !parsed->isDictionary()) {
    storedBytes(data, size);
    return 0;
  }
  const Dictionary& input = *parsed->asDictionary();
  services::VOVDocstore& store = world.store();
  auto done = [](std::optional<platform::Error>) {};
  if (const std::string* path = stringAt(input, "document")) {
    if (auto document = store.documentWithPath(*path)) {
      if (const Dictionary* fields = dictionaryAt(input, "data")) {
        auto merge = input.find("merge");
        document->setData(*fields, merge != input.end() && merge->second.boolValue(), done);
      }
      if (const Dictionary* fields = dictionaryAt(input, "update")) document->updateData(*fields, done);
      document->getDocumentWithCompletion([](auto snapshot, auto) {
        if (snapshot && snapshot->data()) (void)ZidediriPlugin::sanitizeDocstoreData(Value(*snapshot->data()));
      });
      (void)document->parent();
    }
  }
  if (const std::string* path = stringAt(input, "collection")) {
    if (auto collection = store.collectionWithPath(*path)) {
      if (const Dictionary* fields = dictionaryAt(input, "add")) (void)collection->addDocumentWithData(*fields, done);
      std::shared_ptr<services::VOVQuery> query = collection;
      auto filters = input.find("filters");
      try {
        if (filters != input.end() && filters->second.isArray()) {
          query = ZidediriPlugin::applyFiltersToDocstoreCollectionQuery(*filters->second.asArray(), query);
        }
      } catch (const std::exception&) {
        query = nullptr;  // the plugin answers the page with the error
      }
      if (query) {
        query->getDocumentsWithCompletion([](auto snapshot, auto) {
          if (!snapshot) return;
          for (const auto& document : snapshot->documents()) {
            (void)ZidediriPlugin::sanitiseDocstoreDataDictionary(document->data().value_or(Dictionary{}));
          }
        });
      }
    }
  }
  world.executor->runUntilIdle();
  return 0;
}
