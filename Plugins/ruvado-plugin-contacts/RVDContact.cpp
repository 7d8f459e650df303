/*
 * Translates between the contact dictionaries a page works with and an address book record, and
 * tests a record against a search text. Static tables tie each page name to a property number, a
 * dictionary key or null, and the reading, writing and searching code looks names up there. For
 * reading, calcReturnFields turns the page's list of names into a field set, toDictionary keeps it
 * in returnFields_, and the extract methods consult it there. For writing, setFromContactDict
 * passes each part of the contact to a setter that either creates or merges, depending on its
 * update flag. For searching, foundValue tries the fields of such a set until one matches.
 */
#include "Plugins/ruvado-plugin-contacts/RVDContact.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/addressbook/ABTextFolding.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Url.h"

using namespace platform::addressbook;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Used for an entry that has no "type": it is not a string, so the label conversion answers no
// label.
const Value kNull;

bool isObjectField(const std::string& field) {
  const auto& table = RVDContact::defaultObjectAndProperties();
  return std::any_of(table.begin(), table.end(), [&](const auto& row) { return row.first == field; });
}

// An unknown field gives an empty list that lives as long as the program, so callers can loop over
// the reference without a check.
const std::vector<std::string>& subFieldsOf(const std::string& field) {
  static const std::vector<std::string> none;
  for (const auto& [name, subs] : RVDContact::defaultObjectAndProperties())
    if (name == field) return subs;
  return none;
}

// Known names: a row in defaultW3CtoAB (even a null one) or defaultW3CtoNull.
bool isValidName(const std::string& name) {
  const auto& nulls = RVDContact::defaultW3CtoNull();
  return RVDContact::defaultW3CtoAB().count(name) > 0 || std::find(nulls.begin(), nulls.end(), name) != nulls.end();
}

// Only names whose table row is a number have a property: "nickname" has one, while "locality" (a
// key) and "pref" (null) give nullopt just as an unknown name does.
std::optional<ABPropertyID> propertyOf(const std::string& name) {
  const Value* v = RVDContact::defaultW3CtoAB().count(name) ? &RVDContact::defaultW3CtoAB().at(name) : nullptr;
  if (!v || !v->isIntegral()) return std::nullopt;
  return v->intValue();
}

// The counterpart of propertyOf for names that are keys inside a stored dictionary: "locality"
// gives the city key, "emails" gives nullopt.
std::optional<std::string> keyOf(const std::string& name) {
  auto it = RVDContact::defaultW3CtoAB().find(name);
  if (it == RVDContact::defaultW3CtoAB().end() || !it->second.isString()) return std::nullopt;
  return *it->second.asString();
}

// Only addresses and instant messages are stored as dictionaries. Any other property gives an
// empty name, for which subFieldsOf has no sub-fields.
std::string w3cFieldOf(ABPropertyID property) {
  switch (property) {
    case kABPersonAddressProperty:
      return "addresses";
    case kABPersonInstantMessageProperty:
      return "ims";
    default:
      return {};
  }
}

// Matches the whole text, ignoring ASCII case. A '?' takes exactly one byte; a '*' tries every
// remaining tail, the empty one included, so "work*" matches both "work" and "work fax".
bool wildcardMatch(const char* pattern, const char* text) {
  for (; *pattern; ++pattern, ++text) {
    if (*pattern == '*') {
      for (const char* t = text;; ++t) {
        if (wildcardMatch(pattern + 1, t)) return true;
        if (!*t) return false;
      }
    }
    if (!*text) return false;
    if (*pattern != '?' && platform::asciiLower(*pattern) != platform::asciiLower(*text))
      return false;
  }
  return *text == '\0';
}

bool isNonEmptyString(const Value* v) { return v && v->isString() && !v->asString()->empty(); }

// The bytes of a photo URL from the page. Only file URLs naming a regular
// file inside the application's folders (sandbox or bundle) of at most
// kMaxPhotoBytes are read: a remote URL would block the caller for the
// whole download, and any other readable file would be copied into the book.
std::optional<platform::Data> readPhoto(const std::string& text, std::string& error) {
  // Decoding first and encoding afterwards brings both spellings of a path to one form: "a b" and
  // "a%20b" each end as "a%20b", not as "a%2520b". Text that can't be decoded is encoded as it
  // stands.
  auto decoded = platform::percentDecode(text);
  auto url = platform::URL::parse(platform::percentEncode(decoded.value_or(text), platform::CharacterSet::urlPathAllowed()));
  if (!url) url = platform::URL::parse(text);
  if (!url || url->scheme() != "file") {
    platform::logf("Contacts: the photo URL \"%s\" is refused: only file URLs are read", text.c_str());
    error = "not a file URL";
    return std::nullopt;
  }
  std::error_code ec;
  // Links and ".." are resolved before the folder test, so a link inside the sandbox is judged by
  // where it leads.
  auto path = std::filesystem::weakly_canonical(url->path(), ec);
  // The comparison goes by path components, not by characters: seen from /app, the file /app2/x is
  // "../app2/x" and so outside, although the text starts alike.
  auto inside = [&](const std::filesystem::path& root) {
    auto base = std::filesystem::weakly_canonical(root, ec);
    auto rel = path.lexically_relative(base);
    return !ec && !base.empty() && !rel.empty() && *rel.begin() != "..";
  };
  if (ec || !(inside(platform::Sandbox::current().root()) || inside(platform::Bundle::main().root()))) {
    platform::logf("Contacts: the photo URL \"%s\" is refused: it is outside the application's folders", text.c_str());
    error = "outside the application's folders";
    return std::nullopt;
  }
  auto size = std::filesystem::file_size(path, ec);
  // A missing file already shows in ec, so is_regular_file, which can throw in this form, is asked
  // only about a path whose size was read. Testing the size here also keeps a large file from
  // being loaded.
  if (ec || !std::filesystem::is_regular_file(path) || size > RVDContact::kMaxPhotoBytes) {
    platform::logf("Contacts: the photo URL \"%s\" is refused: no file of at most %zu bytes", text.c_str(),
                   RVDContact::kMaxPhotoBytes);
    error = "no file of at most 10 MB";
    return std::nullopt;
  }
  auto bytes = platform::readFile(path);
  if (!bytes) {
    error = "unreadable";
    return std::nullopt;
  }
  return platform::Data(bytes.value().begin(), bytes.value().end());
}

