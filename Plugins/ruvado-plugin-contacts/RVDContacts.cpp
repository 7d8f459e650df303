/*
 * Answers the page's contact actions: searching, saving and removing records in the address book,
 * and showing screens to create, view or pick one. The action table routes a call to its method,
 * which checks the argument kinds, opens a book and lets RVDContact translate between records and
 * contact dictionaries. Search and save do their book work later through a background task and the
 * main loop. Screens finish in completions, which reach the plugin through a weak pointer, so an
 * answer is dropped once the plugin is gone. Results travel through send under the callback id of
 * the call.
 */
#include "Plugins/ruvado-plugin-contacts/RVDContacts.h"

#include <algorithm>
#include <cctype>

#include "Plugins/ruvado-plugin-contacts/RVDContact.h"
#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "RuvadoLib/Classes/Public/RVDPluginResult.h"
#include "RuvadoLib/Classes/Public/RVDViewControllerHost.h"
#include "platform/addressbook/ABAddressBook.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/FormController.h"
#include "platform/uikit/Window.h"

namespace ab = platform::addressbook;
namespace uikit = platform::uikit;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The code alone, as an integer. The two error forms are not interchangeable: save and remove
// report a failed open in this one, search in the object form, and displayContact uses the object
// for a failed open but this one for an unknown id.
RVDPluginResult bareError(std::int32_t code) {
  return RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus_ERROR, code);
}
RVDPluginResult errorObject(std::int32_t code) {
  return RVDPluginResult::resultWithStatusMessageToErrorObject(RVDCommandStatus_ERROR, code);
}
// Falls back to the unknown error, so a failed open has a code even when no error came with it.
std::int32_t codeOf(const std::optional<RVDAddressBookAccessError>& error) {
  return error ? static_cast<std::int32_t>(error->errorCode) : RVDContactUnknownError;
}

// ---- the kinds of the page's arguments ----
// Checked on the main thread when the action is called, before any work
// leaves it, so that a wrong kind is answered as such and never read as a
// guess (a record id "7abc" must not remove contact 7).

// A list of field names: an array of strings, or none.
void checkFieldNames(const RVDArgument& fields) {
  // The strings read here are dropped; the accessors are called for their kind check alone. Other
  // methods use the same pattern before they hand work on.
  if (const Array* list = fields.array())
    for (std::size_t i = 0; i < list->size(); ++i) fields.element(i).string();
}

// A record id: a number or a text that is wholly one; beyond 32 bits it is
// held at the limit, where no record is.
std::optional<ab::ABRecordID> recordIdArgument(const RVDArgument& id) {
  // None means there was no id at all, and each caller gives that its own meaning: remove answers
  // an invalid argument, displayContact goes on with 0.
  auto number = id.numberOrNumericText();
  if (!number) return std::nullopt;
  return Value(*number).intValue();
}

// Whether the search can be answered from the book's folded text: type
// words (the search value's label is compared, not the value) and
// birthdays (their long description) are texts the book does not keep.
bool textSearchSuffices(const RVDFieldSet& fields, const std::string& filter) {
  // The answer only decides how candidates are gathered; foundValue still tests each of them. A
  // wrong true would therefore lose matches, while a needless false only costs a full scan.
  if (!fields) return true;
  if (fields->count("birthday")) return false;
  if (!RVDContact::isValidW3ContactType(Value(filter))) return true;
  // The filter is a type word here, so a requested "type" sub-field could match by label. With
  // "home" as a type word, searching phoneNumbers with the sub-fields value and type needs the
  // full scan, while value alone does not. A "type" listed under name or organizations does not
  // count.
  for (const auto& [field, subs] : *fields)
    if (const Array* list = subs.asArray(); list && field != "name" && field != "organizations" &&
                                           std::find(list->begin(), list->end(), Value("type")) != list->end())
      return false;
  return true;
}

