/*
 * Runs an authentication service entirely on this machine: accounts, linked identities, second
 * factors, the current session and the mails and text messages it "sends" live in one SQLite
 * database. Each public method takes the state's mutex, runs its steps against the database and
 * hands the listeners' calls and the caller's completion to the executor once the lock is
 * released. Operations that change accounts or sign someone in run inside a savepoint, so a
 * refusal undoes their writes. A sign-in ends in signInUser, which either makes the session
 * current with a freshly signed token or stops for a second factor that resolveSignIn finishes
 * later.
 */
#include "platform/services/auth/VOVAuth.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Ascii.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/security/Digest.h"
#include "platform/services/VOVApp.h"
#include "platform/services/VOVOptions.h"
#include "platform/services/auth/AuthCrypto.h"
#include "platform/services/auth/VOVMultiFactor.h"
#include "platform/services/auth/VOVMultiFactorResolver.h"
#include "platform/services/auth/VOVUser.h"
#include "platform/services/store/RandomText.h"
#include "platform/services/store/ServiceDatabase.h"

namespace services {

using platform::Dictionary;
using platform::Value;
using platform::dispatch::Block;
using namespace services::auth;

namespace {

// Runs at each opening, so every statement has IF NOT EXISTS; a table that is already there keeps
// its old columns, and a column added here alone does not reach existing databases. Email and
// phone number are UNIQUE but may be NULL, and SQLite lets many NULLs stand side by side, so users
// without them do not collide. The session table can hold one row only, slot 1. The session and
// outbox tables name a uid without a reference to users, so their readers must cope with a user
// that is gone.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS users ("
    " uid TEXT PRIMARY KEY, email TEXT UNIQUE, email_verified INTEGER NOT NULL DEFAULT 0,"
    " password_hash BLOB, password_salt BLOB, password_iterations INTEGER,"
    " display_name TEXT, photo_url TEXT, phone_number TEXT UNIQUE, is_anonymous INTEGER NOT NULL DEFAULT 0,"
    " custom_claims TEXT, created_at REAL NOT NULL, last_sign_in_at REAL);"
    "CREATE TABLE IF NOT EXISTS identities ("
    " provider_id TEXT NOT NULL, provider_uid TEXT NOT NULL,"
    " uid TEXT NOT NULL REFERENCES users (uid) ON DELETE CASCADE,"
    " email TEXT, display_name TEXT, phone_number TEXT, photo_url TEXT, linked_at REAL NOT NULL,"
    " PRIMARY KEY (provider_id, provider_uid));"
    "CREATE TABLE IF NOT EXISTS factors ("
    " factor_uid TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES users (uid) ON DELETE CASCADE,"
    " phone_number TEXT NOT NULL, display_name TEXT, enrolled_at REAL NOT NULL);"
    "CREATE TABLE IF NOT EXISTS session ("
    " slot INTEGER PRIMARY KEY CHECK (slot = 1), uid TEXT NOT NULL, id_token TEXT NOT NULL,"
    " expires_at REAL NOT NULL, auth_time REAL NOT NULL, sign_in_provider TEXT NOT NULL, second_factor TEXT);"
    "CREATE TABLE IF NOT EXISTS outbox ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, recipient TEXT NOT NULL, code TEXT NOT NULL UNIQUE,"
    " uid TEXT NOT NULL, new_email TEXT, language_code TEXT, settings TEXT, sent_at REAL NOT NULL,"
    " used INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS text_messages ("
    " verification_id TEXT PRIMARY KEY, phone_number TEXT NOT NULL, code TEXT NOT NULL, purpose TEXT NOT NULL,"
    " session TEXT, sent_at REAL NOT NULL, used INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS password_failures ("
    " uid TEXT PRIMARY KEY REFERENCES users (uid) ON DELETE CASCADE, failures INTEGER NOT NULL,"
    " last_failure_at REAL NOT NULL);";

// In seconds, counted from the mail's sent_at. A code sent at 1000 still works at 4600 and is
// refused from then on.
constexpr double kActionCodeLifetime = 3600;

// Reads a nullable text column: NULL, like any value that is not a string, becomes nullopt, while
// an empty string stays an empty string.
std::optional<std::string> text(const Value& value) {
  if (const auto* s = value.asString()) return *s;
  return std::nullopt;
}

// The inverse of text() for writing: nullopt is stored as NULL, which the UNIQUE columns and the
// checks for a missing value depend on.
Value orNull(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

std::string lowercase(const std::string& s) { return platform::asciiLowercase(s); }

bool validEmail(const std::string& email) {
  if (email.size() > 254) return false;
  auto at = email.find('@');
  if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos) return false;
  auto domain = email.substr(at + 1);
  auto dot = domain.find('.');
  // The order matters: back() needs a domain that is not empty, and a dot having been found in it
  // guarantees that.
  if (dot == std::string::npos || dot == 0 || domain.back() == '.') return false;
  // Refuses spaces, control characters and DEL anywhere in the address. Bytes above 0x7f pass; the
  // unsigned parameter keeps them from comparing as negative and so as below the space.
  return std::none_of(email.begin(), email.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

// The sizes count the plus sign, so 8 to 15 digits are accepted: "+12345678" has 9 characters and
// passes, "+1234567" does not. Spaces and dashes are refused rather than stripped, because the
// number is stored and compared exactly as given.
bool validPhoneNumber(const std::string& number) {
  if (number.size() < 9 || number.size() > 16 || number[0] != '+') return false;
  // The size test before this guarantees that begin() + 1 is within the string. The unsigned
  // parameter keeps isdigit defined for bytes above 0x7f.
  return std::all_of(number.begin() + 1, number.end(), [](unsigned char c) { return std::isdigit(c); });
}

VOVAuthError internalError(const std::string& what) { return VOVAuthError(kVOVAuthErrorInternal, what); }

// The process-wide instance behind auth() and setAuth(). A static inside a function is made at
// first use, whatever the order in which other files' globals start. Hold defaultMutex() while
// touching the reference.
std::shared_ptr<VOVAuth>& defaultInstance() {
  static std::shared_ptr<VOVAuth> instance;
  return instance;
}

std::mutex& defaultMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// All the mutable state and the steps that the public methods share. The methods here that read or
// write the maps, the session or the database expect the mutex to be held already; addListener,
// removeListener, sendCode, signIn, change and tokenResult take it themselves, so they must not be
// called with it held, as it is not recursive.
struct VOVAuth::State {
  using Posts = std::vector<Block>;
  using SignInOutcome = std::pair<std::shared_ptr<VOVAuthDataResult>, std::optional<VOVAuthError>>;

  // The signed-in user's token with the values it was minted from. expiresAt equals the token's
  // "exp", and authTime is the moment of the real sign-in: reissueToken carries it over, so
  // renewing a token does not make the sign-in look recent.
  struct Session {
    std::string uid;
    std::string idToken;
    double expiresAt = 0;
    double authTime = 0;
    std::string provider;
    std::optional<std::string> secondFactor;
  };
  // A sign-in whose first factor was accepted and that waits for the second. It holds what
  // signInUser needs to be called again, and the factors as they stood at that moment. The map's
  // key is the identifier in the caller's multi-factor session.
  struct PendingSignIn {
    std::string uid;
    std::string provider;
    bool isNewUser = false;
    double expiresAt = 0;
    std::vector<std::shared_ptr<VOVMultiFactorInfo>> hints;
  };
  // Leave for one user to enroll a phone. getMultiFactorSession makes it, verifyPhoneNumber puts
  // its key into the text message's row, and enrollSecondFactor finds it again through that row
  // and removes it.
  struct EnrollmentSession {
    std::string uid;
    double expiresAt = 0;
  };

  VOVAuth& auth;
  Options options;
  // Guards the fields below and the use of the database. Listeners and completions run without it,
  // so they can call back into VOVAuth.
  mutable std::mutex mutex;
  // The HMAC key for ID tokens, 32 bytes, kept in the meta table so that a stored session still
  // verifies at the next start.
  platform::Data tokenKey;
  std::optional<Session> session;
  // Set exactly when session is, and for the same uid. The object is kept across token changes, so
  // a pointer the app holds goes on showing the current record.
  std::shared_ptr<VOVUser> currentUser;
  std::map<std::uint64_t, VOVAuthStateDidChangeListener> stateListeners;
  std::map<std::uint64_t, VOVAuthStateDidChangeListener> tokenListeners;
  // One counter serves both listener maps, so a handle names a single listener and removeListener
  // needs no word about its kind.
  std::uint64_t nextHandle = 1;
  std::optional<std::string> languageCode;
  std::optional<std::pair<std::string, std::int64_t>> emulator;
  // Errors to answer with, keyed by operation name. Each is used up by the first call of that
  // operation; see take().
  std::map<std::string, VOVAuthError> failures;
  // What a provider says about a token, keyed by provider and token. Entries are not used up, so
  // the same credential can be resolved again, for example to reauthenticate after signing in.
  std::map<std::pair<std::string, std::string>, VOVProviderOutcome> providerOutcomes;
  // What the next sign-in page of a provider ends with. Unlike providerOutcomes, an entry serves
  // one request only.
  std::map<std::string, VOVProviderOutcome> pageOutcomes;
  std::vector<SignInPageRequest> pageRequests;
  std::map<std::string, PendingSignIn> pendingSignIns;
  std::map<std::string, EnrollmentSession> enrollmentSessions;
  // Writes that stand whatever becomes of the operation that made them
  // (the count of wrong passwords): run after its savepoint is released.
  std::vector<std::pair<std::string, std::vector<Value>>> durableWrites;

  State(VOVAuth& owner, Options opts) : auth(owner), options(std::move(opts)) {}

  // Call only after take() has passed or database_ has been checked, since the pointer is null
  // when the database did not open.
  ServiceDatabase& db() { return *auth.database_; }
  double now() const { return auth.clock_->now(); }

  // The gate at the start of an operation, which nothing that uses db() may skip: it refuses when
  // there is no database, then hands out an injected failure for the operation if one is waiting.
  // The missing database is looked at first, so in that case the injected failure stays in the
  // map.
  std::optional<VOVAuthError> take(const std::string& operation) {
    if (!auth.database_) return internalError("The local auth database could not be opened.");
    auto found = failures.find(operation);
    if (found == failures.end()) return std::nullopt;
    auto error = std::move(found->second);
    failures.erase(found);
    return error;
  }

  // Queues the listeners' calls ahead of the completion, so on a serial executor the listeners
  // have seen the new state when the caller hears the result. Call it after the lock is released:
  // an executor that ran a block at once would otherwise meet the held mutex.
  void finish(Posts& posts, Block completion) {
    for (auto& post : posts) auth.executor_->async(std::move(post));
    auth.executor_->async(std::move(completion));
  }

  // ---- records

  std::optional<std::string> uidWhere(const char* sql, const Value& value) {
    // The query must select the uid as its first column and have one placeholder. Text from
    // outside goes in through the bound value, not into the SQL.
    auto rows = db().rows(sql, {value});
    if (rows.empty()) return std::nullopt;
    return rows[0][0].stringValue();
  }
  // Lowercases by itself, so callers may pass the address as it was typed.
  std::optional<std::string> uidByEmail(const std::string& email) {
    return uidWhere("SELECT uid FROM users WHERE email = ?", lowercase(email));
  }
  std::optional<std::string> uidByPhone(const std::string& phone) {
    return uidWhere("SELECT uid FROM users WHERE phone_number = ?", phone);
  }
  std::optional<std::string> uidByIdentity(const std::string& provider, const std::string& providerUid) {
    auto rows = db().rows("SELECT uid FROM identities WHERE provider_id = ? AND provider_uid = ?", {provider, providerUid});
    if (rows.empty()) return std::nullopt;
    return rows[0][0].stringValue();
  }

  // Puts the whole user together from three tables: the users row, its identities in the order
  // they were linked, and its factors in the order they were enrolled. rowid settles ties, which
  // happen when two rows were written at the same clock reading. The columns are read by index, so
  // the SELECT lists and the indexes must change together.
  std::optional<VOVUserRecord> loadRecord(const std::string& uid) {
    auto rows = db().rows(
        "SELECT uid, email, email_verified, display_name, photo_url, phone_number, is_anonymous, custom_claims,"
        " created_at, last_sign_in_at FROM users WHERE uid = ?",
        {uid});
    if (rows.empty()) return std::nullopt;
    const auto& row = rows[0];
    VOVUserRecord record;
    record.uid = row[0].stringValue();
    record.email = text(row[1]);
    record.emailVerified = row[2].integerValue() != 0;
    record.displayName = text(row[3]);
    record.photoURL = text(row[4]);
    record.phoneNumber = text(row[5]);
    record.isAnonymous = row[6].integerValue() != 0;
    // Claims that do not parse, or are not an object, leave the record with none; the user can
    // still be loaded.
    if (auto claims = text(row[7])) {
      auto parsed = platform::json::parse(*claims);
      if (parsed.ok() && parsed->isDictionary()) record.customClaims = *parsed->asDictionary();
    }
    record.metadata.creationDate = platform::Date{row[8].doubleValue()};
    // The column is NULL between insertUser and the first completed sign-in, and the date then
    // stays unset.
    if (row[9].isNumber()) record.metadata.lastSignInDate = platform::Date{row[9].doubleValue()};
    for (const auto& identity : db().rows(
             "SELECT provider_id, provider_uid, email, display_name, phone_number, photo_url FROM identities"
             " WHERE uid = ? ORDER BY linked_at, rowid",
             {uid})) {
      // The display name is column 3 and the email column 2: the SELECT lists them the other way
      // round from the order in which the entry takes them.
      record.providerData.push_back({identity[0].stringValue(), identity[1].stringValue(), text(identity[3]),
                                     text(identity[2]), text(identity[4]), text(identity[5])});
    }
    for (const auto& factor : db().rows(
             "SELECT factor_uid, phone_number, display_name, enrolled_at FROM factors WHERE uid = ?"
             " ORDER BY enrolled_at, rowid",
             {uid})) {
      auto info = std::make_shared<VOVPhoneMultiFactorInfo>();
      info->uid = factor[0].stringValue();
      info->phoneNumber = factor[1].stringValue();
      info->displayName = text(factor[2]);
      info->enrollmentDate = platform::Date{factor[3].doubleValue()};
      record.enrolledFactors.push_back(std::move(info));
    }
    return record;
  }

  // A new user row; its uid, or nothing with the error set.
  std::optional<std::string> insertUser(const Value& email, bool emailVerified, const std::optional<PasswordHash>& hash,
                                        const Value& displayName, const Value& photoURL, const Value& phone,
                                        bool anonymous, std::optional<std::string> uid, VOVAuthError* error) {
    // A custom token brings its own uid; the other callers pass nullopt and get 28 random
    // characters.
    if (!uid) uid = randomText(28);
    if (!uid) {
      *error = internalError("The random source failed.");
      return std::nullopt;
    }
    platform::Error dbError;
    // Email and phone must come as NULL when absent: a second user with an empty string would
    // break the UNIQUE rule. Callers look for a taken address or number first, because a collision
    // here is reported only as an internal error. A user without a password gets NULL in all three
    // password columns.
    bool ok = db().execute(
        "INSERT INTO users (uid, email, email_verified, password_hash, password_salt, password_iterations,"
        " display_name, photo_url, phone_number, is_anonymous, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {*uid, email, emailVerified, hash ? Value(hash->hash) : Value(), hash ? Value(hash->salt) : Value(),
         hash ? Value(hash->iterations) : Value(), displayName, photoURL, phone, anonymous, now()},
        {}, &dbError);
    if (!ok) {
      *error = internalError(dbError.description);
      return std::nullopt;
    }
    return uid;
  }

  // OR REPLACE means that an identity with the same provider and provider uid is taken over
  // without an error, even from another user. Callers therefore have to find out first who owns
  // it, as link does with uidByIdentity.
  bool addIdentity(const std::string& uid, const std::string& provider, const std::string& providerUid,
                   const Value& email, const Value& displayName, const Value& phone, const Value& photo) {
    return db().execute(
        "INSERT OR REPLACE INTO identities (provider_id, provider_uid, uid, email, display_name, phone_number,"
        " photo_url, linked_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {provider, providerUid, uid, email, displayName, phone, photo, now()});
  }

  // ---- the session, its token and the listeners

  Block listenerCall(bool token, std::uint64_t handle, std::shared_ptr<VOVUser> user) {
    // Holds the service weakly, so a queued call does not keep it alive, but holds the user
    // strongly: the listener gets the user as it was when the change happened, even if another
    // change has followed.
    std::weak_ptr<VOVAuth> weak = auth.weak_from_this();
    return [weak, token, handle, user] {
      auto self = weak.lock();
      if (!self) return;
      VOVAuthStateDidChangeListener listener;
      {
        // Looks the listener up again when the call runs. One that was removed after the call was
        // queued is not called any more.
        std::lock_guard lock(self->state_->mutex);
        auto& listeners = token ? self->state_->tokenListeners : self->state_->stateListeners;
        auto found = listeners.find(handle);
        if (found == listeners.end()) return;
        // A copy, so that the listener stays alive and runs outside the lock. Called under the
        // lock, a listener that asked for currentUser() would block on the same mutex.
        listener = found->second;
      }
      listener(*self, user);
    };
  }

  // Registers the listener and queues its first call, with the state now.
  std::uint64_t addListener(bool token, VOVAuthStateDidChangeListener listener) {
    // The first call goes through listenerCall like later ones, so it too is dropped if the
    // listener is removed before it runs. The user is captured under the same lock as the
    // registration, which leaves no gap in which a change could be missed.
    Block call;
    std::uint64_t handle;
    {
      std::lock_guard lock(mutex);
      handle = nextHandle++;
      (token ? tokenListeners : stateListeners).emplace(handle, std::move(listener));
      call = listenerCall(token, handle, currentUser);
    }
    auth.executor_->async(std::move(call));
    return handle;
  }

  // An unknown handle does nothing. The removed listener is declared before the lock, and locals
  // are destroyed in reverse order, so whatever it captured is released when the mutex is free
  // again and may itself call into this object.
  void removeListener(std::uint64_t handle) {
    VOVAuthStateDidChangeListener removed;  // released after the lock
    std::lock_guard lock(mutex);
    for (auto* listeners : {&stateListeners, &tokenListeners}) {
      if (auto found = listeners->find(handle); found != listeners->end()) {
        removed = std::move(found->second);
        listeners->erase(found);
      }
    }
  }

  // Only collects the calls, as the mutex is held; finish() or signOut() queues them afterwards.
  void notify(bool token, Posts& posts) {
    for (const auto& [handle, listener] : token ? tokenListeners : stateListeners)
      posts.push_back(listenerCall(token, handle, currentUser));
  }

  // Builds and signs the token but stores nothing; setSession makes the result current. The
  // provider, the authentication time and the second factor come from the caller because the user
  // record does not hold them.
  Session mint(const VOVUserRecord& record, const std::string& provider, double authTime,
               const std::optional<std::string>& secondFactor) {
    // Whole seconds, since the claims are integers. At 1000.7 the token says iat 1000, and both
    // "exp" and the session's expiresAt are 1000 + kTokenLifetime; sessionVerifies later requires
    // these two to be equal.
    double issued = std::floor(now());
    // The custom claims go in first so that the service's own claims overwrite them. That does not
    // cover "email", "phone_number", "name" and "picture", which are written only when the record
    // has them; for this reason signInWithCustomToken refuses those names.
    Dictionary claims = record.customClaims;
    claims["iss"] = "https://auth.zidediri.local/" + options.projectID;
    claims["aud"] = options.projectID;
    claims["auth_time"] = static_cast<std::int64_t>(std::floor(authTime));
    claims["user_id"] = record.uid;
    claims["sub"] = record.uid;
    claims["iat"] = static_cast<std::int64_t>(issued);
    claims["exp"] = static_cast<std::int64_t>(issued + kTokenLifetime);
    if (record.email) {
      claims["email"] = *record.email;
      claims["email_verified"] = record.emailVerified;
    }
    if (record.phoneNumber) claims["phone_number"] = *record.phoneNumber;
    if (record.displayName) claims["name"] = *record.displayName;
    if (record.photoURL) claims["picture"] = *record.photoURL;
    Dictionary identities;
    // Groups the uids by provider: two entries of provider "p" with the uids "1" and "2" become
    // {"p": ["1", "2"]}. operator[] makes an empty value the first time a provider appears, and
    // that value has to be turned into an array before anything can be added.
    for (const auto& info : record.providerData) {
      auto& list = identities[info.providerID];
      if (!list.isArray()) list = Value(platform::Array{});
      list.asArray()->push_back(info.uid);
    }
    Dictionary zidediri{{"identities", identities}, {"sign_in_provider", provider}};
    if (secondFactor) zidediri["sign_in_second_factor"] = *secondFactor;
    claims["zidediri"] = zidediri;
    return Session{record.uid, signToken(claims, tokenKey), issued + kTokenLifetime, authTime, provider, secondFactor};
  }

  // Brings the table in line with the session in memory. Slot 1 is the primary key, so OR REPLACE
  // overwrites the one row instead of adding another. Inside signIn and change this is part of the
  // savepoint.
  void persistSession() {
    if (!session) {
      db().execute("DELETE FROM session");
      return;
    }
    db().execute(
        "INSERT OR REPLACE INTO session (slot, uid, id_token, expires_at, auth_time, sign_in_provider, second_factor)"
        " VALUES (1, ?, ?, ?, ?, ?, ?)",
        {session->uid, session->idToken, session->expiresAt, session->authTime, session->provider,
         orNull(session->secondFactor)});
  }

  // A session read back from the database is only trusted when its token
  // carries our signature and says what the row beside it says.
  bool sessionVerifies(const Session& stored) {
    // With a key other than the one that signed the token this fails, so a stored session does not
    // outlive a replaced token key.
    auto claims = verifiedClaims(stored.idToken, tokenKey);
    if (!claims) return false;
    Value token(*claims);
    const Value* zidediri = token.find("zidediri");
    const Value* secondFactor = zidediri ? zidediri->find("sign_in_second_factor") : nullptr;
    // A missing claim, or one that is not a number, gives nullopt, which compares unequal to any
    // stored number and so fails the check.
    auto number = [&](const char* key) {
      const Value* v = token.find(key);
      return v && v->isNumber() ? std::optional<double>(v->doubleValue()) : std::nullopt;
    };
    // The row's other columns are plain text in the database, so each is held against the signed
    // claim. auth_time is compared after floor, because the row keeps the fraction and the claim
    // does not: 1000.7 against 1000. The second factor must match in both directions, including
    // being absent from both. Whether the token has expired is not asked; tokenResult renews an
    // old one.
    return token.find("sub") && *token.find("sub") == Value(stored.uid) &&
           token.find("aud") && *token.find("aud") == Value(options.projectID) &&
           number("exp") == stored.expiresAt && number("auth_time") == std::floor(stored.authTime) &&
           zidediri && zidediri->find("sign_in_provider") && *zidediri->find("sign_in_provider") == Value(stored.provider) &&
           (secondFactor ? std::optional<std::string>(secondFactor->stringValue()) : std::nullopt) == stored.secondFactor;
  }

  // Makes the session current, keeping the user object when the same user
  // signs in again, and queues the listeners' calls.
  void setSession(std::optional<Session> next, const std::optional<VOVUserRecord>& record, Posts& posts) {
    // The old uid and token are noted before the session is overwritten, because the listeners are
    // chosen by comparing them with the new ones. This changes memory at once and a rollback of
    // the savepoint does not undo that, so an operation calls it after its last check.
    std::string before = session ? session->uid : std::string();
    std::string beforeToken = session ? session->idToken : std::string();
    session = std::move(next);
    persistSession();
    if (!session) {
      // Only this object lets go of the user; an app that still holds the pointer keeps it, and
      // its uid is then refused by requireCurrent.
      currentUser.reset();
    } else if (currentUser && currentUser->uid() == session->uid) {
      if (record) currentUser->setRecord(*record);
    } else {
      // The record must be given whenever the session belongs to another user than before; only
      // for the same user may it be left out.
      currentUser = std::make_shared<VOVUser>(auth.weak_from_this(), *record);
    }
    std::string after = session ? session->uid : std::string();
    // State listeners hear only of a different user, token listeners of a different token. Signing
    // in again as the same user therefore calls the token listeners alone, while signing out calls
    // both.
    if (before != after) notify(false, posts);
    if (beforeToken != (session ? session->idToken : std::string())) notify(true, posts);
  }

  // Shows the stored user in the current user object.
  void refreshCurrentUser(const std::string& uid) {
    // Does nothing for a user who is not signed in, so operations that work on any account, such
    // as applyActionCode, can call it freely.
    if (!currentUser || currentUser->uid() != uid) return;
    if (auto record = loadRecord(uid)) currentUser->setRecord(*record);
  }

  // A new token for the signed-in user after a change of what it says.
  void reissueToken(const std::string& uid, Posts& posts) {
    // A change to somebody else's account leaves the session alone. For the current user the
    // provider, authTime and second factor are carried over, so only what the record says and the
    // issue and expiry times change.
    if (!session || session->uid != uid) return;
    auto record = loadRecord(uid);
    if (!record) return;
    setSession(mint(*record, session->provider, session->authTime, session->secondFactor), record, posts);
  }

  // The user operations name the uid they were called for. This refuses a VOVUser object that the
  // app has kept after another user signed in or after a sign-out, so that it cannot act on the
  // wrong account.
  std::optional<VOVAuthError> requireCurrent(const std::string& uid) {
    if (!session) return VOVAuthError(kVOVAuthErrorNoSignedInUser, "No user is signed in.");
    if (session->uid != uid)
      return VOVAuthError(kVOVAuthErrorUserTokenExpired,
                          "The user's credential is no longer valid. The user must sign in again.");
    return std::nullopt;
  }

  // Asked before the email or password is changed and before the account is deleted. The time
  // counts from authTime, which a sign-in or reauthenticate renews and a token refresh does not.
  std::optional<VOVAuthError> requireRecent() {
    if (session && now() - session->authTime <= kRecentSignInWindow) return std::nullopt;
    return VOVAuthError(kVOVAuthErrorRequiresRecentLogin,
                        "This operation is sensitive and requires recent authentication. Sign in again first.");
  }

  // Signs the user in, or stops for a second factor when the user has one
  // and the first factor is not enough on its own.
  SignInOutcome signInUser(const std::string& uid, const std::string& provider, bool isNewUser,
                           const std::optional<std::string>& secondFactor, Posts& posts) {
    // The last step of the sign-in methods. Passing a second factor means that it has been checked
    // already and skips the challenge; the callers other than resolveSignIn pass nullopt.
    auto record = loadRecord(uid);
    if (!record) return {nullptr, VOVAuthError(kVOVAuthErrorUserNotFound, "There is no user record for this identifier.")};
    // Anonymous and custom-token sign-ins are not asked for a second factor, even when the user
    // has one enrolled.
    bool exempt = provider == kVOVAnonymousProviderID || provider == kVOVCustomProviderID;
    if (!secondFactor && !exempt && !record->enrolledFactors.empty()) {
      auto id = randomText(32);
      if (!id) return {nullptr, internalError("The random source failed.")};
      // Neither the session nor last_sign_in_at has changed yet. The error carries a resolver with
      // this id, and the app comes back with it through verifyPhoneNumberWithMultiFactorInfo and
      // then resolveSignIn.
      pendingSignIns[*id] = PendingSignIn{uid, provider, isNewUser, now() + kVerificationLifetime, record->enrolledFactors};
      VOVAuthError error(kVOVAuthErrorSecondFactorRequired,
                         "Please complete a second factor challenge to finish signing into this account.");
      error.multiFactorResolver = std::make_shared<VOVMultiFactorResolver>(
          auth.weak_from_this(), record->enrolledFactors, std::make_shared<VOVMultiFactorSession>(VOVMultiFactorSession{*id}));
      return {nullptr, error};
    }
    // Written before the record is read a second time, so that the user object shows this sign-in
    // as its last one.
    db().execute("UPDATE users SET last_sign_in_at = ? WHERE uid = ?", {now(), uid});
    record = loadRecord(uid);
    setSession(mint(*record, provider, now(), secondFactor), record, posts);
    auto result = std::make_shared<VOVAuthDataResult>();
    result->user = currentUser;
    result->additionalUserInfo = {provider, isNewUser};
    return {result, std::nullopt};
  }

  // ---- verification codes and outside accounts

  std::optional<std::string> sendTextMessage(const std::string& phone, const std::string& purpose,
                                             const std::optional<std::string>& sessionId, VOVAuthError* error) {
    // Nothing leaves the machine: the "message" is a row that sentTextMessages() shows. The caller
    // gets the verification id only and has to take the six digits from there. A session id is
    // stored when the code belongs to an enrollment or to a waiting sign-in.
    auto id = randomText(32);
    auto code = randomText(6, "0123456789");
    if (!id || !code) {
      *error = internalError("The random source failed.");
      return std::nullopt;
    }
    if (!db().execute(
            "INSERT INTO text_messages (verification_id, phone_number, code, purpose, session, sent_at)"
            " VALUES (?, ?, ?, ?, ?, ?)",
            {*id, phone, *code, purpose, orNull(sessionId), now()})) {
      *error = internalError("The text message could not be stored.");
      return std::nullopt;
    }
    return id;
  }

  // What a used-up code proves: the phone it was sent to, and the multi-factor session it was sent
  // for. The session is absent for a plain phone sign-in.
  struct Verified {
    std::string phone;
    std::optional<std::string> session;
  };
  // Checks the code of a verification sent for the purpose and uses it up.
  std::optional<Verified> consume(const std::shared_ptr<VOVAuthCredential>& credential, const std::string& purpose,
                                  VOVAuthError* error) {
    // A missing credential, an empty id, an unknown id and a used one all end in the same empty
    // list, and so in the same error. The code of a used message is not even compared.
    auto rows = credential && !credential->verificationID.empty()
                    ? db().rows(
                          "SELECT phone_number, code, purpose, session, sent_at FROM text_messages"
                          " WHERE verification_id = ? AND used = 0",
                          {credential->verificationID})
                    : std::vector<ServiceDatabase::Row>{};
    // The purpose keeps the three flows apart: a code sent with SIGN_IN cannot enroll a phone, nor
    // can an ENROLL code answer a SECOND_FACTOR challenge.
    if (rows.empty() || rows[0][2].stringValue() != purpose) {
      *error = VOVAuthError(kVOVAuthErrorInvalidVerificationID, "The verification ID is invalid or was already used.");
      return std::nullopt;
    }
    const auto& row = rows[0];
    if (now() - row[4].doubleValue() > kVerificationLifetime) {
      *error = VOVAuthError(kVOVAuthErrorSessionExpired, "The verification code has expired. Send a new one.");
      return std::nullopt;
    }
    if (credential->verificationCode != row[1].stringValue()) {
      *error = VOVAuthError(kVOVAuthErrorInvalidVerificationCode, "The verification code is invalid.");
      return std::nullopt;
    }
    // Marked only after all checks, so a mistyped code does not spend the message. The mark is
    // part of the running savepoint: if the operation is refused further on, it is rolled back
    // with the rest.
    db().execute("UPDATE text_messages SET used = 1 WHERE verification_id = ?", {credential->verificationID});
    return Verified{row[0].stringValue(), text(row[3])};
  }

  // Turns the credential of an outside provider into an account. The ID token is preferred and the
  // access token stands in when there is none; with neither the credential is refused.
  std::optional<VOVProviderAccount> resolveAccount(const VOVAuthCredential& credential, VOVAuthError* error) {
    const auto& token = credential.idToken.empty() ? credential.accessToken : credential.idToken;
    auto refused = VOVAuthError(kVOVAuthErrorInvalidCredential, "The supplied auth credential is malformed or has expired.");
    if (token.empty()) {
      *error = refused;
      return std::nullopt;
    }
    // A registered outcome decides first. One that has neither an error nor an account falls
    // through to the token's own claims.
    if (auto found = providerOutcomes.find({credential.provider, token}); found != providerOutcomes.end()) {
      if (found->second.error) {
        *error = *found->second.error;
        return std::nullopt;
      }
      if (found->second.account) return found->second.account;
    }
    // An access token is not read for claims, so a credential with nothing else succeeds only
    // through a registered outcome, as the ones from signInPageCredential do.
    auto claims = credential.idToken.empty() ? std::nullopt : tokenClaims(credential.idToken);
    const Value* sub = nullptr;
    if (claims) {
      if (auto found = claims->find("sub"); found != claims->end()) sub = &found->second;
    }
    if (!sub || !sub->isString() || sub->asString()->empty()) {
      *error = refused;
      return std::nullopt;
    }
    // The token carries the hash of the nonce and the credential the nonce itself, so the raw
    // value is hashed before comparing: 64 lower-case hexadecimal digits on both sides. A token
    // without a nonce claim skips this step.
    if (auto nonce = claims->find("nonce"); nonce != claims->end()) {
      if (nonce->second.stringValue() != sha256Hex(credential.rawNonce)) {
        *error = VOVAuthError(kVOVAuthErrorInvalidCredential, "The nonce of the identity token does not match.");
        return std::nullopt;
      }
    }
    VOVProviderAccount account;
    account.uid = *sub->asString();
    if (auto e = claims->find("email"); e != claims->end()) account.email = text(e->second);
    if (auto n = claims->find("name"); n != claims->end()) account.displayName = text(n->second);
    if (auto p = claims->find("picture"); p != claims->end()) account.photoURL = text(p->second);
    return account;
  }

  // The user a credential proves, with its provider; creates users for new
  // phones and outside accounts when `create` is set.
  struct Proven {
    // isNewUser is true only when prove has just inserted the user, and it ends up in
    // additionalUserInfo.
    std::string uid;
    std::string provider;
    bool isNewUser = false;
  };
  std::optional<Proven> prove(const std::shared_ptr<VOVAuthCredential>& credential, bool create, VOVAuthError* error) {
    // With create unset, as reauthenticate calls it, an unknown phone or outside account is an
    // error and no user is made.
    if (!credential) {
      *error = VOVAuthError(kVOVAuthErrorInvalidCredential, "No credential was given.");
      return std::nullopt;
    }
    // An email credential does not create a user even when create is set; createUserWithEmail does
    // that.
    if (credential->provider == kVOVEmailAuthProviderID) {
      auto uid = checkPassword(credential->email, credential->password, error);
      if (!uid) return std::nullopt;
      return Proven{*uid, kVOVEmailAuthProviderID, false};
    }
    if (credential->provider == kVOVPhoneAuthProviderID) {
      // The code is checked before the phone is looked up, so whether a number has an account
      // shows only to someone who has received its code.
      auto verified = consume(credential, "SIGN_IN", error);
      if (!verified) return std::nullopt;
      if (auto uid = uidByPhone(verified->phone)) return Proven{*uid, kVOVPhoneAuthProviderID, false};
      if (!create) {
        *error = VOVAuthError(kVOVAuthErrorUserNotFound, "There is no user record for this phone number.");
        return std::nullopt;
      }
      // The phone goes both into the users row, where uidByPhone finds it, and into an identity
      // whose provider uid is the number itself.
      auto uid = insertUser(Value(), false, std::nullopt, Value(), Value(), verified->phone, false, std::nullopt, error);
      if (!uid) return std::nullopt;
      addIdentity(*uid, kVOVPhoneAuthProviderID, verified->phone, Value(), Value(), verified->phone, Value());
      return Proven{*uid, kVOVPhoneAuthProviderID, true};
    }
    auto account = resolveAccount(*credential, error);
    if (!account) return std::nullopt;
    // A known identity wins before its email is looked at. An outside account whose address has
    // changed since still leads to the same user.
    if (auto uid = uidByIdentity(credential->provider, account->uid)) return Proven{*uid, credential->provider, false};
    if (!create) {
      *error = VOVAuthError(kVOVAuthErrorUserMismatch, "The credential does not belong to this user.");
      return std::nullopt;
    }
    // A matching address alone does not join two accounts. The user has to sign in the old way and
    // then call link, which proves both sides.
    if (account->email && uidByEmail(*account->email)) {
      *error = VOVAuthError(kVOVAuthErrorAccountExistsWithDifferentCredential,
                            "An account already exists with the same email address but different sign-in credentials.");
      return std::nullopt;
    }
    Value email = account->email ? Value(lowercase(*account->email)) : Value();
    // An address that came with the outside account is stored as verified, unlike one typed into
    // createUserWithEmail.
    auto uid = insertUser(email, account->email.has_value(), std::nullopt, orNull(account->displayName),
                          orNull(account->photoURL), Value(), false, std::nullopt, error);
    if (!uid) return std::nullopt;
    addIdentity(*uid, credential->provider, account->uid, email, orNull(account->displayName), Value(),
                orNull(account->photoURL));
    return Proven{*uid, credential->provider, true};
  }

  // Returns the uid when the password fits. The lock is asked before the hash is computed, so
  // during a lock even the right password is refused, and attempts made meanwhile do not raise the
  // count.
  std::optional<std::string> checkPassword(const std::string& email, const std::string& password, VOVAuthError* error) {
    if (!validEmail(email)) {
      *error = VOVAuthError(kVOVAuthErrorInvalidEmail, "The email address is badly formatted.");
      return std::nullopt;
    }
    auto rows = db().rows("SELECT uid, password_hash, password_salt, password_iterations FROM users WHERE email = ?",
                          {lowercase(email)});
    if (rows.empty()) {
      *error = VOVAuthError(kVOVAuthErrorUserNotFound,
                            "There is no user record corresponding to this identifier. The user may have been deleted.");
      return std::nullopt;
    }
    const auto& row = rows[0];
    auto uid = row[0].stringValue();
    if (auto wait = passwordLock(uid); wait > 0) {
      *error = VOVAuthError(kVOVAuthErrorTooManyRequests,
                            platform::format("Access to this account has been temporarily disabled due to many failed "
                                             "login attempts. Try again in %.0f seconds.",
                                             std::ceil(wait)));
      return std::nullopt;
    }
    PasswordHash stored;
    // For a user without a password the columns are NULL, so hash and salt stay empty and the
    // iteration count comes from a NULL column. The error message covers this case together with a
    // wrong password.
    if (row[1].asData()) stored.hash = *row[1].asData();
    if (row[2].asData()) stored.salt = *row[2].asData();
    stored.iterations = static_cast<int>(row[3].integerValue());
    if (!verifyPassword(password, stored)) {
      // The refusal rolls the operation back, and a count written here directly would be lost with
      // it. endOperation runs this after the savepoint. The first failure inserts a row with 1 and
      // later ones add 1 to it.
      durableWrites.push_back(
          {"INSERT INTO password_failures (uid, failures, last_failure_at) VALUES (?, 1, ?)"
           " ON CONFLICT (uid) DO UPDATE SET failures = failures + 1, last_failure_at = excluded.last_failure_at",
           {uid, now()}});
      *error = VOVAuthError(kVOVAuthErrorWrongPassword, "The password is invalid or the user does not have a password.");
      return std::nullopt;
    }
    // The right password starts the count afresh, whatever happens to the sign-in afterwards, for
    // example when it stops for a second factor.
    durableWrites.push_back({"DELETE FROM password_failures WHERE uid = ?", {uid}});
    return uid;
  }

  // Seconds until the account takes a password again; 0 when it does now.
  double passwordLock(const std::string& uid) {
    // Works out the wait from the stored count each time, so the lock survives a restart and needs
    // no timer.
    auto rows = db().rows("SELECT failures, last_failure_at FROM password_failures WHERE uid = ?", {uid});
    if (rows.empty()) return 0;
    auto failures = rows[0][0].integerValue();
    if (failures < kFreePasswordFailures) return 0;
    // The failure that reaches kFreePasswordFailures gives 0 doublings and so the base delay;
    // three more give 2^3, or eight times the base. Capping the exponent at 32 keeps the power in
    // range however long the count grows, and the maximum then limits the delay itself.
    auto doublings = static_cast<int>(std::min<std::int64_t>(failures - kFreePasswordFailures, 32));
    double delay = std::min(kPasswordLockMaximum, kPasswordLockBase * std::ldexp(1.0, doublings));
    // A clock set back behind the last failure must not unlock early, nor
    // lock for longer than the delay.
    double since = std::max(0.0, now() - rows[0][1].doubleValue());
    return std::max(0.0, delay - since);
  }

  // The length is counted in bytes, so a letter that takes two bytes in UTF-8 counts twice. Either
  // way of returning nothing sets the error, which the callers pass on as it is.
  std::optional<PasswordHash> newHash(const std::string& password, VOVAuthError* error) {
    if (password.size() < 6) {
      *error = VOVAuthError(kVOVAuthErrorWeakPassword, "The password must be 6 characters long or more.");
      return std::nullopt;
    }
    auto hash = hashPassword(password, options.passwordIterations);
    if (!hash) *error = internalError("The random source failed.");
    return hash;
  }

  // The mail is a row in the outbox table, which outbox() shows; its code is what applyActionCode
  // or confirmPasswordReset takes later. The language is the one set at this moment, and a later
  // setLanguageCode does not change mails already queued.
  std::optional<VOVAuthError> queueMail(const std::string& kind, const std::string& recipient, const std::string& uid,
                                        const std::optional<std::string>& newEmail, const Dictionary& settings) {
    auto code = randomText(32);
    if (!code) return internalError("The random source failed.");
    auto settingsText = platform::json::write(Value(settings));
    if (!db().execute(
            "INSERT INTO outbox (kind, recipient, code, uid, new_email, language_code, settings, sent_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {kind, recipient, *code, uid, orNull(newEmail), orNull(languageCode), settingsText.valueOr("{}"), now()}))
      return internalError("The mail could not be stored.");
    return std::nullopt;
  }

  // Closes the savepoint that signIn or change opened; call it exactly once for each. ROLLBACK TO
  // undoes the writes but leaves the savepoint open in SQLite, so RELEASE is needed in both cases.
  // Without it the next operation would be nested inside this one.
  void endOperation(bool rollBack) {
    if (rollBack) db().execute("ROLLBACK TO operation");
    db().execute("RELEASE operation");
    // After the release, so that a rollback no longer reaches these writes. The list is cleared,
    // or the next operation would count the same wrong password again.
    for (const auto& [sql, values] : durableWrites) db().execute(sql, values);
    durableWrites.clear();
  }

  // Runs a code-sending operation under the lock and answers its
  // verification id on the executor.
  void sendCode(const VOVVerificationResultCallback& completion,
                const std::function<std::optional<VOVAuthError>(std::optional<std::string>&)>& work) {
    // Uses no savepoint, unlike signIn and change: the work passed in makes a single INSERT at its
    // end, so there is nothing to undo when it refuses earlier.
    std::optional<std::string> verificationID;
    std::optional<VOVAuthError> error;
    {
      std::lock_guard lock(mutex);
      error = take("verifyPhoneNumber");
      if (!error) error = work(verificationID);
      // The completion gets an id or an error, not both.
      if (error) verificationID.reset();
    }
    auth.executor_->async([completion, verificationID, error] {
      if (completion) completion(verificationID, error);
    });
  }

  // Runs a sign-in operation under the lock and answers on the executor.
  void signIn(const std::string& operation, const VOVAuthDataResultCallback& completion,
              const std::function<SignInOutcome(Posts&)>& work) {
    // The work runs here on the caller's thread, before this returns; only the listeners and the
    // completion go to the executor. That is why the callers' lambdas may capture their arguments
    // by reference.
    Posts posts;
    SignInOutcome outcome;
    {
      std::lock_guard lock(mutex);
      // Decided before the savepoint opens, so this branch must not call endOperation.
      if (auto failure = take(operation)) {
        outcome.second = failure;
      } else {
        db().execute("SAVEPOINT operation");
        try {
          outcome = work(posts);
        } catch (const std::exception& e) {
          // Calls collected before the exception describe a change that is being rolled back, so
          // they are dropped. Letting the exception out instead would leave the savepoint open.
          posts.clear();
          outcome = {nullptr, internalError(e.what())};
        }
        // A stopped second-factor sign-in keeps what it wrote (a new user).
        endOperation(outcome.second && outcome.second->code != kVOVAuthErrorSecondFactorRequired);
      }
    }
    finish(posts, [completion, outcome] {
      if (completion) completion(outcome.first, outcome.second);
    });
  }

  // Runs an operation that answers only an error, the same way.
  void change(const std::string& operation, const VOVAuthErrorCallback& completion,
              const std::function<std::optional<VOVAuthError>(Posts&)>& work) {
    // Differs from signIn in that any error rolls back, with no exception for a second factor.
    Posts posts;
    std::optional<VOVAuthError> error;
    {
      std::lock_guard lock(mutex);
      error = take(operation);
      if (!error) {
        db().execute("SAVEPOINT operation");
        try {
          error = work(posts);
        } catch (const std::exception& e) {
          posts.clear();
          error = internalError(e.what());
        }
        endOperation(error.has_value());
      }
    }
    finish(posts, [completion, error] {
      if (completion) completion(error);
    });
  }

  // The signed-in user's token, made anew when forced or within five
  // minutes of its expiry.
  void tokenResult(const std::string& uid, bool forceRefresh, const std::string& operation,
                   VOVAuthTokenResultCallback completion) {
    // Needs no savepoint: it reads, and at most writes the session row again.
    Posts posts;
    std::optional<VOVAuthTokenResult> result;
    std::optional<VOVAuthError> error;
    {
      std::lock_guard lock(mutex);
      error = take(operation);
      if (!error) error = requireCurrent(uid);
      // With an expiry at 10000 the token is replaced from 9700 on, so a caller gets one that is
      // good for more than five minutes. reissueToken changes the session in place, and the result
      // below reads the new values from there.
      if (!error && (forceRefresh || now() >= session->expiresAt - 300)) reissueToken(uid, posts);
      if (!error) {
        result.emplace();
        result->token = session->idToken;
        result->expirationDate = platform::Date{session->expiresAt};
        result->authDate = platform::Date{session->authTime};
        // Not stored, but worked back: mint sets the expiry to the issue time plus kTokenLifetime.
        result->issuedAtDate = platform::Date{session->expiresAt - kTokenLifetime};
        result->signInProvider = session->provider;
        result->signInSecondFactor = session->secondFactor;
        // Read from the token itself rather than from the record, so the claims are exactly those
        // in the token string returned beside them.
        result->claims = tokenClaims(session->idToken).value_or(Dictionary{});
      }
    }
    finish(posts, [completion, result, error] {
      if (completion) completion(result, error);
    });
  }
};

// ---- construction

VOVAuth::VOVAuth(Options options) : clock_(options.clock), executor_(options.executor) {
  // Tests can pass a clock and an executor; otherwise the system clock and a serial queue are
  // used, on which the listeners' calls and completions run one after another.
  if (!clock_) clock_ = platform::dispatch::Clock::system();
  if (!executor_) executor_ = platform::dispatch::SerialQueue::create("VOVAuth", clock_);
  // The path and the checks below use the options before they are moved into the state.
  auto path = options.databasePath.empty() ? defaultDatabasePath(platform::Sandbox::current()) : options.databasePath;
  if (options.passwordIterations < 1) options.passwordIterations = 1;
  if (!options.customTokenKey.empty() && options.customTokenKey.size() < kMinimumCustomTokenKeyLength) {
    platform::logf("VOVAuth: the custom-token key is shorter than %zu bytes; custom tokens are refused",
                   kMinimumCustomTokenKeyLength);
    options.customTokenKey.clear();
  }
  // Made before the database is opened, so that methods work on an object without one: take() then
  // answers with an error instead of reaching a null database_.
  state_ = std::make_unique<State>(*this, std::move(options));
  platform::Error error;
  database_ = ServiceDatabase::open(path, kSchema, &error);
  if (!database_) {
    platform::logf("VOVAuth: unavailable: %s", error.description.c_str());
    return;
  }
  // The key of the last run is reused so that its stored session token still verifies. A value
  // that is not 32 bytes of data counts as missing and is replaced.
  auto key = database_->rows("SELECT value FROM meta WHERE key = 'token_key'");
  if (!key.empty() && key[0][0].asData() && key[0][0].asData()->size() == 32) {
    state_->tokenKey = *key[0][0].asData();
  } else {
    state_->tokenKey.resize(32);
    if (!platform::security::randomBytes(state_->tokenKey.data(), state_->tokenKey.size()))
      platform::logLine("VOVAuth: the random source failed; tokens are signed with a weak key");
    database_->execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('token_key', ?)", {state_->tokenKey});
  }
}

VOVAuth::~VOVAuth() = default;

std::shared_ptr<VOVAuth> VOVAuth::create() { return create(Options{}); }

// The session is brought back here and not in the constructor, because the user object needs a
// pointer to the service, and weak_from_this gives one only after a shared_ptr owns it. No lock is
// taken, since nobody else has the object yet.
std::shared_ptr<VOVAuth> VOVAuth::create(Options options) {
  auto auth = std::shared_ptr<VOVAuth>(new VOVAuth(std::move(options)));
  // The session of the last run, when its user still exists.
  if (auth->database_) {
    auto& s = *auth->state_;
    auto rows = auth->database_->rows(
        "SELECT uid, id_token, expires_at, auth_time, sign_in_provider, second_factor FROM session WHERE slot = 1");
    if (!rows.empty()) {
      const auto& row = rows[0];
      // The session table has no reference to users, so its row can name a user that no longer
      // exists.
      auto record = s.loadRecord(row[0].stringValue());
      State::Session stored{row[0].stringValue(), row[1].stringValue(), row[2].doubleValue(),
                            row[3].doubleValue(), row[4].stringValue(), text(row[5])};
      // The user object is set directly and not through setSession: there are no listeners yet and
      // the row is already stored. A listener added later hears of this user in its first call.
      if (record && s.sessionVerifies(stored)) {
        s.session = std::move(stored);
        s.currentUser = std::make_shared<VOVUser>(auth, *record);
      } else {
        // A vanished user clears the row silently; only a token that fails its check is worth a
        // log line.
        if (record)
          platform::logLine("VOVAuth: the stored session's ID token does not verify; signed out");
        auth->database_->execute("DELETE FROM session");
      }
    }
  }
  return auth;
}

// Makes the default instance at first use. The lock is held during create(), which keeps two
// threads from opening the database twice; code that create() runs must therefore not call auth().
std::shared_ptr<VOVAuth> VOVAuth::auth() {
  std::lock_guard lock(defaultMutex());
  auto& instance = defaultInstance();
  if (!instance) {
    auto app = VOVApp::defaultApp();
    instance = create(defaultOptions(platform::Sandbox::current(), app ? &app->options() : nullptr));
  }
  return instance;
}

// Replaces the default for later callers of auth(); those who hold the old instance keep using it.
// Passing null makes the next auth() create a new one.
void VOVAuth::setAuth(std::shared_ptr<VOVAuth> auth) {
  std::lock_guard lock(defaultMutex());
  defaultInstance() = std::move(auth);
}

std::filesystem::path VOVAuth::defaultDatabasePath(const platform::Sandbox& sandbox) {
  return sandbox.applicationSupport() / "Zidediri" / "Auth.sqlite";
}

std::filesystem::path VOVAuth::customTokenKeyPath(const platform::Sandbox& sandbox) {
  return sandbox.applicationSupport() / "Zidediri" / "AuthCustomTokenKey";
}

VOVAuth::Options VOVAuth::defaultOptions(const platform::Sandbox& sandbox, const VOVOptions* app) {
  Options options;
  // Tokens name the configured app's project as their audience.
  if (app && !app->projectID.empty()) options.projectID = app->projectID;
  auto keyPath = customTokenKeyPath(sandbox);
  std::error_code exists;
  // A key file that is not there counts as an empty one, so that only a file that exists and
  // cannot be read takes the error branch. The file has precedence over the app's options, which
  // are asked only when it is absent or empty.
  auto file = std::filesystem::exists(keyPath, exists) ? platform::readFile(keyPath)
                                                        : platform::Result<std::string>(std::string());
  if (!file) {
    // Better no custom sign-in than one with a key the owner did not mean.
    platform::logf("VOVAuth: the custom-token key cannot be read: %s", file.error().description.c_str());
  } else if (!file->empty()) {
    options.customTokenKey.assign(file->begin(), file->end());
    // Drops one line ending, as an editor leaves it, and nothing more: "key\r\n" becomes "key",
    // while "key\n\n" keeps one newline. The second test asks for empty() again because the first
    // may have removed the only byte.
    if (options.customTokenKey.back() == '\n') options.customTokenKey.pop_back();
    if (!options.customTokenKey.empty() && options.customTokenKey.back() == '\r') options.customTokenKey.pop_back();
  } else if (app) {
    if (auto found = app->dictionary.find("AUTH_CUSTOM_TOKEN_KEY"); found != app->dictionary.end()) {
      // The entry may be data or a string; either way its bytes are the key. The constructor
      // discards a key below kMinimumCustomTokenKeyLength, so the length is not looked at here.
      if (const auto* data = found->second.asData()) options.customTokenKey = *data;
      if (const auto* string = found->second.asString()) options.customTokenKey.assign(string->begin(), string->end());
    }
  }
  if (app) {
    if (auto found = app->dictionary.find("AUTH_CUSTOM_TOKEN_ISSUER"); found != app->dictionary.end())
      options.customTokenIssuer = found->second.stringValue();
  }
  return options;
}

// ---- the session

std::shared_ptr<VOVUser> VOVAuth::currentUser() const {
  // Returns the pointer itself, not a copy of the user, so the caller sees later changes of the
  // record.
  std::lock_guard lock(state_->mutex);
  return state_->currentUser;
}

VOVAuthListenerHandle VOVAuth::addAuthStateDidChangeListener(VOVAuthStateDidChangeListener listener) {
  return state_->addListener(false, std::move(listener));
}

VOVAuthListenerHandle VOVAuth::addIDTokenDidChangeListener(VOVIDTokenDidChangeListener listener) {
  return state_->addListener(true, std::move(listener));
}

void VOVAuth::removeListener(VOVAuthListenerHandle handle) { state_->removeListener(handle); }

// ---- signing in and out

void VOVAuth::createUserWithEmail(const std::string& email, const std::string& password,
                                  VOVAuthDataResultCallback completion) {
  state_->signIn("createUserWithEmail", completion, [&](State::Posts& posts) -> State::SignInOutcome {
    auto& s = *state_;
    if (!validEmail(email)) return {nullptr, VOVAuthError(kVOVAuthErrorInvalidEmail, "The email address is badly formatted.")};
    // Asked before the password is hashed, so a taken address is refused without the cost of
    // PBKDF2.
    if (s.uidByEmail(email))
      return {nullptr, VOVAuthError(kVOVAuthErrorEmailAlreadyInUse, "The email address is already in use by another account.")};
    VOVAuthError error;
    auto hash = s.newHash(password, &error);
    if (!hash) return {nullptr, error};
    auto uid = s.insertUser(lowercase(email), false, hash, Value(), Value(), Value(), false, std::nullopt, &error);
    if (!uid) return {nullptr, error};
    // The password identity uses the lowercased address as its provider uid. updateEmail and
    // applyActionCode have to rewrite both columns when the address changes.
    s.addIdentity(*uid, kVOVEmailAuthProviderID, lowercase(email), lowercase(email), Value(), Value(), Value());
    return s.signInUser(*uid, kVOVEmailAuthProviderID, true, std::nullopt, posts);
  });
}

void VOVAuth::signInWithEmail(const std::string& email, const std::string& password,
                              VOVAuthDataResultCallback completion) {
  state_->signIn("signInWithEmail", completion, [&](State::Posts& posts) -> State::SignInOutcome {
    VOVAuthError error;
    // Failures are counted inside checkPassword, through writes that outlast the rollback this
    // error causes.
    auto uid = state_->checkPassword(email, password, &error);
    if (!uid) return {nullptr, error};
    return state_->signInUser(*uid, kVOVEmailAuthProviderID, false, std::nullopt, posts);
  });
}

void VOVAuth::signInWithCustomToken(const std::string& token, VOVAuthDataResultCallback completion) {
  state_->signIn("signInWithCustomToken", completion, [&](State::Posts& posts) -> State::SignInOutcome {
    auto& s = *state_;
    auto refuse = [](const char* why) -> State::SignInOutcome {
      return {nullptr, VOVAuthError(kVOVAuthErrorInvalidCustomToken, why)};
    };
    // The checks go from cheap to costly: length, form, a configured key, then the signature. What
    // the claims say is looked at only after the signature has been found valid.
    if (token.size() > kMaximumCustomTokenLength) return refuse("The custom token is too long.");
    if (!tokenClaims(token)) return refuse("The custom token format is incorrect.");
    if (s.options.customTokenKey.empty())
      return refuse("Custom tokens are not accepted: no custom-token key is configured.");
    auto claims = verifiedClaims(token, s.options.customTokenKey);
    if (!claims) return refuse("The custom token's signature is invalid.");
    Value payload(*claims);
    // Without an issuer of its own the app's tokens have to name the project id as their issuer,
    // the same text as the audience.
    const auto& issuer = s.options.customTokenIssuer.empty() ? s.options.projectID : s.options.customTokenIssuer;
    if (const Value* iss = payload.find("iss"); !iss || *iss != Value(issuer))
      return refuse("The custom token was not issued by this application's issuer.");
    if (const Value* aud = payload.find("aud"); !aud || *aud != Value(s.options.projectID))
      return refuse("The custom token is meant for another project.");
    const Value* iat = payload.find("iat");
    const Value* exp = payload.find("exp");
    const Value* nbf = payload.find("nbf");
    if (!iat || !iat->isNumber() || !exp || !exp->isNumber() || (nbf && !nbf->isNumber()))
      return refuse("The custom token does not say when it was issued and when it expires.");
    // With iat and exp both at 1000 the token is refused here, which leaves a positive lifetime
    // for the next comparison.
    if (exp->doubleValue() <= iat->doubleValue()) return refuse("The custom token expires before it was issued.");
    if (exp->doubleValue() - iat->doubleValue() > kCustomTokenMaximumLifetime)
      return refuse("The custom token's lifetime is longer than an hour.");
    // The expiry has no tolerance: a token whose exp equals the current time is refused.
    // kCustomTokenClockSkew helps only tokens from a server whose clock runs ahead, by allowing
    // iat and nbf to lie that far in the future.
    if (exp->doubleValue() <= s.now()) return refuse("The custom token has expired.");
    if (iat->doubleValue() > s.now() + kCustomTokenClockSkew || (nbf && nbf->doubleValue() > s.now() + kCustomTokenClockSkew))
      return refuse("The custom token is not valid yet.");
    const Value* uid = payload.find("uid");
    if (!uid || !uid->isString() || uid->asString()->empty() || uid->asString()->size() > 128)
      return refuse("The custom token format is incorrect.");
    Dictionary custom;
    // "claims" is optional, but when present it must be an object.
    if (const Value* extra = payload.find("claims")) {
      if (!extra->isDictionary()) return refuse("The custom token format is incorrect.");
      custom = *extra->asDictionary();
      // These names belong to the service. mint writes some of them only when the record has a
      // value, so a custom "email" on a user without an address would otherwise appear in the ID
      // token as the user's own.
      for (const char* reserved : {"iss", "aud", "sub", "exp", "iat", "auth_time", "user_id", "zidediri", "email",
                                   "email_verified", "phone_number", "name", "picture"}) {
        if (custom.count(reserved))
          return {nullptr, VOVAuthError(kVOVAuthErrorInvalidCustomToken,
                                        std::string("The custom token's claims may not set \"") + reserved + "\".")};
      }
    }
    // Asked before the insert, as afterwards the user exists in either case. A uid that is already
    // known signs in to that account and keeps its profile.
    bool isNew = !s.loadRecord(*uid->asString());
    VOVAuthError error;
    if (isNew && !s.insertUser(Value(), false, std::nullopt, Value(), Value(), Value(), false, *uid->asString(), &error))
      return {nullptr, error};
    auto claimsText = platform::json::write(Value(custom));
    // Replaces the claims of an earlier custom sign-in instead of merging them; a token without
    // "claims" clears them. It has to come before signInUser, which loads the record that the ID
    // token is made from.
    s.db().execute("UPDATE users SET custom_claims = ? WHERE uid = ?", {claimsText.valueOr("{}"), *uid->asString()});
    return s.signInUser(*uid->asString(), kVOVCustomProviderID, isNew, std::nullopt, posts);
  });
}

void VOVAuth::signInAnonymouslyWithCompletion(VOVAuthDataResultCallback completion) {
  state_->signIn("signInAnonymously", completion, [&](State::Posts& posts) -> State::SignInOutcome {
    auto& s = *state_;
    // A second anonymous sign-in returns the user who is already there; otherwise each call would
    // leave another empty account behind. The session and its token stay as they are, so no
    // listener is called.
    if (s.currentUser && s.currentUser->isAnonymous()) {
      auto result = std::make_shared<VOVAuthDataResult>();
      result->user = s.currentUser;
      result->additionalUserInfo = {kVOVAnonymousProviderID, false};
      return {result, std::nullopt};
    }
    VOVAuthError error;
    auto uid = s.insertUser(Value(), false, std::nullopt, Value(), Value(), Value(), true, std::nullopt, &error);
    if (!uid) return {nullptr, error};
    return s.signInUser(*uid, kVOVAnonymousProviderID, true, std::nullopt, posts);
  });
}

void VOVAuth::signInWithCredential(std::shared_ptr<VOVAuthCredential> credential, VOVAuthDataResultCallback completion) {
  state_->signIn("signInWithCredential", completion, [&](State::Posts& posts) -> State::SignInOutcome {
    VOVAuthError error;
    // The provider in the result is the one that prove settled on, and the new-user flag tells the
    // app whether this sign-in made the account.
    auto proven = state_->prove(credential, true, &error);
    if (!proven) return {nullptr, error};
    return state_->signInUser(proven->uid, proven->provider, proven->isNewUser, std::nullopt, posts);
  });
}

// Answers at once through the return value, unlike the sign-in methods; only the listeners run on
// the executor. Signing out with nobody signed in succeeds and calls no listener, while an
// unopened database is reported as a failure.
bool VOVAuth::signOut(platform::Error* error) {
  State::Posts posts;
  {
    std::lock_guard lock(state_->mutex);
    if (auto failure = state_->take("signOut")) {
      if (error) *error = *failure;
      return false;
    }
    if (state_->session) state_->setSession(std::nullopt, std::nullopt, posts);
  }
  // Outside the lock, for the same reason as in finish().
  for (auto& post : posts) executor_->async(std::move(post));
  return true;
}

// ---- mails and settings

void VOVAuth::sendPasswordResetWithEmail(const std::string& email, VOVAuthErrorCallback completion) {
  state_->change("sendPasswordResetWithEmail", completion, [&](State::Posts&) -> std::optional<VOVAuthError> {
    if (!validEmail(email)) return VOVAuthError(kVOVAuthErrorInvalidEmail, "The email address is badly formatted.");
    auto uid = state_->uidByEmail(email);
    if (!uid)
      return VOVAuthError(kVOVAuthErrorUserNotFound,
                          "There is no user record corresponding to this identifier. The user may have been deleted.");
    // The recipient is written in the stored, lowercased form, whatever the caller typed.
    return state_->queueMail("PASSWORD_RESET", lowercase(email), *uid, std::nullopt, {});
  });
}

void VOVAuth::applyActionCode(const std::string& code, VOVAuthErrorCallback completion) {
  state_->change("applyActionCode", completion, [&](State::Posts& posts) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    VOVAuthError invalid(kVOVAuthErrorInvalidActionCode,
                         "The action code is invalid: malformed, expired, or already used.");
    // The query leaves out used codes, so unknown, used, expired and wrong-kind codes all get the
    // same answer. A password reset code is refused here because it needs a new password with it,
    // which confirmPasswordReset takes.
    auto rows = s.db().rows("SELECT kind, recipient, uid, new_email, sent_at FROM outbox WHERE code = ? AND used = 0", {code});
    if (rows.empty() || rows[0][0].stringValue() == "PASSWORD_RESET" || s.now() - rows[0][4].doubleValue() > kActionCodeLifetime)
      return invalid;
    const auto& row = rows[0];
    auto uid = row[2].stringValue();
    // The outbox has no reference to users, so a code can outlive the account it was sent for.
    auto record = s.loadRecord(uid);
    if (!record) return VOVAuthError(kVOVAuthErrorUserNotFound, "There is no user record for this code.");
    if (row[0].stringValue() == "VERIFY_EMAIL") {
      if (record->email != row[1].stringValue()) return invalid;
      s.db().execute("UPDATE users SET email_verified = 1 WHERE uid = ?", {uid});
    } else {
      auto newEmail = row[3].stringValue();
      // Asked again although it was asked when the mail was queued, because someone else may have
      // taken the address in between.
      if (auto owner = s.uidByEmail(newEmail); owner && *owner != uid)
        return VOVAuthError(kVOVAuthErrorEmailAlreadyInUse, "The email address is already in use by another account.");
      s.db().execute("UPDATE users SET email = ?, email_verified = 1 WHERE uid = ?", {newEmail, uid});
      // The password identity is keyed by the address and has to move with it. For a user without
      // a password identity this matches no row.
      s.db().execute("UPDATE identities SET provider_uid = ?, email = ? WHERE uid = ? AND provider_id = ?",
                     {newEmail, newEmail, uid, kVOVEmailAuthProviderID});
    }
    s.db().execute("UPDATE outbox SET used = 1 WHERE code = ?", {code});
    // Applying a code needs no sign-in. This and the next call change something only when the
    // code's user is the current one, whose token then shows the new address and its verified
    // state.
    s.refreshCurrentUser(uid);
    s.reissueToken(uid, posts);
    return std::nullopt;
  });
}

void VOVAuth::confirmPasswordReset(const std::string& code, const std::string& newPassword,
                                   VOVAuthErrorCallback completion) {
  state_->change("confirmPasswordReset", completion, [&](State::Posts&) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    auto rows = s.db().rows("SELECT uid, sent_at FROM outbox WHERE code = ? AND used = 0 AND kind = 'PASSWORD_RESET'", {code});
    // rows.empty() has to be asked first, as the second test reads the first row.
    if (rows.empty() || s.now() - rows[0][1].doubleValue() > kActionCodeLifetime)
      return VOVAuthError(kVOVAuthErrorInvalidActionCode, "The action code is invalid: malformed, expired, or already used.");
    VOVAuthError error;
    // A password that is too short returns before the code is marked as used, so the user can try
    // again with the same mail.
    auto hash = s.newHash(newPassword, &error);
    if (!hash) return error;
    s.db().execute("UPDATE users SET password_hash = ?, password_salt = ?, password_iterations = ? WHERE uid = ?",
                   {hash->hash, hash->salt, hash->iterations, rows[0][0].stringValue()});
    s.db().execute("UPDATE outbox SET used = 1 WHERE code = ?", {code});
    return std::nullopt;
  });
}

void VOVAuth::setLanguageCode(std::optional<std::string> code) {
  std::lock_guard lock(state_->mutex);
  state_->languageCode = std::move(code);
}

std::optional<std::string> VOVAuth::languageCode() const {
  std::lock_guard lock(state_->mutex);
  return state_->languageCode;
}

void VOVAuth::useEmulatorWithHost(const std::string& host, std::int64_t port) {
  {
    // The address is only remembered for emulator() to give back; no operation here looks at it.
    std::lock_guard lock(state_->mutex);
    state_->emulator = std::make_pair(host, port);
  }
  platform::logf("VOVAuth: emulator %s:%lld noted; the local auth service keeps answering", host.c_str(),
                 static_cast<long long>(port));
}

std::optional<std::pair<std::string, std::int64_t>> VOVAuth::emulator() const {
  std::lock_guard lock(state_->mutex);
  return state_->emulator;
}

// ---- what tests read and set

std::vector<VOVAuthMail> VOVAuth::outbox() const {
  std::lock_guard lock(state_->mutex);
  std::vector<VOVAuthMail> mails;
  // One of the few paths that do not go through take(), so it checks for the missing database
  // itself and returns an empty list.
  if (!database_) return mails;
  for (const auto& row : database_->rows(
           "SELECT id, kind, recipient, code, uid, new_email, language_code, settings, sent_at FROM outbox ORDER BY id")) {
    VOVAuthMail mail;
    mail.id = row[0].integerValue();
    mail.kind = row[1].stringValue();
    mail.recipient = row[2].stringValue();
    mail.code = row[3].stringValue();
    mail.uid = row[4].stringValue();
    mail.newEmail = text(row[5]);
    mail.languageCode = text(row[6]);
    // Settings that do not parse leave the mail with none, and the mail is still listed.
    if (auto settings = platform::json::parse(row[7].stringValue()); settings.ok() && settings->isDictionary())
      mail.settings = *settings->asDictionary();
    mail.sentAt = platform::Date{row[8].doubleValue()};
    mails.push_back(std::move(mail));
  }
  return mails;
}

std::vector<VOVAuthTextMessage> VOVAuth::sentTextMessages() const {
  std::lock_guard lock(state_->mutex);
  std::vector<VOVAuthTextMessage> messages;
  if (!database_) return messages;
  // Used and expired messages are listed as well. rowid keeps the sending order for messages with
  // the same time.
  for (const auto& row : database_->rows(
           "SELECT verification_id, phone_number, code, purpose, sent_at FROM text_messages ORDER BY sent_at, rowid")) {
    messages.push_back({row[0].stringValue(), row[1].stringValue(), row[2].stringValue(), row[3].stringValue(),
                        platform::Date{row[4].doubleValue()}});
  }
  return messages;
}

void VOVAuth::setProviderOutcome(const std::string& providerID, const std::string& token, VOVProviderOutcome outcome) {
  std::lock_guard lock(state_->mutex);
  // insert_or_assign, so that a later outcome for the same provider and token replaces the earlier
  // one; emplace would keep the old.
  state_->providerOutcomes.insert_or_assign({providerID, token}, std::move(outcome));
}

void VOVAuth::setSignInPageOutcome(const std::string& providerID, VOVProviderOutcome outcome) {
  std::lock_guard lock(state_->mutex);
  state_->pageOutcomes.insert_or_assign(providerID, std::move(outcome));
}

std::vector<VOVAuth::SignInPageRequest> VOVAuth::signInPageRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->pageRequests;
}

// The name must be the text that the method passes to its gate, which is not always the method's
// own name: "reload" for reloadUser, "commitChanges" for commitProfileChanges, "delete" for
// deleteUser. Injecting twice before the call keeps only the last error.
void VOVAuth::injectFailure(const std::string& operation, VOVAuthError error) {
  std::lock_guard lock(state_->mutex);
  state_->failures.insert_or_assign(operation, std::move(error));
}

// ---- users

void VOVAuth::getIDToken(const std::string& uid, bool forceRefresh, VOVAuthTokenCallback completion) {
  // The full result cut down to its token. tokenResult fills the result whenever there is no
  // error, so it can be read in the else branch without a further test.
  state_->tokenResult(uid, forceRefresh, "getIDToken",
                      [completion](std::optional<VOVAuthTokenResult> result, std::optional<VOVAuthError> error) {
                        if (!completion) return;
                        if (error) {
                          completion(std::nullopt, error);
                        } else {
                          completion(result->token, std::nullopt);
                        }
                      });
}

void VOVAuth::getIDTokenResult(const std::string& uid, bool forceRefresh, VOVAuthTokenResultCallback completion) {
  state_->tokenResult(uid, forceRefresh, "getIDTokenResult", std::move(completion));
}

void VOVAuth::reloadUser(const std::string& uid, VOVAuthErrorCallback completion) {
  state_->change("reload", completion, [&](State::Posts&) -> std::optional<VOVAuthError> {
    // Works for any stored uid, but shows a change only when that user is the current one. The
    // token is not renewed; use getIDToken with forceRefresh for that.
    if (!state_->loadRecord(uid))
      return VOVAuthError(kVOVAuthErrorUserNotFound,
                          "There is no user record corresponding to this identifier. The user may have been deleted.");
    state_->refreshCurrentUser(uid);
    return std::nullopt;
  });
}

void VOVAuth::commitProfileChanges(const std::string& uid, std::optional<std::optional<std::string>> displayName,
                                   std::optional<std::optional<std::string>> photoURL, VOVAuthErrorCallback completion) {
  // The outer optional says whether the field is to change, the inner one what to. An absent outer
  // value leaves the column as it is; a present one that holds nullopt writes NULL and so removes
  // the name or photo.
  state_->change("commitChanges", completion, [&](State::Posts& posts) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    if (auto error = s.requireCurrent(uid)) return error;
    if (displayName) s.db().execute("UPDATE users SET display_name = ? WHERE uid = ?", {orNull(*displayName), uid});
    if (photoURL) s.db().execute("UPDATE users SET photo_url = ? WHERE uid = ?", {orNull(*photoURL), uid});
    s.refreshCurrentUser(uid);
    // With neither field given the token already says everything, so it stays and the token
    // listeners are not called.
    if (displayName || photoURL) s.reissueToken(uid, posts);
    return std::nullopt;
  });
}

void VOVAuth::updateEmail(const std::string& uid, const std::string& email, VOVAuthErrorCallback completion) {
  state_->change("updateEmail", completion, [&](State::Posts& posts) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    // requireCurrent comes first, so that a missing or different user gets its own error and not
    // the one asking for a recent sign-in.
    if (auto error = s.requireCurrent(uid)) return error;
    if (auto error = s.requireRecent()) return error;
    if (!validEmail(email)) return VOVAuthError(kVOVAuthErrorInvalidEmail, "The email address is badly formatted.");
    auto address = lowercase(email);
    // The user's own address is no conflict, so a change that touches only upper and lower case is
    // accepted.
    if (auto owner = s.uidByEmail(address); owner && *owner != uid)
      return VOVAuthError(kVOVAuthErrorEmailAlreadyInUse, "The email address is already in use by another account.");
    // A new address starts unverified, even when it equals the old one; sendEmailVerification has
    // to follow.
    s.db().execute("UPDATE users SET email = ?, email_verified = 0 WHERE uid = ?", {address, uid});
    s.db().execute("UPDATE identities SET provider_uid = ?, email = ? WHERE uid = ? AND provider_id = ?",
                   {address, address, uid, kVOVEmailAuthProviderID});
    s.refreshCurrentUser(uid);
    s.reissueToken(uid, posts);
    return std::nullopt;
  });
}

void VOVAuth::sendEmailVerification(const std::string& uid, std::optional<VOVActionCodeSettings> settings,
                                    VOVAuthErrorCallback completion) {
  state_->change("sendEmailVerification", completion, [&](State::Posts&) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    if (auto error = s.requireCurrent(uid)) return error;
    auto record = s.loadRecord(uid);
    // The mail goes to the stored address, not one from the caller. applyActionCode later compares
    // that recipient with the address the user has then.
    if (!record || !record->email) return VOVAuthError(kVOVAuthErrorMissingEmail, "The user has no email address.");
    return s.queueMail("VERIFY_EMAIL", *record->email, uid, std::nullopt, settings ? settings->dictionary() : Dictionary{});
  });
}