std::string joined(const Array& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : " ") + v.stringValue();
  return out;
}

}  // namespace

// ---- tables ---------------------------------------------------------------

const Dictionary& RVDContact::defaultW3CtoAB() {
  // The kind of value decides how a name is used: a number is a property of the record, a string
  // is a key inside an address or instant message dictionary, and null marks a name that is known
  // but has neither. "name" here is the organization's name; the contact's own name is an object
  // field and is recognized through defaultObjectAndProperties. "value" and "type" are likewise
  // the instant message keys, so they don't suit phone numbers or emails.
  static const Dictionary table = {
      {"nickname", Value(kABPersonNicknameProperty)},
      {"givenName", Value(kABPersonFirstNameProperty)},
      {"familyName", Value(kABPersonLastNameProperty)},
      {"middleName", Value(kABPersonMiddleNameProperty)},
      {"honorificPrefix", Value(kABPersonPrefixProperty)},
      {"honorificSuffix", Value(kABPersonSuffixProperty)},
      {"phoneNumbers", Value(kABPersonPhoneProperty)},
      {"addresses", Value(kABPersonAddressProperty)},
      {"streetAddress", Value(kABPersonAddressStreetKey)},
      {"locality", Value(kABPersonAddressCityKey)},
      {"region", Value(kABPersonAddressStateKey)},
      {"postalCode", Value(kABPersonAddressZIPKey)},
      {"country", Value(kABPersonAddressCountryKey)},
      {"emails", Value(kABPersonEmailProperty)},
      {"ims", Value(kABPersonInstantMessageProperty)},
      {"organizations", Value(kABPersonOrganizationProperty)},
      {"title", Value(kABPersonJobTitleProperty)},
      {"department", Value(kABPersonDepartmentProperty)},
      {"birthday", Value(kABPersonBirthdayProperty)},
      {"note", Value(kABPersonNoteProperty)},
      {"urls", Value(kABPersonURLProperty)},
      {"value", Value(kABPersonInstantMessageUsernameKey)},
      {"type", Value(kABPersonInstantMessageServiceKey)},
      {"pref", Value()},
      {"id", Value()},
      {"name", Value(kABPersonOrganizationProperty)},
  };
  return table;
}

const std::vector<std::string>& RVDContact::defaultW3CtoNull() {
  // These can be asked for although no property stands behind them. Without this row
  // "name.formatted" would be dropped as an invalid property.
  static const std::vector<std::string> names = {"displayName", "categories", "formatted"};
  return names;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& RVDContact::defaultObjectAndProperties() {
  // A field listed here is answered as an object or a list of objects. "photos" is known through
  // this table alone, as it has no row in the other two.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"name", {"givenName", "familyName", "middleName", "honorificPrefix", "honorificSuffix", "formatted"}},
      {"addresses", {"streetAddress", "locality", "region", "postalCode", "country"}},
      {"organizations", {"name", "title", "department"}},
      {"phoneNumbers", {"type", "value", "pref"}},
      {"emails", {"type", "value", "pref"}},
      {"photos", {"type", "value", "pref"}},
      {"urls", {"type", "value", "pref"}},
      {"ims", {"value", "type"}},
  };
  return table;
}

const Dictionary& RVDContact::defaultFields() {
  // Built once, on first use. Object fields carry their full sub-field lists and plain fields
  // carry null. displayName is not among them, so a request for "*" gives a contact without that
  // key.
  static const Dictionary fields = [] {
    Dictionary d;
    for (const auto& [field, subs] : defaultObjectAndProperties()) {
      if (field == "name" || field == "addresses" || field == "organizations" || field == "phoneNumbers" ||
          field == "emails" || field == "ims" || field == "photos" || field == "urls") {
        Array list;
        for (const auto& s : subs) list.emplace_back(s);
        d[field] = Value(std::move(list));
      }
    }
    d["nickname"] = Value();
    d["birthday"] = Value();
    d["note"] = Value();
    return d;
  }();
  return fields;
}