// The people that may match `filter`, in book order: those whose folded
// text holds it, and the one its leading number names.
std::vector<std::shared_ptr<ab::ABPerson>> candidates(ab::ABAddressBook& book, const std::string& filter,
                                                      const RVDFieldSet& fields) {
  if (!textSearchSuffices(fields, filter)) return book.copyArrayOfAllPeople();
  auto ids = book.recordIDsWhoseTextContains(filter);
  // foundValue also accepts a record whose identifier is the filter's leading number, and that
  // record's text need not hold the filter. For "12 Main", record 12 is added to the ids found by
  // text; a result of 0 counts as no number.
  std::int32_t leading = platform::reading::intValue(filter);
  if (leading != 0 && std::find(ids.begin(), ids.end(), leading) == ids.end()) {
    ids.push_back(leading);
    // The appended id has to go back to its place in book order, because a search for a single
    // contact keeps the first match.
    std::sort(ids.begin(), ids.end());
  }
  std::vector<std::shared_ptr<ab::ABPerson>> people;
  // An id without a record is skipped, as happens when the leading number names no contact.
  for (auto id : ids)
    if (auto person = book.personWithRecordID(id)) people.push_back(person);
  return people;
}

// A null person or an unset property gives empty text, which lets addPersonFields fill a blank
// form and a stored person's screen alike.
std::string fieldText(const std::shared_ptr<ab::ABPerson>& person, ab::ABPropertyID property) {
  auto v = person ? person->value(property) : std::nullopt;
  return v ? v->stringValue() : std::string();
}

// Only the first entry of a multi-value property is shown; further phone numbers or addresses do
// not appear on the screen.
std::string firstEntry(const std::shared_ptr<ab::ABPerson>& person, ab::ABPropertyID property) {
  const ab::ABMultiValue* multi = person ? person->multiValue(property) : nullptr;
  return multi && multi->count() ? multi->at(0).value.stringValue() : std::string();
}

// The person's fields as a screen shows them.
void addPersonFields(uikit::FormController& screen, const std::shared_ptr<ab::ABPerson>& person, bool editable) {
  screen.addField({"givenName", "First name", fieldText(person, ab::kABPersonFirstNameProperty), editable});
  screen.addField({"familyName", "Last name", fieldText(person, ab::kABPersonLastNameProperty), editable});
  screen.addField({"nickname", "Nickname", fieldText(person, ab::kABPersonNicknameProperty), editable});
  // Phone and e-mail can be typed only for a new contact (null person). saveEdits builds its
  // dictionary without these entries, so a change made to them in a viewer would be lost.
  screen.addField({"phoneNumber", "Phone", firstEntry(person, ab::kABPersonPhoneProperty), editable && !person});
  screen.addField({"email", "E-mail", firstEntry(person, ab::kABPersonEmailProperty), editable && !person});
  screen.addField({"note", "Note", fieldText(person, ab::kABPersonNoteProperty), editable});
}

// A missing key and an empty field look the same to the caller: both give empty text.
std::string valueOf(const std::vector<uikit::FormField>& fields, const std::string& key) {
  for (const auto& f : fields)
    if (f.key == key) return f.value;
  return {};
}

// A contact dictionary of the fields a screen left.
Value contactFromFields(const std::vector<uikit::FormField>& fields, bool withEntries) {
  // Name, nickname and note are put in even when empty, so a field the user cleared is handed on
  // as empty text instead of being left out.
  Dictionary contact{{"name", Value(Dictionary{{"givenName", Value(valueOf(fields, "givenName"))},
                                               {"familyName", Value(valueOf(fields, "familyName"))}})},
                     {"nickname", Value(valueOf(fields, "nickname"))},
                     {"note", Value(valueOf(fields, "note"))}};
  if (withEntries) {
    // An entry is made only for text that was typed. A phone of "555" with an empty e-mail gives
    // one "mobile" entry under phoneNumbers and no "emails" key.
    if (auto phone = valueOf(fields, "phoneNumber"); !phone.empty())
      contact["phoneNumbers"] = Value(Array{Value(Dictionary{{"type", Value("mobile")}, {"value", Value(phone)}})});
    if (auto email = valueOf(fields, "email"); !email.empty())
      contact["emails"] = Value(Array{Value(Dictionary{{"type", Value("home")}, {"value", Value(email)}})});
  }
  return Value(std::move(contact));
}