void VOVAuth::sendEmailVerificationBeforeUpdatingEmail(const std::string& uid, const std::string& email,
                                                       VOVAuthErrorCallback completion) {
  state_->change("sendEmailVerificationBeforeUpdatingEmail", completion, [&](State::Posts&) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    if (auto error = s.requireCurrent(uid)) return error;
    if (!validEmail(email)) return VOVAuthError(kVOVAuthErrorInvalidEmail, "The email address is badly formatted.");
    auto address = lowercase(email);
    if (auto owner = s.uidByEmail(address); owner && *owner != uid)
      return VOVAuthError(kVOVAuthErrorEmailAlreadyInUse, "The email address is already in use by another account.");
    // Changes nothing in the account yet. The new address is both the recipient and new_email, and
    // applyActionCode moves the account over once the code shows that the mailbox is the user's.
    return s.queueMail("VERIFY_AND_CHANGE_EMAIL", address, uid, address, {});
  });
}

void VOVAuth::updatePassword(const std::string& uid, const std::string& password, VOVAuthErrorCallback completion) {
  state_->change("updatePassword", completion, [&](State::Posts& posts) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    if (auto error = s.requireCurrent(uid)) return error;
    if (auto error = s.requireRecent()) return error;
    VOVAuthError error;
    auto hash = s.newHash(password, &error);
    if (!hash) return error;
    // The iteration count is stored beside the hash, so passwords set earlier go on verifying with
    // their own count after the option changes.
    s.db().execute("UPDATE users SET password_hash = ?, password_salt = ?, password_iterations = ? WHERE uid = ?",
                   {hash->hash, hash->salt, hash->iterations, uid});
    auto record = s.loadRecord(uid);
    bool hasPasswordIdentity = std::any_of(record->providerData.begin(), record->providerData.end(),
                                           [](const VOVUserInfo& info) { return info.providerID == kVOVEmailAuthProviderID; });
    // A user who came through an outside account has no password identity yet. With an address and
    // a password checkPassword would accept them, so the identity is added to make the record say
    // so.
    if (record->email && !hasPasswordIdentity)
      s.addIdentity(uid, kVOVEmailAuthProviderID, *record->email, *record->email, Value(), Value(), Value());
    s.refreshCurrentUser(uid);
    s.reissueToken(uid, posts);
    return std::nullopt;
  });
}

