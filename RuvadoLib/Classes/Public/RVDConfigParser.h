#pragma once
// Reads config.xml: the preferences (the settings dictionary, keys
// lower-cased), the map from service names to plugin classes, the services
// to start at launch, the start page, and the allow-navigation and
// allow-intent entries, and the application's identifier and version (the
// document element <widget>'s "id" and "version").

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDXMLParser.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class RVDConfigParser : public RVDXMLParserDelegate {
 public:
  static constexpr const char* kErrorDomain = "RVDConfigParserErrorDomain";
  static constexpr std::size_t kMaxNameLength = 1024;  // UTF-16 units

  RVDConfigParser();

  // Parses config.xml text or file. A malformed file is an Error whose
  // description is "config.xml parse error line <l> col <c>" (also logged):
  // the file is part of the application, so start-up must stop on it.
  platform::Result<void> parse(std::string xml);
  platform::Result<void> parseFile(const std::filesystem::path& path);

  void parserDidStartElement(RVDXMLParser& parser, const std::string& elementName,
                             const Attributes& attributes) override;
  void parserDidEndElement(RVDXMLParser& parser, const std::string& elementName) override;
  void parserFoundCharacters(RVDXMLParser& parser, std::string_view text) override;
  void parserParseErrorOccurred(RVDXMLParser& parser, const platform::Error& error) override;

  // The lower-cased name of the open feature, if any.
  const std::optional<std::string>& featureName() const { return featureName_; }
  // Lower-cased service name -> plugin class name.
  std::map<std::string, std::string>& pluginsDict() { return pluginsDict_; }
  const std::map<std::string, std::string>& pluginsDict() const { return pluginsDict_; }
  platform::Dictionary& settings() { return settings_; }
  const platform::Dictionary& settings() const { return settings_; }
  std::optional<std::string>& startPage() { return startPage_; }
  const std::optional<std::string>& startPage() const { return startPage_; }
  // Services to start at launch, in document order, once per marking parameter.
  std::vector<std::string>& startupPluginNames() { return startupPluginNames_; }
  const std::vector<std::string>& startupPluginNames() const { return startupPluginNames_; }
  // The href of each allow-navigation / allow-intent element, in document order.
  const std::vector<std::string>& allowNavigations() const { return allowNavigations_; }
  const std::vector<std::string>& allowIntents() const { return allowIntents_; }
  // The application's name: the text of the widget's name element, spaces
  // at its ends taken off and cut to 1024 UTF-16 units (nullopt without one).
  const std::optional<std::string>& name() const { return name_; }
  // The src of the first icon element.
  const std::optional<std::string>& iconSource() const { return iconSource_; }
  // The "id" and "version" of the document element when it is <widget>.
  const std::optional<std::string>& widgetId() const { return widgetId_; }
  const std::optional<std::string>& widgetVersion() const { return widgetVersion_; }

 private:
  std::optional<std::string> featureName_;
  std::map<std::string, std::string> pluginsDict_;
  platform::Dictionary settings_;
  std::optional<std::string> startPage_;
  std::vector<std::string> startupPluginNames_;
  std::vector<std::string> allowNavigations_;
  std::vector<std::string> allowIntents_;
  std::optional<std::string> widgetId_;
  std::optional<std::string> widgetVersion_;
  int depth_ = 0;  // of the element being read; 1 for the document element
  std::optional<platform::Error> error_;
  std::optional<std::string> name_;
  std::optional<std::string> iconSource_;
  bool inName_ = false;
  std::string nameText_;
};