std::vector<std::pair<std::string, std::string>> RVDContact::getContactLabels() {
  // The order matters, because the first match wins in both directions: the pattern "m*" fits
  // "mobile", "main" and "msn" and is taken as "mobile".
  return {{"work", kABWorkLabel},
          {"home", kABHomeLabel},
          {"other", kABOtherLabel},
          {"mobile", kABPersonPhoneMobileLabel},
          {"pager", kABPersonPhonePagerLabel},
          {"work fax", kABPersonPhoneWorkFAXLabel},
          {"home fax", kABPersonPhoneHomeFAXLabel},
          {"iphone", kABPersonPhoneIPhoneLabel},
          {"main", kABPersonPhoneMainLabel},
          {"aim", kABPersonInstantMessageServiceAIM},
          {"icq", kABPersonInstantMessageServiceICQ},
          {"msn", kABPersonInstantMessageServiceMSN},
          {"yahoo", kABPersonInstantMessageServiceYahoo},
          {"skype", kABPersonInstantMessageServiceSkype},
          {"gtalk", kABPersonInstantMessageServiceVevuzoTalk},
          {"facebook", kABPersonInstantMessageServiceFacebook},
          {"jabber", kABPersonInstantMessageServiceJabber},
          {"qq", kABPersonInstantMessageServiceQQ},
          {"gadu", kABPersonInstantMessageServiceGaduGadu},
          {"profile", kABPersonHomePageLabel}};
}

std::vector<std::string> RVDContact::filterLabels(const std::string& pattern) {
  std::vector<std::string> words;
  for (const auto& [word, label] : getContactLabels())
    if (wildcardMatch(pattern.c_str(), word.c_str())) words.push_back(word);
  return words;
}

// "Work" gives the work label, since the match ignores case. A text that fits no word, such as
// "assistant", is kept as a label of its own, and a value that is not a string gives no label.
std::optional<std::string> RVDContact::convertContactTypeToPropertyLabel(const Value& type) {
  if (!type.isString()) return std::nullopt;
  auto words = filterLabels(*type.asString());
  if (words.empty()) return *type.asString();
  for (const auto& [word, label] : getContactLabels())
    if (word == words.front()) return label;
  return std::nullopt;
}

// A label without a word of its own is passed through as it is, so a custom label comes back to
// the page as it was written.
std::optional<std::string> RVDContact::convertPropertyLabelToContactType(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  for (const auto& [word, l] : getContactLabels())
    if (l == *label) return word;
  return label;
}

// Stricter than the conversion: a custom label is not a valid type here, which keeps the search
// from comparing arbitrary text with labels.
bool RVDContact::isValidW3ContactType(const Value& type) {
  return type.isString() && !filterLabels(*type.asString()).empty();
}

// ---- objects --------------------------------------------------------------

RVDContact::RVDContact() : record_(std::make_shared<ABPerson>()) {}
// The record is shared with the caller, so changes made here show there too. It may be null:
// toDictionary, setFromContactDict and foundValue test for that before they use it.
RVDContact::RVDContact(std::shared_ptr<ABPerson> record) : record_(std::move(record)) {}

// Null means that there is no sub-field list to follow: no field set at all, the field not asked
// for, or the field present without a list. The extract methods then leave their field out.
const Array* RVDContact::requested(const std::string& field) const {
  if (!returnFields_) return nullptr;
  auto it = returnFields_->find(field);
  return it == returnFields_->end() ? nullptr : it->second.asArray();
}

std::optional<Value> RVDContact::toDictionary(const RVDFieldSet& fields) {
  if (!record_ || record_->recordType() != ABRecordType::Person) return std::nullopt;
  // The set must be stored before any extract method runs, since they find the requested
  // sub-fields through returnFields_ and not through an argument.
  returnFields_ = fields;
  // The identifier is part of every answer; without a field set it is the only part.
  Dictionary out{{"id", Value(record_->recordID())}};
  if (!returnFields_) return Value(std::move(out));
  auto wants = [&](const char* f) { return returnFields_->count(f) > 0; };
  auto text = [&](ABPropertyID p) { return record_->value(p).value_or(Value()); };
  if (wants("displayName")) out["displayName"] = Value();
  if (wants("nickname")) out["nickname"] = text(kABPersonNicknameProperty);
  auto name = extractName();
  if (name) out["name"] = *name;
  // displayName stays null when the name already carries a formatted text. Otherwise it takes the
  // composite name, then the nickname, then an empty string. Asking for displayName alone
  // therefore fills it, since no name was extracted.
  if (wants("displayName") && (!name || !name->find("formatted") || name->find("formatted")->isNull())) {
    auto composite = record_->compositeName();
    auto nickname = record_->value(kABPersonNicknameProperty);
    out["displayName"] = Value(composite ? *composite : nickname ? nickname->stringValue() : std::string());
  }
  // The extract methods for these fields answer on two levels: nullopt means not asked for and
  // leaves the key out, while a null Value means asked for but empty and puts the key in as null.
  for (const char* f : {"phoneNumbers", "emails", "urls"})
    if (auto v = extractMultiValue(f)) out[f] = *v;
  if (auto v = extractAddresses()) out["addresses"] = *v;
  if (auto v = extractIms()) out["ims"] = *v;
  if (auto v = extractOrganizations()) out["organizations"] = *v;
  // The page counts in milliseconds: a stored 86400 seconds becomes 86400000. Without a stored
  // date the key is left out, unlike nickname and note, which are then null.
  if (wants("birthday"))
    if (auto date = record_->value(kABPersonBirthdayProperty); date && date->isDate())
      out["birthday"] = Value(date->asDate()->secondsSince1970 * 1000.0);
  if (wants("note")) out["note"] = text(kABPersonNoteProperty);
  // Photos are tested with wants because their sub-field list plays no part: each photo answer has
  // the same three keys.
  if (wants("photos")) out["photos"] = extractPhotos().value_or(Value());
  return Value(std::move(out));
}

