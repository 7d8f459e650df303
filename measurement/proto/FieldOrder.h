#pragma once
// Wire tags in field-id order, for the messages whose ids do not follow the
// generated (tag) order. An id order is what stored records and peers rely
// on, so it is kept here by hand; every other message takes the generated
// order. Read by the message tables and by generate_field_ids.py, which
// numbers the <Message>Field enumerators from it: keep one array per
// message, named k<Message>Tags.

#include <cstdint>

namespace nano {

// ConsentConfig's tag 5 has no id: it is skipped on input and never written.
inline constexpr std::uint16_t kConsentConfigTags[] = {1, 2, 3, 4};
inline constexpr std::uint16_t kMeasurementBundleTags[] = {
    1,  2,  3,  4,  5,  6,  26, 7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 27, 20, 21, 22, 23, 24,
    25, 28, 29, 30, 31, 32, 33, 34, 35, 39, 41, 45, 47, 50, 52, 53, 55, 63, 64, 65, 67, 71, 72, 73, 75};

}  // namespace nano