// Writes a viewer's edits into the stored person.
void saveEdits(ab::ABRecordID id, const std::vector<uikit::FormField>& fields) {
  // Opens its own book and looks the person up again by id, so it depends on nothing the screen
  // held. If the record has gone in the meantime, the edits are dropped.
  auto book = ab::ABAddressBook::create();
  auto person = book ? book->personWithRecordID(id) : nullptr;
  if (!person) return;
  RVDContact contact(person);
  contact.setFromContactDict(contactFromFields(fields, false), true);
  std::string error;
  // A failed save is only logged, since there is no return value; chooseContact reads the record
  // again afterwards to answer with what is stored.
  if (!book->save(&error)) platform::logf("Contacts: the edits of contact %d cannot be saved: %s", id, error.c_str());
}

// The text compared with `expected` without regard to (ASCII) case.
bool existsValue(const std::string& text, const std::string& expected) {
  // The size test has to come first: this form of std::equal reads as many characters from
  // `expected` as `text` has.
  return text.size() == expected.size() && std::equal(text.begin(), text.end(), expected.begin(), [](char a, char b) {
           return platform::asciiLower(a) == platform::asciiLower(b);
         });
}

std::shared_ptr<uikit::ViewController> keyWindowRoot() {
  auto window = uikit::Application::sharedApplication().keyWindow();
  return window ? window->rootViewController() : nullptr;
}

}  // namespace

// Each path of the callback hands completion either a book and no error, or a null book with an
// error, so callers need only test the book.
void RVDAddressBookHelper::createAddressBook(const Completion& completion) {
  ab::ABAddressBook::requestAccess([&](bool granted, std::optional<std::string> error) {
    // Tested before `granted`, so that a request that failed is reported as an unknown error and
    // not as the user's refusal.
    if (error) return completion(nullptr, RVDAddressBookAccessError(RVDContactUnknownError));
    if (!granted) return completion(nullptr, RVDAddressBookAccessError(RVDContactPermissionDeniedError));
    auto book = ab::ABAddressBook::create();
    if (!book) return completion(nullptr, RVDAddressBookAccessError(RVDContactUnknownError));
    completion(std::move(book), std::nullopt);
  });
}

// Maps the action names the page calls to methods. The table is a function-local static, built on
// the first call and shared by all instances.
const RVDActionTable& RVDContacts::actionTable() const {
  static const RVDActionTable table = rvdActionTable<RVDContacts>({
      {"search", &RVDContacts::search},
      {"save", &RVDContacts::save},
      {"remove", &RVDContacts::remove},
      {"newContact", &RVDContacts::newContact},
      {"displayContact", &RVDContacts::displayContact},
      {"chooseContact", &RVDContacts::chooseContact},
      {"pickContact", &RVDContacts::pickContact},
  });
  return table;
}