std::optional<Value> RVDContact::extractName() const {
  const Array* subs = requested("name");
  if (!subs) return std::nullopt;
  Dictionary name;
  for (const auto& sub : *subs) {
    std::string s = sub.stringValue();
    if (s == "formatted") {
      auto composite = record_->compositeName();
      name[s] = composite ? Value(*composite) : Value();
    } else if (auto p = propertyOf(s)) {
      name[s] = record_->value(*p).value_or(Value());
    } else {
      name[s] = Value();
    }
  }
  return Value(std::move(name));
}

// Serves the lists whose values are plain text. The field must have a property in defaultW3CtoAB,
// because the lookup below is dereferenced without a check; the three names toDictionary passes
// all have one.
std::optional<Value> RVDContact::extractMultiValue(const std::string& field) const {
  const Array* subs = requested(field);
  if (!subs) return std::nullopt;
  const ABMultiValue* multi = record_->multiValue(*propertyOf(field));
  if (!multi || multi->count() == 0) return Value();
  auto has = [&](const char* s) { return std::find(subs->begin(), subs->end(), Value(s)) != subs->end(); };
  Array entries;
  for (const auto& entry : multi->entries()) {
    // This is the entry's lasting identifier, not its position. The page sends it back on an
    // update, where entryIndex uses it to find the entry again.
    Dictionary e{{"id", Value(entry.identifier)}};
    if (has("type")) {
      auto type = convertPropertyLabelToContactType(entry.label);
      e["type"] = type ? Value(*type) : Value();
    }
    if (has("value")) e["value"] = entry.value.isString() ? entry.value : Value();
    if (has("pref")) e["pref"] = Value(false);
    entries.emplace_back(std::move(e));
  }
  return Value(std::move(entries));
}

std::optional<Value> RVDContact::extractAddresses() const {
  const Array* subs = requested("addresses");
  if (!subs) return std::nullopt;
  const ABMultiValue* multi = record_->multiValue(kABPersonAddressProperty);
  if (!multi || multi->count() == 0) return Value();
  Array entries;
  for (const auto& entry : multi->entries()) {
    auto type = convertPropertyLabelToContactType(entry.label);
    // The label and pref are given whether or not they were asked for, as neither is among the
    // address sub-fields; only the address parts follow the request.
    Dictionary e{{"id", Value(entry.identifier)}, {"type", type ? Value(*type) : Value()}, {"pref", Value("false")}};
    for (const auto& sub : *subs) {
      auto key = keyOf(sub.stringValue());
      const Value* stored = key ? entry.value.find(*key) : nullptr;
      e[sub.stringValue()] = stored ? *stored : Value();
    }
    entries.emplace_back(std::move(e));
  }
  return Value(std::move(entries));
}

std::optional<Value> RVDContact::extractIms() const {
  const Array* subs = requested("ims");
  if (!subs) return std::nullopt;
  const ABMultiValue* multi = record_->multiValue(kABPersonInstantMessageProperty);
  if (!multi || multi->count() == 0) return Value();
  auto has = [&](const char* s) { return std::find(subs->begin(), subs->end(), Value(s)) != subs->end(); };
  Array entries;
  for (const auto& entry : multi->entries()) {
    Dictionary e{{"id", Value(entry.identifier)}};
    if (has("value")) {
      const Value* user = entry.value.find(kABPersonInstantMessageUsernameKey);
      e["value"] = user ? *user : Value();
    }
    if (has("type")) {
      // The type of an instant message comes from the service inside its dictionary, not from the
      // entry's label, which is the general "other" label for entries added through
      // appendTranslated.
      const Value* service = entry.value.find(kABPersonInstantMessageServiceKey);
      auto type = service ? convertPropertyLabelToContactType(service->stringValue()) : std::nullopt;
      e["type"] = type ? Value(*type) : Value();
    }
    entries.emplace_back(std::move(e));
  }
  return Value(std::move(entries));
}

std::optional<Value> RVDContact::extractOrganizations() const {
  const Array* subs = requested("organizations");
  if (!subs) return std::nullopt;
  Dictionary organization;
  // Counts the parts that really exist, so that a contact without any organization data answers
  // null instead of an organization full of nulls.
  int found = 0;
  for (const auto& sub : *subs) {
    auto p = propertyOf(sub.stringValue());
    auto v = p ? record_->value(*p) : std::nullopt;
    if (v) ++found;
    organization[sub.stringValue()] = v.value_or(Value());
  }
  if (organization.empty() || found == 0) return Value();
  organization["pref"] = Value("false");
  organization["type"] = Value();
  // The record has a single set of organization properties, so the list has one element at most.
  return Value(Array{Value(std::move(organization))});
}

