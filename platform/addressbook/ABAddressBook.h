#pragma once
// The address book: person records in an SQLite file in the data folder.
//
// An ABAddressBook object is a session: the records it hands out, adds or
// removes are changed in memory, and save() writes every change in one
// transaction. A save that fails rolls back and leaves the file as it was
// (new records keep no identifier). Records read by one session are the
// same objects until the session ends.
//
// The access status lives in the same file: granted, denied or restricted
// (set by a test or by the user's answer to the access request).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/addressbook/ABPerson.h"
#include "platform/addressbook/ABTypes.h"

struct sqlite3;

namespace platform::addressbook {

class ABAddressBook {
 public:
  // Opens the book at `path` (created when missing); none, with a log
  // line, when the file cannot be opened.
  static std::shared_ptr<ABAddressBook> create(const std::filesystem::path& path = defaultPath());
  // "AddressBook/AddressBook.sqlitedb" in the sandbox's application support folder.
  static std::filesystem::path defaultPath();

  ~ABAddressBook();
  ABAddressBook(const ABAddressBook&) = delete;
  ABAddressBook& operator=(const ABAddressBook&) = delete;

  // Every person, saved ones in identifier order then unsaved additions.
  std::vector<std::shared_ptr<ABPerson>> copyArrayOfAllPeople();
  std::shared_ptr<ABPerson> personWithRecordID(ABRecordID id);
  // The identifiers, in book order, of saved people whose searchable text
  // contains `text` (ignoring case and diacritics); the text is the names,
  // composite name, nickname, organization fields, note, and the values of
  // the multi-values (each list joined with spaces).
  std::vector<ABRecordID> recordIDsWhoseTextContains(std::string_view text);

  bool addRecord(const std::shared_ptr<ABPerson>& person, std::string* error = nullptr);
  bool removeRecord(const std::shared_ptr<ABPerson>& person, std::string* error = nullptr);
  bool hasUnsavedChanges() const;
  bool save(std::string* error = nullptr);
  // Forgets every unsaved change of this session.
  void revert();

  // The stored access status of the book at defaultPath().
  static ABAuthorizationStatus authorizationStatus();
  static void setAuthorizationStatus(ABAuthorizationStatus status);

  // What the user answers when access is asked for while the status is not
  // determined. Without a prompt the request is granted.
  enum class AccessAnswer { Granted, Refused, Failed };
  using AccessPrompt = std::function<AccessAnswer()>;
  static void setAccessPrompt(AccessPrompt prompt);
  // Answers from the stored status, or asks the prompt (and stores a
  // granted or refused answer). The completion runs once, on the calling
  // thread; `error` is set when the request failed.
  static void requestAccess(const std::function<void(bool granted, std::optional<std::string> error)>& completion);

 private:
  explicit ABAddressBook(sqlite3* db) : db_(db) {}
  std::shared_ptr<ABPerson> load(ABRecordID id);
  bool write(ABPerson& person, bool insert, std::string* error);
  bool exec(const char* sql, std::string* error = nullptr);

  sqlite3* db_;
  std::map<ABRecordID, std::shared_ptr<ABPerson>> loaded_;
  std::vector<std::shared_ptr<ABPerson>> added_;
  std::vector<ABRecordID> removed_;
};

}  // namespace platform::addressbook