void VOVAuth::deleteUser(const std::string& uid, VOVAuthErrorCallback completion) {
  state_->change("delete", completion, [&](State::Posts& posts) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    if (auto error = s.requireCurrent(uid)) return error;
    if (auto error = s.requireRecent()) return error;
    // The schema's ON DELETE CASCADE clauses name identities, factors and password_failures. The
    // session row has no such clause and is removed by setSession.
    s.db().execute("DELETE FROM users WHERE uid = ?", {uid});
    s.setSession(std::nullopt, std::nullopt, posts);
    return std::nullopt;
  });
}

void VOVAuth::reauthenticate(const std::string& uid, std::shared_ptr<VOVAuthCredential> credential,
                             VOVAuthDataResultCallback completion) {
  state_->signIn("reauthenticate", completion, [&](State::Posts& posts) -> State::SignInOutcome {
    auto& s = *state_;
    // The answer goes through signIn and not change because a reauthentication gives a full
    // sign-in result and may also stop for a second factor.
    if (auto error = s.requireCurrent(uid)) return {nullptr, error};
    VOVAuthError error;
    // create is false: proving a stranger's credential must not leave a new account behind.
    auto proven = s.prove(credential, false, &error);
    if (!proven) return {nullptr, error};
    if (proven->uid != uid)
      return {nullptr, VOVAuthError(kVOVAuthErrorUserMismatch,
                                    "The supplied credentials do not correspond to the previously signed in user.")};
    // Signing in again sets authTime to the present, which is what requireRecent looks at. The uid
    // is the same, so the user object is kept and only the token listeners are called.
    return s.signInUser(uid, proven->provider, false, std::nullopt, posts);
  });
}