std::optional<Value> RVDContact::extractPhotos() const {
  if (!record_->hasImageData()) return std::nullopt;
  auto bytes = record_->imageData();
  if (!bytes) return std::nullopt;
  // The page receives a path to a temporary file instead of the bytes. The name depends only on
  // the record identifier, so extracting the same contact again replaces its earlier file.
  auto path = platform::Sandbox::current().tmp().lexically_normal() / ("contact_photo_" + std::to_string(record_->recordID()));
  auto written = platform::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!written) return std::nullopt;
  return Value(Array{Value(Dictionary{{"value", Value(path.string())}, {"type", Value("url")}, {"pref", Value("false")}})});
}

// ---- writing --------------------------------------------------------------

bool RVDContact::setValue(const Value* value, ABPropertyID property, bool update) {
  // A missing or null value means "leave as it is" and counts as success. An empty text is
  // different: on an update it becomes a null Value for the record, while on creation it is passed
  // on as an empty text.
  if (!value || value->isNull()) return true;
  Value v = (update && value->isString() && value->asString()->empty()) ? Value() : *value;
  if (!record_->setValue(property, v)) {
    platform::logf("error setting %d property", property);
    return false;
  }
  return true;
}

namespace {

// An entry without a value is not added, and the false result lets the caller's loop simply go on
// to the next one.
bool addToMultiValue(ABMultiValue& multi, const Value& entry) {
  const Value* value = entry.find("value");
  if (!value || value->isNull()) return false;
  const Value* type = entry.find("type");
  auto label = RVDContact::convertContactTypeToPropertyLabel(type ? *type : kNull);
  if (!multi.addValueAndLabel(*value, label)) {
    platform::logf("Error setting Value: %s and label: %s", value->description().c_str(), label.value_or("(null)").c_str());
    return false;
  }
  return true;
}

ABMultiValue stringMultiValueFromArray(const Array& entries) {
  ABMultiValue multi(ABPropertyType::MultiString);
  for (const auto& entry : entries) addToMultiValue(multi, entry);
  return multi;
}

// Rewrites the page's names as the keys used in storage and drops null or missing parts: with a
// street and a null locality, only the street remains. If nothing remains the answer is nullopt,
// so that no empty dictionary gets stored.
std::optional<Value> translateW3Dict(const Value& entry, ABPropertyID property) {
  Dictionary out;
  for (const auto& sub : subFieldsOf(w3cFieldOf(property))) {
    const Value* v = entry.find(sub);
    auto key = keyOf(sub);
    if (!v || v->isNull() || !key) continue;
    if (sub == "type") {
      auto label = RVDContact::convertContactTypeToPropertyLabel(*v);
      if (!label) continue;
      // For an instant message the type names a service, and "other" is not one, so it is stored
      // as an empty text.
      if (property == kABPersonInstantMessageProperty && *label == kABOtherLabel) label = "";
      out[*key] = Value(*label);
    } else {
      out[*key] = *v;
    }
  }
  if (out.empty()) return std::nullopt;
  return Value(std::move(out));
}

void appendTranslated(ABMultiValue& multi, const Value& entry, ABPropertyID property) {
  auto translated = translateW3Dict(entry, property);
  if (!translated) return;
  const Value* type = entry.find("type");
  // An instant message keeps its type as the service inside the dictionary, so its label is always
  // "other". An address carries its type only as the label, with "other" when the page gave none.
  Value label = (property == kABPersonInstantMessageProperty || !type || type->isNull()) ? Value(kABOtherLabel) : *type;
  addToMultiValue(multi, Value(Dictionary{{"type", label}, {"value", *translated}}));
}

// An entry "id" from the page: a number names an entry; numbers beyond the
// identifier range saturate and so name none.
std::optional<std::size_t> entryIndex(const ABMultiValue& multi, const Value& entry) {
  const Value* id = entry.find("id");
  // Booleans are ruled out separately, so that true is not taken for an identifier.
  if (!id || !id->isNumber() || id->isBool()) return std::nullopt;
  std::int32_t identifier = id->intValue();
  if (identifier < 0) return std::nullopt;
  return multi.indexForIdentifier(identifier);
}

bool setWhole(ABPerson& person, ABPropertyID property, const ABMultiValue& multi) {
  if (person.setMultiValue(property, multi)) return true;
  platform::logf("Error setting value for property: %d", property);
  return false;
}

bool removeWhole(ABPerson& person, ABPropertyID property) {
  std::string error;
  if (person.removeValue(property, &error)) return true;
  platform::logf("Unable to remove property %d: %s", property, error.c_str());
  return false;
}

}  // namespace