// Without a delegate the result is dropped silently; the callback id is what ties an answer to its
// call.
void RVDContacts::send(const RVDInvokedUrlCommand& command, const RVDPluginResult& result) {
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

// Shows the screen above whatever is already presented. False means it was not shown and its
// completion cannot be counted on, so a caller that owes the page an answer must send it itself.
bool RVDContacts::presentScreen(const std::shared_ptr<uikit::FormController>& screen) {
  auto start = std::dynamic_pointer_cast<uikit::ViewController>(viewController());
  auto keyWindow = uikit::Application::sharedApplication().keyWindow();
  // The plugin's own view controller is used only while it sits in the key window; otherwise the
  // search for the topmost screen starts at that window's root.
  if (!start || !keyWindow || start->containingWindow() != keyWindow.get()) start = keyWindowRoot();
  auto top = start ? start->topPresentedViewController() : nullptr;
  if (top && top->present(screen, true)) return true;
  platform::logf("Contacts: the screen \"%s\" cannot be shown", screen->formTitle().c_str());
  return false;
}

// The book's work runs on the main thread; the background task only hands
// it over, so a slow book never holds up the bridge's own queue.
void RVDContacts::withBookInBackground(const RVDInvokedUrlCommand& command, bool errorAsObject,
                                       std::function<void(RVDContacts&, ab::ABAddressBook&)> work) {
  // The queued work holds the plugin weakly, so waiting tasks do not keep it alive. The command
  // and the work are captured by copy because this method returns before they run.
  std::weak_ptr<RVDPlugin> weak = weak_from_this();
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([weak, command, errorAsObject, work] {
    platform::dispatch::main().async([weak, command, errorAsObject, work] {
      // The locked pointer keeps the plugin alive while the book is opened and the work runs.
      auto self = std::static_pointer_cast<RVDContacts>(weak.lock());
      if (!self) return;
      RVDAddressBookHelper::createAddressBook([&](auto book, auto error) {
        if (!book) return self->send(command, errorAsObject ? errorObject(codeOf(error)) : bareError(codeOf(error)));
        work(*self, *book);
      });
    });
  });
}

// The reads up to the hand-over are kind checks whose results are dropped; searchBook takes the
// values again from the copied command.
void RVDContacts::search(const RVDInvokedUrlCommand& command) {
  checkFieldNames(command.argument(0));
  const RVDArgument options = command.argument(1);
  options.member("filter").text();
  options.member("multiple").number();
  checkFieldNames(options.member("desiredFields"));
  withBookInBackground(command, true, [command](RVDContacts& self, ab::ABAddressBook& book) {
    self.send(command, RVDPluginResult::resultWithStatusMessageAsArray(
                           RVDCommandStatus_OK,
                           searchBook(book, command.argumentAtIndex(0).value_or(Value()), command.argumentAtIndex(1))));
  });
}

// Gathers candidates, keeps those foundValue confirms and turns them into dictionaries. Without
// `multiple` the result holds at most one contact.
Array RVDContacts::searchBook(ab::ABAddressBook& book, const Value& searchFieldNames, const std::optional<Value>& options) {
  std::optional<std::string> filter;
  bool multiple = false;
  Value desired;  // none: no desired-field list at all
  if (options && options->isDictionary()) {
    // A numeric filter is searched as its text; any other kind leaves the filter unset, which
    // selects people without matching.
    if (const Value* f = options->find("filter"); f && (f->isString() || f->isNumber())) filter = f->stringValue();
    if (const Value* m = options->find("multiple"); m && m->isNumber()) multiple = m->boolValue();
    // Three cases: without an options dictionary `desired` stays none, with options but a missing
    // or empty list it becomes ["*"] for the default fields, and otherwise the page's list is used
    // as given.
    const Value* d = options->find("desiredFields");
    desired = (!d || (d->isArray() && d->size() == 0)) ? Value(Array{Value("*")}) : *d;
  }
  RVDFieldSet searchFields = RVDContact::calcReturnFields(searchFieldNames);
  RVDFieldSet returnFields = RVDContact::calcReturnFields(desired);

  std::vector<std::shared_ptr<ab::ABPerson>> matches;
  // An empty filter counts as no filter: the else branch then takes everyone, or just the first
  // person in the book when `multiple` is off.
  if (filter && !filter->empty()) {
    for (auto& person : candidates(book, *filter, searchFields)) {
      // Stops at the first match when one contact is enough, which spares the remaining candidates
      // the field-by-field test.
      if (!multiple && !matches.empty()) break;
      if (RVDContact(person).foundValue(Value(*filter), searchFields)) matches.push_back(person);
    }
  } else {
    auto people = book.copyArrayOfAllPeople();
    if (!people.empty()) {
      if (multiple)
        matches = people;
      else
        matches.push_back(people.front());
    }
  }
  Array out;
  for (auto& person : matches) {
    if (auto dict = RVDContact(person).toDictionary(returnFields)) out.push_back(std::move(*dict));
    if (!multiple) break;
  }
  return out;
}

void RVDContacts::save(const RVDInvokedUrlCommand& command) {
  // Anything but an object is still the failed save (4) it always was; an
  // object's id must be a record id.
  if (const RVDArgument contact = command.argument(0); contact.value() && contact.value()->isDictionary())
    recordIdArgument(contact.member("id"));
  withBookInBackground(command, false,
                       [command](RVDContacts& self, ab::ABAddressBook& book) { self.saveWithBook(command, book); });
}

// Updates the record the id names, or adds a new one, then answers with the contact as the record
// now holds it.
void RVDContacts::saveWithBook(const RVDInvokedUrlCommand& command, ab::ABAddressBook& book) {
  Value contactDict = command.argumentAtIndex(0).value_or(Value());
  // Stays null when the id is missing, null or names no record; in all three cases the contact is
  // added as a new one.
  std::shared_ptr<ab::ABPerson> record;
  // The id's kind was checked by save when the call came, on the main
  // thread: here it is a number or numeric text.
  if (const Value* id = contactDict.find("id"); id && !id->isNull())
    record = book.personWithRecordID(*recordIdArgument(RVDArgument(id, "argument 0.id")));
  bool update = record != nullptr;
  RVDContact contact = update ? RVDContact(record) : RVDContact();
  std::string error;
  bool ok = contact.setFromContactDict(contactDict, update);
  // The fields are written before the record joins the book, so a dictionary that cannot be
  // applied adds nothing. An updated record is already in the book and only needs the save.
  if (ok && !update) ok = book.addRecord(contact.record(), &error);
  if (ok) ok = book.save(&error);
  if (!ok) {
    // The text is empty when setFromContactDict failed, since only the book calls fill it; the
    // page gets the same I/O error either way.
    if (!error.empty()) platform::logf("Contacts: the contact cannot be saved: %s", error.c_str());
    return send(command, bareError(RVDContactIOError));
  }
  // Built after the save from the record itself, so the answer carries the record's id, which the
  // page needs to update or remove a contact it has just created.
  send(command, RVDPluginResult::resultWithStatusMessageAsDictionary(
                    RVDCommandStatus_OK, *contact.toDictionary(RVDContact::defaultFields())->asDictionary()));
}

void RVDContacts::remove(const RVDInvokedUrlCommand& command) {
  // Read before the book is opened, so that an id of the wrong kind is reported whatever the state
  // of access.
  const auto id = recordIdArgument(command.argument(0));
  RVDAddressBookHelper::createAddressBook([&](auto book, auto error) {
    if (!book) return send(command, bareError(codeOf(error)));
    // A missing id and the invalid id are argument errors, whereas a well-formed id that finds no
    // record gives the unknown error below.
    if (!id || *id == ab::kABRecordInvalidID) return send(command, bareError(RVDContactInvalidArgumentError));
    auto person = book->personWithRecordID(*id);
    if (!person) return send(command, bareError(RVDContactUnknownError));
    std::string failure;
    // The removal has to be followed by a save, and a failed removal skips it. Both steps share
    // one error text for the log.
    if (!book->removeRecord(person, &failure) || !book->save(&failure)) {
      platform::logf("Contacts: contact %d cannot be removed: %s", *id, failure.c_str());
      return send(command, bareError(RVDContactIOError));
    }
    send(command, RVDPluginResult::resultWithStatus(RVDCommandStatus_OK));
  });
}

// Shows an empty form and answers with the id of the record it creates.
void RVDContacts::newContact(const RVDInvokedUrlCommand& command) {
  RVDAddressBookHelper::createAddressBook([&](auto book, auto) {
    if (!book) return;
    auto screen = uikit::FormController::formWithKind(kNewContactScreen, "New Contact");
    addPersonFields(*screen, nullptr, true);
    screen->addAction("Cancel");
    screen->addAction("Save");
    screen->setCancelAction("Cancel");
    std::weak_ptr<RVDPlugin> weak = weak_from_this();
    // Capturing the book keeps it open until the form is finished, so the record is added to that
    // same book.
    screen->setCompletion([weak, command, book](const std::string& action, const std::vector<uikit::FormField>& fields) {
      auto self = std::static_pointer_cast<RVDContacts>(weak.lock());
      if (!self) return;
      // Remains the answer on Cancel and after a failed save. The status is OK in these cases too,
      // so the page has to look at the id to tell whether a contact was made.
      ab::ABRecordID id = ab::kABRecordInvalidID;
      if (action == "Save") {
        RVDContact contact;
        std::string error;
        // The order matters: fill the record, add it, save the book. A failure skips the later
        // steps and leaves the id invalid.
        if (contact.setFromContactDict(contactFromFields(fields, true), false) && book->addRecord(contact.record(), &error) &&
            book->save(&error))
          id = contact.record()->recordID();
        else
          platform::logf("Contacts: the new contact cannot be saved: %s", error.c_str());
      }
      self->send(command, RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus_OK, id));
    });
    // The form was not shown, so its completion will not send the answer; -1 is sent in its place.
    if (!presentScreen(screen)) send(command, RVDPluginResult::resultWithStatusMessageAsInt(RVDCommandStatus_OK, -1));
  });
}