void VOVAuth::link(const std::string& uid, std::shared_ptr<VOVAuthCredential> credential,
                   VOVAuthDataResultCallback completion) {
  state_->signIn("link", completion, [&](State::Posts& posts) -> State::SignInOutcome {
    auto& s = *state_;
    if (auto error = s.requireCurrent(uid)) return {nullptr, error};
    if (!credential) return {nullptr, VOVAuthError(kVOVAuthErrorInvalidCredential, "No credential was given.")};
    // A snapshot from before any change. The linked() test and the checks for missing profile
    // fields below refer to this state, not to what has been written since.
    auto record = s.loadRecord(uid);
    if (!record) return {nullptr, VOVAuthError(kVOVAuthErrorUserNotFound, "There is no user record for this identifier.")};
    auto linked = [&](const std::string& provider) {
      return std::any_of(record->providerData.begin(), record->providerData.end(),
                         [&](const VOVUserInfo& info) { return info.providerID == provider; });
    };
    VOVAuthError alreadyLinked(kVOVAuthErrorProviderAlreadyLinked, "This user has already been linked to the provider.");
    VOVAuthError inUse(kVOVAuthErrorCredentialAlreadyInUse, "This credential is already associated with a different user account.");
    VOVAuthError error;
    const auto& provider = credential->provider;
    if (provider == kVOVEmailAuthProviderID) {
      // A user has one identity for each provider. Replacing an address or a password goes through
      // updateEmail and updatePassword.
      if (linked(provider)) return {nullptr, alreadyLinked};
      if (!validEmail(credential->email))
        return {nullptr, VOVAuthError(kVOVAuthErrorInvalidEmail, "The email address is badly formatted.")};
      auto address = lowercase(credential->email);
      if (auto owner = s.uidByEmail(address); owner && *owner != uid)
        return {nullptr, VOVAuthError(kVOVAuthErrorEmailAlreadyInUse, "The email address is already in use by another account.")};
      auto hash = s.newHash(credential->password, &error);
      if (!hash) return {nullptr, error};
      // Clearing is_anonymous turns a guest into a full user under the same uid, so what the app
      // stored for that uid stays theirs. The address given here replaces one the user already
      // had, and counts as unverified.
      s.db().execute(
          "UPDATE users SET email = ?, email_verified = 0, password_hash = ?, password_salt = ?,"
          " password_iterations = ?, is_anonymous = 0 WHERE uid = ?",
          {address, hash->hash, hash->salt, hash->iterations, uid});
      s.addIdentity(uid, provider, address, address, Value(), Value(), Value());
    } else if (provider == kVOVPhoneAuthProviderID) {
      if (linked(provider)) return {nullptr, alreadyLinked};
      auto verified = s.consume(credential, "SIGN_IN", &error);
      if (!verified) return {nullptr, error};
      // users.phone_number is UNIQUE, so a number that belongs to someone else has to be caught
      // before the UPDATE.
      if (auto owner = s.uidByPhone(verified->phone); owner && *owner != uid) return {nullptr, inUse};
      s.db().execute("UPDATE users SET phone_number = ?, is_anonymous = 0 WHERE uid = ?", {verified->phone, uid});
      s.addIdentity(uid, provider, verified->phone, Value(), Value(), verified->phone, Value());
    } else {
      auto account = s.resolveAccount(*credential, &error);
      if (!account) return {nullptr, error};
      // Looked up before the provider test so that the error is the telling one: an account that
      // belongs to somebody else answers "in use", even when this user already has another account
      // of the same provider.
      if (auto owner = s.uidByIdentity(provider, account->uid); owner) {
        if (*owner != uid) return {nullptr, inUse};
        return {nullptr, alreadyLinked};
      }
      if (linked(provider)) return {nullptr, alreadyLinked};
      Value email = account->email ? Value(lowercase(*account->email)) : Value();
      s.addIdentity(uid, provider, account->uid, email, orNull(account->displayName), Value(), orNull(account->photoURL));
      s.db().execute("UPDATE users SET is_anonymous = 0 WHERE uid = ?", {uid});
      // The outside account only fills gaps: an email, name or photo the user already has is kept.
      // Its address is taken over only when nobody has it, since users.email is UNIQUE; otherwise
      // it stays on the identity alone.
      if (!record->email && account->email && !s.uidByEmail(*account->email))
        s.db().execute("UPDATE users SET email = ?, email_verified = 1 WHERE uid = ?", {email, uid});
      if (!record->displayName && account->displayName)
        s.db().execute("UPDATE users SET display_name = ? WHERE uid = ?", {*account->displayName, uid});
      if (!record->photoURL && account->photoURL)
        s.db().execute("UPDATE users SET photo_url = ? WHERE uid = ?", {*account->photoURL, uid});
    }
    s.refreshCurrentUser(uid);
    // The token lists the identities by provider, so it has to be made anew. authTime does not
    // move, and linking therefore does not count as a recent sign-in.
    s.reissueToken(uid, posts);
    auto result = std::make_shared<VOVAuthDataResult>();
    result->user = s.currentUser;
    result->additionalUserInfo = {provider, false};
    return {result, std::nullopt};
  });
}