// Creating, or updating a property that has no entries yet, builds the list from scratch.
// Otherwise the page's entries are merged by identifier, and stored entries that the page doesn't
// mention stay. An empty list on an update removes the whole property.
bool RVDContact::setMultiValueStrings(const Array& entries, ABPropertyID property, bool update) {
  const ABMultiValue* current = record_->multiValue(property);
  if (!update || !current) {
    if (update && entries.empty()) return removeWhole(*record_, property);
    return setWhole(*record_, property, stringMultiValueFromArray(entries));
  }
  if (entries.empty()) return removeWhole(*record_, property);
  // The merge works on a copy, and the record gets the finished list in one step at the end.
  ABMultiValue copy = *current;
  for (const auto& entry : entries) {
    const Value* value = entry.find("value");
    if (!value || value->isNull()) continue;
    const Value* type = entry.find("type");
    auto label = convertContactTypeToPropertyLabel(type ? *type : kNull);
    // The position is looked up anew for each entry, because a removal earlier in the loop moves
    // the entries behind it.
    auto index = entryIndex(copy, entry);
    if (!index) {
      addToMultiValue(copy, entry);
      continue;
    }
    // An empty text for a known identifier deletes that entry. For example, {id: 0, value: ""}
    // removes the entry with identifier 0 and leaves the others.
    if (value->isString() && value->asString()->empty()) {
      copy.removeValueAndLabelAtIndex(*index);
      continue;
    }
    if (!(copy.at(*index).value == *value)) copy.replaceValueAtIndex(*value, *index);
    // An entry sent without a type has no label here, so a stored label is cleared; the page must
    // send the type again to keep it.
    if (copy.at(*index).label != label) copy.replaceLabelAtIndex(label, *index);
  }
  return setWhole(*record_, property, copy);
}

// The dictionary version of the same merge, for addresses and instant messages. It goes one level
// deeper: a known entry is merged part by part, not replaced as a whole.
bool RVDContact::setMultiValueDictionary(const Array& entries, ABPropertyID property, bool update) {
  const ABMultiValue* current = record_->multiValue(property);
  if (update && entries.empty()) return removeWhole(*record_, property);
  if (!update || !current) {
    ABMultiValue multi(ABPropertyType::MultiDictionary);
    for (const auto& entry : entries) appendTranslated(multi, entry, property);
    return setWhole(*record_, property, multi);
  }
  ABMultiValue copy = *current;
  const auto& subs = subFieldsOf(w3cFieldOf(property));
  for (const auto& entry : entries) {
    auto index = entryIndex(copy, entry);
    if (!index) {
      appendTranslated(copy, entry, property);
      continue;
    }
    bool labelChanged = false;
    // Here a missing, null or empty type leaves the stored label alone, unlike in
    // setMultiValueStrings.
    if (const Value* type = entry.find("type"); isNonEmptyString(type)) {
      auto label = convertContactTypeToPropertyLabel(*type);
      if (label != copy.at(*index).label) {
        copy.replaceLabelAtIndex(label, *index);
        labelChanged = true;
      }
    }
    Dictionary updated;
    // This reference points into the copy, so it is taken after the label change and no longer
    // used once the value is replaced or removed below.
    const Value& stored = copy.at(*index).value;
    for (const auto& sub : subs) {
      auto key = keyOf(sub);
      if (!key) continue;
      const Value* v = entry.find(sub);
      // A part the page left out keeps its stored value, a non-empty text replaces it, and null or
      // an empty text drops it. With a stored street and city, {id: 0, locality: ""} leaves just
      // the street.
      if (!v) {
        if (const Value* old = stored.find(*key)) updated[*key] = *old;
      } else if (isNonEmptyString(v)) {
        if (sub == "type") {
          auto label = convertContactTypeToPropertyLabel(*v);
          if (property == kABPersonInstantMessageProperty && label == kABOtherLabel) label = "";
          updated[*key] = Value(label.value_or(""));
        } else {
          updated[*key] = *v;
        }
      }
    }
    // When no part is left the entry is removed, unless its label has just changed: then the entry
    // stays with its old value.
    if (!updated.empty())
      copy.replaceValueAtIndex(Value(std::move(updated)), *index);
    else if (!labelChanged)
      copy.removeValueAndLabelAtIndex(*index);
  }
  return setWhole(*record_, property, copy);
}

bool RVDContact::setPhoto(const Array& photos, bool update) {
  // An empty list removes the picture on an update and does nothing on creation.
  if (photos.empty()) return update ? record_->removeImageData() : true;
  // Only the first photo counts, as the record holds one picture. An entry of the wrong shape is
  // ignored and does not fail the save.
  const Value& first = photos.front();
  const Value* value = first.find("value");
  if (!first.isDictionary() || !value || !value->isString()) return true;
  if (update && value->asString()->empty()) return record_->removeImageData();
  std::string error;
  auto bytes = value->asString()->empty() ? std::nullopt : readPhoto(*value->asString(), error);
  if (bytes && !bytes->empty()) {
    std::string setError;
    if (record_->setImageData(std::move(*bytes), &setError)) return true;
    platform::logf("error setting contact image: %s", setError.c_str());
    return false;
  }
  // A photo that was refused, unreadable or empty is logged and the call still succeeds, so a bad
  // photo doesn't cost the page the rest of the contact. Only a picture that the record itself
  // rejects gives false.
  platform::logf("error setting contact image: %s", error.c_str());
  return true;
}