void RVDContacts::displayContact(const RVDInvokedUrlCommand& command) {
  // No id names no record.
  ab::ABRecordID id = recordIdArgument(command.argument(0)).value_or(0);
  // The option is compared as text ("true" in any case).
  const bool editing = existsValue(command.argument(1).member("allowsEditing").text().value_or(""), "true");
  RVDAddressBookHelper::createAddressBook([&](auto book, auto error) {
    if (!book) return send(command, errorObject(codeOf(error)));
    auto person = book->personWithRecordID(id);
    if (!person) return send(command, bareError(RVDContactUnknownError));
    auto screen = uikit::FormController::formWithKind(kViewerScreen, person->compositeName().value_or(""));
    addPersonFields(*screen, person, editing);
    screen->addAction("Done");
    // Only the id and the editing flag are captured, because saveEdits opens a book of its own and
    // needs neither the plugin nor this person.
    screen->setCompletion([id, editing](const std::string&, const std::vector<uikit::FormField>& fields) {
      if (editing) saveEdits(id, fields);
    });
    presentScreen(screen);
  });
}

// Lists the people in a picker and answers with the chosen one, after a viewer for edits if these
// are allowed. It opens the book without asking for access, which is why pickContact settles that
// first.
void RVDContacts::chooseContact(const RVDInvokedUrlCommand& command) {
  const RVDArgument optionsArgument = command.argument(0);
  // Read as a number here, where any value but 0 allows editing; displayContact compares its
  // option of the same name as text.
  const bool allowsEditing = optionsArgument.member("allowsEditing").number().value_or(0) != 0;
  checkFieldNames(optionsArgument.member("fields"));
  Value options = command.argumentAtIndex(0).value_or(Value());
  const Value* fieldsOption = options.find("fields");
  RVDFieldSet fields = RVDContact::calcReturnFields(fieldsOption ? *fieldsOption : Value());

  auto screen = uikit::FormController::formWithKind(kPickerScreen, "Contacts");
  // This book only fills the list. Each person's field has the record id as its key, and the
  // completion opens another book to look up the choice.
  if (auto book = ab::ABAddressBook::create())
    for (const auto& person : book->copyArrayOfAllPeople())
      screen->addField({std::to_string(person->recordID()), person->compositeName().value_or(fieldText(person, ab::kABPersonNicknameProperty)),
                        "", false});
  // Holds the chosen record's id as text: choosing the person listed under key "7" leaves "7"
  // here, which the completion turns back into record id 7.
  screen->addField({"choice", "Contact", "", true});
  screen->addAction("Cancel");
  screen->addAction("Choose");
  screen->setCancelAction("Cancel");
  std::weak_ptr<RVDPlugin> weak = weak_from_this();
  screen->setCompletion([weak, command, fields, allowsEditing](const std::string& action,
                                                               const std::vector<uikit::FormField>& shown) {
    auto self = std::static_pointer_cast<RVDContacts>(weak.lock());
    if (!self) return;
    auto book = ab::ABAddressBook::create();
    std::shared_ptr<ab::ABPerson> person;
    // The person stays null on Cancel, without a book, or when the choice names no record; the
    // page is told of a cancelled operation in each case.
    if (action == "Choose" && book) person = book->personWithRecordID(Value(valueOf(shown, "choice")).intValue());
    if (!person) return self->send(command, bareError(RVDContactOperationCancelledError));
    if (!allowsEditing) {
      RVDContact contact(person);
      return self->send(command, RVDPluginResult::resultWithStatusMessageAsDictionary(
                                     RVDCommandStatus_OK, *contact.toDictionary(fields)->asDictionary()));
    }
    // With editing the person is shown in a viewer first; the answer is the
    // contact as stored once the user is done with it.
    ab::ABRecordID id = person->recordID();
    auto viewer = uikit::FormController::formWithKind(kViewerScreen, person->compositeName().value_or(""));
    addPersonFields(*viewer, person, true);
    viewer->addAction("Done");
    viewer->setCompletion([weak, command, fields, id](const std::string&, const std::vector<uikit::FormField>& edited) {
      // Runs before the plugin is looked up, so the user's edits are stored even if the plugin has
      // gone and no answer can be sent.
      saveEdits(id, edited);
      auto self = std::static_pointer_cast<RVDContacts>(weak.lock());
      if (!self) return;
      // A newly opened book is read so that the answer reflects what was stored, not the person
      // object the viewer was filled from.
      auto fresh = ab::ABAddressBook::create();
      auto stored = fresh ? fresh->personWithRecordID(id) : nullptr;
      // If the record can no longer be found, the answer is a dictionary with nothing but its id.
      Value picked = stored ? *RVDContact(stored).toDictionary(fields) : Value(Dictionary{{"id", Value(id)}});
      self->send(command, RVDPluginResult::resultWithStatusMessageAsDictionary(RVDCommandStatus_OK, *picked.asDictionary()));
    });
    // The picker is still on screen while its completion runs: the viewer
    // follows once it is gone.
    platform::dispatch::main().async([weak, viewer, command] {
      auto self = std::static_pointer_cast<RVDContacts>(weak.lock());
      // When the viewer cannot be shown, its Done action is triggered in code, so that its
      // completion still runs and the page gets its answer.
      if (self && !self->presentScreen(viewer)) viewer->performAction("Done");
    });
  });
  // An unshown picker never reaches its completion, so the call is answered as cancelled right
  // here.
  if (!presentScreen(screen)) send(command, bareError(RVDContactOperationCancelledError));
}