// ---- second factors

void VOVAuth::getMultiFactorSession(const std::string& uid, VOVMultiFactorSessionCallback completion) {
  std::shared_ptr<VOVMultiFactorSession> session;
  std::optional<VOVAuthError> error;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    // Written out instead of using change(), since the completion takes a session and nothing is
    // written to the database.
    error = s.take("getSession");
    if (!error) error = s.requireCurrent(uid);
    if (!error) {
      auto id = randomText(32);
      if (id) {
        // Kept in memory only, so a restart ends an enrollment that is under way. Each call makes
        // another entry and leaves the earlier ones valid.
        s.enrollmentSessions[*id] = {uid, s.now() + kVerificationLifetime};
        session = std::make_shared<VOVMultiFactorSession>(VOVMultiFactorSession{*id});
      } else {
        error = internalError("The random source failed.");
      }
    }
  }
  executor_->async([completion, session, error] {
    if (completion) completion(session, error);
  });
}

void VOVAuth::enrollSecondFactor(const std::string& uid, std::shared_ptr<VOVMultiFactorAssertion> assertion,
                                 std::optional<std::string> displayName, VOVAuthErrorCallback completion) {
  state_->change("enrollWithAssertion", completion, [&](State::Posts& posts) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    if (auto error = s.requireCurrent(uid)) return error;
    if (!assertion || !assertion->credential)
      return VOVAuthError(kVOVAuthErrorInvalidCredential, "No second-factor assertion was given.");
    VOVAuthError error;
    // The credential must answer a message sent with purpose ENROLL, which verifyPhoneNumber sends
    // only when it is given a session.
    auto verified = s.consume(assertion->credential, "ENROLL", &error);
    if (!verified) return error;
    // The session is taken from the message's row and not from the caller, and must belong to this
    // user: a code that was asked for by one account cannot add a factor to another.
    auto session = verified->session ? s.enrollmentSessions.find(*verified->session) : s.enrollmentSessions.end();
    if (session == s.enrollmentSessions.end() || session->second.uid != uid)
      return VOVAuthError(kVOVAuthErrorInvalidMultiFactorSession, "The multi-factor session is invalid or has expired.");
    // verifyPhoneNumber asked this too, but two codes for the same phone can be under way at once,
    // and the first may have been enrolled by now.
    if (!s.db().rows("SELECT 1 FROM factors WHERE uid = ? AND phone_number = ?", {uid, verified->phone}).empty())
      return VOVAuthError(kVOVAuthErrorSecondFactorAlreadyEnrolled, "This phone is already enrolled as a second factor.");
    auto factorUid = randomText(28);
    if (!factorUid) return internalError("The random source failed.");
    s.db().execute("INSERT INTO factors (factor_uid, uid, phone_number, display_name, enrolled_at) VALUES (?, ?, ?, ?, ?)",
                   {*factorUid, uid, verified->phone, orNull(displayName), s.now()});
    // Removed only after the factor is written, so an enrollment that is refused earlier can be
    // tried again with the same session.
    s.enrollmentSessions.erase(session);
    s.refreshCurrentUser(uid);
    s.reissueToken(uid, posts);
    return std::nullopt;
  });
}