// Writes the parts of the contact one after another. A part that fails is logged by its setter and
// the rest still goes on, so the result is false only for a contact that is not a dictionary, a
// missing record or a failed photo step.
bool RVDContact::setFromContactDict(const Value& contact, bool update) {
  if (!contact.isDictionary() || !record_) return false;
  bool named = false;
  if (const Value* name = contact.find("name"); name && name->isDictionary()) {
    for (const auto& sub : subFieldsOf("name"))
      if (sub != "formatted") setValue(name->find(sub), *propertyOf(sub), update);
    named = true;
  }
  const Value* nickname = contact.find("nickname");
  if (!nickname || !nickname->isNull()) {
    setValue(nickname, kABPersonNicknameProperty, update);
    named = true;
  }
  // displayName has no property of its own and goes into the nickname, but only if the contact has
  // no name object and its nickname is an explicit null. In the other cases the nickname written
  // above would be overwritten.
  if (!named) setValue(contact.find("displayName"), kABPersonNicknameProperty, update);
  for (auto [field, property] : {std::pair{"phoneNumbers", kABPersonPhoneProperty}, std::pair{"emails", kABPersonEmailProperty},
                                 std::pair{"urls", kABPersonURLProperty}})
    if (const Value* v = contact.find(field); v && v->isArray()) setMultiValueStrings(*v->asArray(), property, update);
  for (auto [field, property] :
       {std::pair{"addresses", kABPersonAddressProperty}, std::pair{"ims", kABPersonInstantMessageProperty}})
    if (const Value* v = contact.find(field); v && v->isArray()) setMultiValueDictionary(*v->asArray(), property, update);
  if (const Value* orgs = contact.find("organizations"); orgs && orgs->isArray()) {
    const Value empty("");
    if (orgs->asArray()->empty()) {
      // An empty list on an update clears all three properties, since setValue turns the empty
      // text into a null Value.
      for (ABPropertyID p : {kABPersonOrganizationProperty, kABPersonJobTitleProperty, kABPersonDepartmentProperty})
        setValue(&empty, p, update);
    } else if (const Value& org = orgs->asArray()->front(); org.isDictionary()) {
      setValue(org.find("name"), kABPersonOrganizationProperty, update);
      setValue(org.find("title"), kABPersonJobTitleProperty, update);
      setValue(org.find("department"), kABPersonDepartmentProperty, update);
    }
  }
  if (const Value* birthday = contact.find("birthday"); birthday && (birthday->isNumber() || birthday->isString())) {
    if (birthday->isNumber()) {
      // The page sends milliseconds and the record keeps seconds: 86400000 becomes 86400. A text
      // is handed on unconverted, which also lets an empty text clear the date on an update.
      const Value date(platform::Date{birthday->doubleValue() / 1000.0});
      setValue(&date, kABPersonBirthdayProperty, update);
    } else {
      setValue(birthday, kABPersonBirthdayProperty, update);
    }
  }
  setValue(contact.find("note"), kABPersonNoteProperty, update);
  if (const Value* photos = contact.find("photos"); photos && photos->isArray()) return setPhoto(*photos->asArray(), update);
  return true;
}

// ---- searching ------------------------------------------------------------

RVDFieldSet RVDContact::calcReturnFields(const Value& names) {
  const Array* list = names.asArray();
  if (!list) return std::nullopt;
  // The star counts only when it stands alone; next to other names it is not a known field and is
  // passed over.
  if (list->size() == 1 && list->front() == Value("*")) return defaultFields();
  Dictionary set;
  for (const auto& element : *list) {
    if (!(element.isString() || element.isNumber())) continue;
    std::string name = element.stringValue();
    // Only the first two parts of a dotted name are used: "name.givenName.x" is read as field
    // "name" and sub-field "givenName".
    std::string field = name.substr(0, name.find('.'));
    std::optional<std::string> sub;
    if (auto dot = name.find('.'); dot != std::string::npos) {
      std::string rest = name.substr(dot + 1);
      sub = rest.substr(0, rest.find('.'));
    }
    if (isObjectField(field)) {
      if (!sub) {
        Array all;
        for (const auto& s : subFieldsOf(field)) all.emplace_back(s);
        // A bare object field replaces what was gathered before it, so "name.givenName" followed
        // by "name" ends with the full list.
        set[field] = Value(std::move(all));
      } else if (isValidName(*sub)) {
        Value& entry = set[field];
        // The first sub-field of a field finds a new null entry, which has to become a list before
        // anything can be appended.
        if (!entry.isArray()) entry = Value(Array{});
        entry.asArray()->emplace_back(*sub);
      } else {
        platform::logf("Contacts.find -- request for invalid property ignored: %s.%s", field.c_str(), sub->c_str());
      }
    } else if (isValidName(field)) {
      set[field] = Value();
    }
  }
  // If no name was recognized the result is the same as for no list at all: toDictionary then
  // answers the identifier alone.
  if (set.empty()) return std::nullopt;
  return set;
}

bool RVDContact::testStringValue(const std::string& search, const std::string& field) const {
  auto p = propertyOf(field);
  // The type test keeps list and date properties out, as their values can't be compared as one
  // text.
  if (!p || ABPersonGetTypeOfProperty(*p) != ABPropertyType::String) return false;
  auto v = record_->value(*p);
  if (!v || v->stringValue().empty()) return false;
  return containsIgnoringCaseAndDiacritics(v->stringValue(), search);
}

