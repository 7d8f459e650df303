#pragma once
// The contacts plugin: searching, saving and removing contacts of the
// address book, and the screens that let the user pick a contact, make a
// new one or look at one. Every action opens its own book session after
// asking for access; errors reach the page as the contact error codes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "platform/foundation/Value.h"

namespace platform::addressbook {
class ABAddressBook;
}
namespace platform::uikit {
class FormController;
class ViewController;
}  // namespace platform::uikit

// The contact error codes the page receives.
enum RVDContactError : std::int32_t {
  RVDContactUnknownError = 0,
  RVDContactInvalidArgumentError = 1,
  RVDContactIOError = 4,
  RVDContactOperationCancelledError = 6,
  RVDContactPermissionDeniedError = 20,
};

class RVDAddressBookAccessError {
 public:
  explicit RVDAddressBookAccessError(std::uint64_t code) : errorCode(code) {}
  std::uint64_t errorCode;
};

class RVDAddressBookHelper {
 public:
  using Completion = std::function<void(std::shared_ptr<platform::addressbook::ABAddressBook> book,
                                        std::optional<RVDAddressBookAccessError> error)>;
  // Asks for access and opens a book session; the completion runs once.
  static void createAddressBook(const Completion& completion);
};

class RVDContacts : public RVDPlugin {
 public:
  const RVDActionTable& actionTable() const override;

  void search(const RVDInvokedUrlCommand& command);
  void save(const RVDInvokedUrlCommand& command);
  void remove(const RVDInvokedUrlCommand& command);
  void newContact(const RVDInvokedUrlCommand& command);
  void displayContact(const RVDInvokedUrlCommand& command);
  void chooseContact(const RVDInvokedUrlCommand& command);
  void pickContact(const RVDInvokedUrlCommand& command);

  // The answer of a search: the contact dictionaries of the people of
  // `book` that match the options' filter in `searchFields`.
  static platform::Array searchBook(platform::addressbook::ABAddressBook& book, const platform::Value& searchFields,
                                    const std::optional<platform::Value>& options);

  // Screens stay open when the application ends.
  void onAppTerminate() override {}

  // Screen kinds, for presenters and tests.
  static constexpr const char* kPickerScreen = "contactPicker";
  static constexpr const char* kNewContactScreen = "newContact";
  static constexpr const char* kViewerScreen = "contactViewer";

 private:
  // Opens a book and runs `work` with it on the main thread, from a
  // background task; without access, the error code is answered (as an
  // error object or a bare number).
  void withBookInBackground(const RVDInvokedUrlCommand& command, bool errorAsObject,
                            std::function<void(RVDContacts&, platform::addressbook::ABAddressBook&)> work);
  void saveWithBook(const RVDInvokedUrlCommand& command, platform::addressbook::ABAddressBook& book);
  void send(const RVDInvokedUrlCommand& command, const class RVDPluginResult& result);
  bool presentScreen(const std::shared_ptr<platform::uikit::FormController>& screen);
};