void VOVAuth::unenrollSecondFactor(const std::string& uid, const std::string& factorUid, VOVAuthErrorCallback completion) {
  state_->change("unenrollWithInfo", completion, [&](State::Posts& posts) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    if (auto error = s.requireCurrent(uid)) return error;
    // The uid in the condition limits this to the user's own factors; a factor of somebody else
    // matches nothing and is reported as not found.
    s.db().execute("DELETE FROM factors WHERE factor_uid = ? AND uid = ?", {factorUid, uid});
    // Reads the count of the statement just run, so no other write may come between the two.
    if (s.db().changes() == 0)
      return VOVAuthError(kVOVAuthErrorMultiFactorInfoNotFound, "No enrolled second factor matches the given one.");
    s.refreshCurrentUser(uid);
    s.reissueToken(uid, posts);
    return std::nullopt;
  });
}

void VOVAuth::verifyPhoneNumber(const std::string& phoneNumber, std::shared_ptr<VOVMultiFactorSession> session,
                                VOVVerificationResultCallback completion) {
  // The session decides what the code is good for: without one it signs in or links a phone, with
  // one from getMultiFactorSession it enrolls a second factor. The identifier of a waiting sign-in
  // is not in enrollmentSessions and is refused.
  state_->sendCode(completion, [&](std::optional<std::string>& verificationID) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    if (!validPhoneNumber(phoneNumber))
      return VOVAuthError(kVOVAuthErrorInvalidPhoneNumber, "The format of the phone number provided is incorrect.");
    std::string purpose = "SIGN_IN";
    std::optional<std::string> sessionId;
    if (session) {
      auto found = s.enrollmentSessions.find(session->identifier);
      if (found == s.enrollmentSessions.end())
        return VOVAuthError(kVOVAuthErrorInvalidMultiFactorSession, "The multi-factor session is invalid or has expired.");
      if (s.now() > found->second.expiresAt)
        return VOVAuthError(kVOVAuthErrorSessionExpired, "The multi-factor session has expired.");
      // The factor is looked for under the session's user, so a phone may serve as second factor
      // for several accounts, though only once for each.
      if (!s.db().rows("SELECT 1 FROM factors WHERE uid = ? AND phone_number = ?", {found->second.uid, phoneNumber}).empty())
        return VOVAuthError(kVOVAuthErrorSecondFactorAlreadyEnrolled, "This phone is already enrolled as a second factor.");
      purpose = "ENROLL";
      sessionId = session->identifier;
    }
    VOVAuthError error;
    verificationID = s.sendTextMessage(phoneNumber, purpose, sessionId, &error);
    if (!verificationID) return error;
    return std::nullopt;
  });
}

