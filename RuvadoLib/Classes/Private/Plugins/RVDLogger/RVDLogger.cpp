/*
 * Offers the page a logLevel action that writes one log line from a level and a message, with
 * "(null)" standing for a missing argument.
 */
#include "RuvadoLib/Classes/Private/Plugins/RVDLogger/RVDLogger.h"

#include "platform/foundation/Log.h"

const RVDActionTable& RVDLogger::actionTable() const {
  static const RVDActionTable table = rvdActionTable<RVDLogger>({{"logLevel", &RVDLogger::logLevel}});
  return table;
}

void RVDLogger::logLevel(const RVDInvokedUrlCommand& command) {
  const auto level = command.argumentAtIndex(0);
  const auto message = command.argumentAtIndex(1);
  const std::string levelText = level ? level->stringValue() : std::string("(null)");
  const std::string messageText = message ? message->stringValue() : std::string("(null)");
  // Level "WARN" with message "low" gives "WARN: low"; level "LOG" gives just "low".
  if (levelText == "LOG") {
    platform::logLine(messageText);
  } else {
    platform::logf("%s: %s", levelText.c_str(), messageText.c_str());
  }
}