// Picks a contact without editing by way of chooseContact, once access to the book is settled.
void RVDContacts::pickContact(const RVDInvokedUrlCommand& command) {
  checkFieldNames(command.argument(0));
  Value fields = command.argumentAtIndex(0).value_or(Value(Array{}));
  // A missing or empty list asks for the default fields; chooseContact does not make this
  // substitution itself.
  if (fields.size() == 0) fields = Value(Array{Value("*")});
  // Repacks the field list into the options dictionary chooseContact expects. The callback id is
  // carried over, so the picker's answer goes to the page's original call.
  RVDInvokedUrlCommand choose(Array{Value(Dictionary{{"fields", fields}, {"allowsEditing", Value(false)}})},
                              command.callbackId(), command.className(), command.methodName());
  switch (ab::ABAddressBook::authorizationStatus()) {
    case ab::ABAuthorizationStatus::Authorized:
      return chooseContact(choose);
    case ab::ABAuthorizationStatus::Restricted:
    case ab::ABAuthorizationStatus::Denied:
      return send(command, bareError(RVDContactPermissionDeniedError));
    // Access has not been decided yet, so the user is asked first; the picker opens only on a
    // grant, and a refusal gets the same error as an earlier denial.
    case ab::ABAuthorizationStatus::NotDetermined:
      ab::ABAddressBook::requestAccess([&](bool granted, std::optional<std::string>) {
        if (granted)
          chooseContact(choose);
        else
          send(command, bareError(RVDContactPermissionDeniedError));
      });
  }
}
