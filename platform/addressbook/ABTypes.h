#pragma once
// The address book's vocabulary: property identifiers and their kinds, the
// keys of address and instant-messaging entries, the entry labels, record
// identifiers and the access status. The values are this book's own; code
// refers to them by name only.

#include <cstdint>

namespace platform::addressbook {

using ABPropertyID = std::int32_t;
using ABRecordID = std::int32_t;
using ABMultiValueIdentifier = std::int32_t;

inline constexpr ABRecordID kABRecordInvalidID = -1;
inline constexpr ABMultiValueIdentifier kABMultiValueInvalidIdentifier = -1;

enum class ABPropertyType : std::uint32_t {
  Invalid = 0,
  String = 1,
  Date = 4,
  MultiString = 257,
  MultiDictionary = 261,
};

enum class ABRecordType { Person = 0, Group = 1 };

// The stored access status of the book, as the page's error codes need it.
enum class ABAuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// Properties of a person record.
inline constexpr ABPropertyID kABPersonFirstNameProperty = 0;
inline constexpr ABPropertyID kABPersonLastNameProperty = 1;
inline constexpr ABPropertyID kABPersonMiddleNameProperty = 2;
inline constexpr ABPropertyID kABPersonPrefixProperty = 3;
inline constexpr ABPropertyID kABPersonSuffixProperty = 4;
inline constexpr ABPropertyID kABPersonNicknameProperty = 5;
inline constexpr ABPropertyID kABPersonOrganizationProperty = 6;
inline constexpr ABPropertyID kABPersonJobTitleProperty = 7;
inline constexpr ABPropertyID kABPersonDepartmentProperty = 8;
inline constexpr ABPropertyID kABPersonBirthdayProperty = 9;
inline constexpr ABPropertyID kABPersonNoteProperty = 10;
inline constexpr ABPropertyID kABPersonPhoneProperty = 11;
inline constexpr ABPropertyID kABPersonEmailProperty = 12;
inline constexpr ABPropertyID kABPersonURLProperty = 13;
inline constexpr ABPropertyID kABPersonAddressProperty = 14;
inline constexpr ABPropertyID kABPersonInstantMessageProperty = 15;

// The kind of each property; Invalid for an unknown identifier.
ABPropertyType ABPersonGetTypeOfProperty(ABPropertyID property);

// Keys of the dictionaries of address entries and instant-messaging entries.
inline constexpr const char* kABPersonAddressStreetKey = "Street";
inline constexpr const char* kABPersonAddressCityKey = "City";
inline constexpr const char* kABPersonAddressStateKey = "State";
inline constexpr const char* kABPersonAddressZIPKey = "ZIP";
inline constexpr const char* kABPersonAddressCountryKey = "Country";
inline constexpr const char* kABPersonInstantMessageUsernameKey = "username";
inline constexpr const char* kABPersonInstantMessageServiceKey = "service";

// Entry labels and instant-messaging services.
inline constexpr const char* kABWorkLabel = "_$!<Work>!$_";
inline constexpr const char* kABHomeLabel = "_$!<Home>!$_";
inline constexpr const char* kABOtherLabel = "_$!<Other>!$_";
inline constexpr const char* kABPersonPhoneMobileLabel = "_$!<Mobile>!$_";
inline constexpr const char* kABPersonPhonePagerLabel = "_$!<Pager>!$_";
inline constexpr const char* kABPersonPhoneWorkFAXLabel = "_$!<WorkFAX>!$_";
inline constexpr const char* kABPersonPhoneHomeFAXLabel = "_$!<HomeFAX>!$_";
inline constexpr const char* kABPersonPhoneIPhoneLabel = "iPhone";
inline constexpr const char* kABPersonPhoneMainLabel = "_$!<Main>!$_";
inline constexpr const char* kABPersonHomePageLabel = "_$!<HomePage>!$_";
inline constexpr const char* kABPersonInstantMessageServiceAIM = "AIM";
inline constexpr const char* kABPersonInstantMessageServiceICQ = "ICQ";
inline constexpr const char* kABPersonInstantMessageServiceMSN = "MSN";
inline constexpr const char* kABPersonInstantMessageServiceYahoo = "Yahoo";
inline constexpr const char* kABPersonInstantMessageServiceSkype = "Skype";
inline constexpr const char* kABPersonInstantMessageServiceVevuzoTalk = "VevuzoTalk";
inline constexpr const char* kABPersonInstantMessageServiceFacebook = "Facebook";
inline constexpr const char* kABPersonInstantMessageServiceJabber = "Jabber";
inline constexpr const char* kABPersonInstantMessageServiceQQ = "QQ";
inline constexpr const char* kABPersonInstantMessageServiceGaduGadu = "GaduGadu";

}  // namespace platform::addressbook