void VOVAuth::verifyPhoneNumberWithMultiFactorInfo(std::shared_ptr<VOVMultiFactorInfo> info,
                                                   std::shared_ptr<VOVMultiFactorSession> session,
                                                   VOVVerificationResultCallback completion) {
  state_->sendCode(completion, [&](std::optional<std::string>& verificationID) -> std::optional<VOVAuthError> {
    auto& s = *state_;
    // Needs no signed-in user: the waiting sign-in, found by its session, stands for the one who
    // passed the first factor.
    auto pending = session ? s.pendingSignIns.find(session->identifier) : s.pendingSignIns.end();
    if (pending == s.pendingSignIns.end())
      return VOVAuthError(kVOVAuthErrorInvalidMultiFactorSession, "The multi-factor session is invalid or has expired.");
    if (s.now() > pending->second.expiresAt)
      return VOVAuthError(kVOVAuthErrorSessionExpired, "The multi-factor session has expired.");
    std::shared_ptr<VOVPhoneMultiFactorInfo> hint;
    // The caller's object only picks one of the stored hints by its uid. The number is then read
    // from the hint, so a changed number in the caller's object has no effect. A hint that is not
    // a phone casts to null and counts as not found.
    for (const auto& candidate : pending->second.hints) {
      if (info && candidate->uid == info->uid) hint = std::dynamic_pointer_cast<VOVPhoneMultiFactorInfo>(candidate);
    }
    if (!hint)
      return VOVAuthError(kVOVAuthErrorMultiFactorInfoNotFound, "No second factor of this sign-in matches the given one.");
    VOVAuthError error;
    // The session's identifier is stored with the message, and resolveSignIn compares it to tie
    // the code to this one sign-in.
    verificationID = s.sendTextMessage(hint->phoneNumber, "SECOND_FACTOR", session->identifier, &error);
    if (!verificationID) return error;
    return std::nullopt;
  });
}

