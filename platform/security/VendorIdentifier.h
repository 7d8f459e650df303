#pragma once
// Identifiers in UUID form: fresh random ones, and the install's identifier
// for the application's vendor, which the measurement engine, the store and
// its receipts all know the install by.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Value.h"

namespace platform::security {

// A random (version 4) UUID as upper-case 8-4-4-4-12 text; nullopt when the
// secure generator fails.
std::optional<std::string> randomUUIDString();

// The 16 bytes of UUID text in 8-4-4-4-12 form (either letter case);
// nullopt for any other text.
std::optional<Data> uuidBytes(std::string_view text);

// The identifier for vendor of the install: one UUID per data folder, kept
// in Library/IdentifierForVendor so that every run and every thread gets the
// same one; made on first use. nullopt when it can neither be read nor made.
std::optional<std::string> identifierForVendor(const Sandbox& sandbox = Sandbox::current());

}  // namespace platform::security
