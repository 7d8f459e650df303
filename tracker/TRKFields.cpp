/*
 * Appends the decimal index to a fixed prefix, so 12 gives "&cd12"; no index is refused, 0
 * included.
 */
#include "tracker/TRKFields.h"

namespace tracker {

std::string TRKFields::contentGroupForIndex(unsigned long index) { return "&cg" + std::to_string(index); }
std::string TRKFields::customDimensionForIndex(unsigned long index) { return "&cd" + std::to_string(index); }
std::string TRKFields::customMetricForIndex(unsigned long index) { return "&cm" + std::to_string(index); }

}  // namespace tracker