void VOVAuth::resolveSignIn(std::shared_ptr<VOVMultiFactorSession> session,
                            std::shared_ptr<VOVMultiFactorAssertion> assertion, VOVAuthDataResultCallback completion) {
  state_->signIn("resolveSignIn", completion, [&](State::Posts& posts) -> State::SignInOutcome {
    auto& s = *state_;
    // The refusals below return before the entry is erased, so a mistyped code leaves the sign-in
    // waiting until it expires.
    auto pending = session ? s.pendingSignIns.find(session->identifier) : s.pendingSignIns.end();
    if (pending == s.pendingSignIns.end())
      return {nullptr, VOVAuthError(kVOVAuthErrorInvalidMultiFactorSession, "The multi-factor session is invalid or has expired.")};
    if (s.now() > pending->second.expiresAt)
      return {nullptr, VOVAuthError(kVOVAuthErrorSessionExpired, "The multi-factor session has expired.")};
    if (!assertion || !assertion->credential)
      return {nullptr, VOVAuthError(kVOVAuthErrorInvalidCredential, "No second-factor assertion was given.")};
    VOVAuthError error;
    auto verified = s.consume(assertion->credential, "SECOND_FACTOR", &error);
    if (!verified) return {nullptr, error};
    // The code may be right and still belong to another sign-in that is waiting at the same time;
    // it must not complete this one.
    if (verified->session != session->identifier)
      return {nullptr, VOVAuthError(kVOVAuthErrorInvalidVerificationID, "The verification ID belongs to another sign-in.")};
    // Copied, because erasing the entry ends the life of what pending points to. The entry goes
    // first, so a sign-in can be completed only once.
    auto signIn = pending->second;
    s.pendingSignIns.erase(pending);
    // The given factor makes signInUser skip the challenge and puts "sign_in_second_factor" into
    // the token. The provider and the new-user flag are those of the first step.
    return s.signInUser(signIn.uid, signIn.provider, signIn.isNewUser, std::string("phone"), posts);
  });
}

void VOVAuth::signInPageCredential(const std::string& providerID, Dictionary customParameters,
                                   std::vector<std::string> scopes, VOVAuthCredentialCallback completion) {
  std::shared_ptr<VOVAuthCredential> credential;
  std::optional<VOVAuthError> error;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    // Noted before anything can fail, so signInPageRequests() shows refused requests too.
    s.pageRequests.push_back({providerID, std::move(customParameters), std::move(scopes)});
    error = s.take("getCredential");
    auto outcome = s.pageOutcomes.find(providerID);
    if (!error && outcome == s.pageOutcomes.end()) {
      error = VOVAuthError(kVOVAuthErrorWebContextCancelled,
                           "The sign-in page of " + providerID + " cannot be shown on this machine.");
    } else if (!error) {
      // Moved out before the erase, which invalidates the iterator; the next page of this provider
      // needs a new outcome.
      auto result = std::move(outcome->second);
      s.pageOutcomes.erase(outcome);
      if (result.error) {
        error = result.error;
      } else if (result.account) {
        auto token = randomText(24);
        if (!token) {
          error = internalError("The random source failed.");
        } else {
          credential = std::make_shared<VOVAuthCredential>();
          credential->provider = providerID;
          credential->accessToken = "page-" + *token;
          // The credential holds nothing but a made-up access token. Registering the account under
          // that token is what lets resolveAccount find it when the app passes the credential to
          // signInWithCredential, link or reauthenticate.
          s.providerOutcomes.insert_or_assign({providerID, credential->accessToken}, result);
        }
      }
    }
  }
  executor_->async([completion, credential, error] {
    if (completion) completion(credential, error);
  });
}

}  // namespace services