bool RVDContact::testDateValue(const std::string& search, const std::string& field) const {
  auto p = propertyOf(field);
  if (!p || ABPersonGetTypeOfProperty(*p) != ABPropertyType::Date) return false;
  auto v = record_->value(*p);
  if (!v || !v->isDate()) return false;
  // The date is searched as written-out text, so the page looks for a birthday by its wording, not
  // by a number of milliseconds.
  return containsIgnoringCaseAndDiacritics(longDateDescription(v->asDate()->secondsSince1970), search);
}

bool RVDContact::testMultiValueStrings(const std::string& test, ABPropertyID property, const std::string& subField) const {
  if (ABPersonGetTypeOfProperty(property) != ABPropertyType::MultiString) return false;
  Array texts;
  if (const ABMultiValue* multi = record_->multiValue(property)) {
    for (const auto& entry : multi->entries()) {
      if (subField == "type") {
        if (entry.label) texts.emplace_back(*entry.label);
      } else if (subField == "value") {
        texts.push_back(entry.value);
      } else {
        return false;
      }
    }
  }
  // The loop tests the sub-field only when there are entries, so this line gives the same answer
  // for a property that is empty.
  if (subField != "type" && subField != "value") return false;
  // All entries are searched as one text joined with blanks, so a match can span two of them:
  // "555" and "123" are found by "5 1".
  return containsIgnoringCaseAndDiacritics(joined(texts), test);
}

bool RVDContact::searchMultiStrings(const Array& subFields, ABPropertyID property, const std::string& search) const {
  for (const auto& sub : subFields) {
    std::string test = search;
    if (sub == Value("type")) {
      // Records store labels, not the page's words, so a search in "type" has to be a known word
      // and is converted first. Any other text skips this sub-field, and the search goes on with
      // the next.
      if (!isValidW3ContactType(Value(search))) continue;
      test = convertContactTypeToPropertyLabel(Value(search)).value_or("");
    }
    if (testMultiValueStrings(test, property, sub.stringValue())) return true;
  }
  return false;
}

bool RVDContact::searchMultiDictionaries(const Array& subFields, ABPropertyID property, const std::string& search) const {
  const ABMultiValue* multi = record_->multiValue(property);
  if (!multi) return false;
  // Each part of each entry is compared on its own, so a match can't span two parts as it can in
  // testMultiValueStrings.
  for (const auto& entry : multi->entries()) {
    for (const auto& sub : subFields) {
      auto key = keyOf(sub.stringValue());
      if (!key) continue;
      std::string test = search;
      if (sub == Value("type")) {
        if (!isValidW3ContactType(Value(search))) continue;
        test = convertContactTypeToPropertyLabel(Value(search)).value_or("");
      }
      if (const Value* stored = entry.value.find(*key);
          stored && containsIgnoringCaseAndDiacritics(stored->stringValue(), test))
        return true;
    }
  }
  return false;
}

bool RVDContact::foundValue(const Value& searchValue, const RVDFieldSet& fields) const {
  if (!record_ || !isNonEmptyString(&searchValue)) return false;
  const std::string& search = *searchValue.asString();
  std::int32_t leading = platform::reading::intValue(search);
  // A text that reads as the record's own identifier matches at once, even without a field set.
  // Zero is left out, so it never counts as an identifier.
  if (leading != 0 && leading == record_->recordID()) return true;
  if (!fields) return false;
  // From here on only requested fields are searched, and the first match ends the search.
  // displayName and photos take no part, even when they were requested.
  auto has = [&](const char* f) { return fields->count(f) > 0; };
  auto subs = [&](const char* f) -> const Array* {
    auto it = fields->find(f);
    return it == fields->end() ? nullptr : it->second.asArray();
  };
  if (has("nickname") && testStringValue(search, "nickname")) return true;
  if (const Array* name = subs("name")) {
    for (const auto& sub : *name) {
      if (sub == Value("formatted")) {
        auto composite = record_->compositeName();
        // The composite name is compared without regard to case but with accents kept, while the
        // single name parts ignore both: "Zoe" finds the given name "Zoë" but not the formatted
        // text.
        if (composite && !composite->empty() && containsIgnoringCase(*composite, search)) return true;
      } else if (testStringValue(search, sub.stringValue())) {
        return true;
      }
    }
  }
  if (const Array* s = subs("phoneNumbers"); s && searchMultiStrings(*s, kABPersonPhoneProperty, search)) return true;
  if (const Array* s = subs("emails"); s && searchMultiStrings(*s, kABPersonEmailProperty, search)) return true;
  if (const Array* s = subs("addresses"); s && searchMultiDictionaries(*s, kABPersonAddressProperty, search)) return true;
  if (const Array* s = subs("ims"); s && searchMultiDictionaries(*s, kABPersonInstantMessageProperty, search)) return true;
  if (const Array* s = subs("organizations"))
    for (const auto& sub : *s)
      if (testStringValue(search, sub.stringValue())) return true;
  if (has("note") && testStringValue(search, "note")) return true;
  if (has("birthday") && testDateValue(search, "birthday")) return true;
  if (const Array* s = subs("urls"); s && searchMultiStrings(*s, kABPersonURLProperty, search)) return true;
  return false;
}
