/*
 * Turns the events of one XML pass over config.xml into the tables and values that the accessors
 * hand out. parse() drives RVDXMLParser with this object as its delegate, and the start, text and
 * end callbacks share the element depth, the open feature and the name text being collected. A
 * param element takes its meaning from the feature around it, so the callbacks must come in
 * document order. A further parse adds to or replaces earlier results, as parse() resets just the
 * error and the depth.
 */
#include "RuvadoLib/Classes/Public/RVDConfigParser.h"

#include "RuvadoLib/Classes/Public/RVDText.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf16.h"

namespace {

// Gives nullptr for a missing attribute, which callers can tell from an empty one. The pointer
// leads into the map, so a value to be kept is copied.
const std::string* attribute(const RVDXMLParserDelegate::Attributes& attributes, std::string_view name) {
  auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : &it->second;
}

}  // namespace

RVDConfigParser::RVDConfigParser() = default;

platform::Result<void> RVDConfigParser::parse(std::string xml) {
  error_.reset();
  depth_ = 0;
  RVDXMLParser parser(std::move(xml));
  auto parsed = parser.parse(*this);
  // The stored error goes first because it holds the line and column text built in
  // parserParseErrorOccurred; the parser's own result counts when that callback did not run.
  if (error_) return *error_;
  return parsed;
}

platform::Result<void> RVDConfigParser::parseFile(const std::filesystem::path& path) {
  auto text = platform::readFile(path);
  if (!text) return text.error();
  return parse(std::move(text).value());
}

void RVDConfigParser::parserDidStartElement(RVDXMLParser&, const std::string& elementName,
                                            const Attributes& attributes) {
  // Counted before the checks and the early return below, so the decrement in parserDidEndElement
  // has its match.
  ++depth_;
  if (depth_ == 1 && elementName == "widget") {
    if (const std::string* id = attribute(attributes, "id")) widgetId_ = *id;
    if (const std::string* version = attribute(attributes, "version")) widgetVersion_ = *version;
  }
  // The widget's own name (depth 2); a name inside another element is not it.
  if (elementName == "name" && depth_ == 2 && !name_) {
    inName_ = true;
    nameText_.clear();
  }
  if (elementName == "icon" && !iconSource_) {
    if (const std::string* src = attribute(attributes, "src")) iconSource_ = *src;
  }
  if (elementName == "preference") {
    const std::string* name = attribute(attributes, "name");
    if (!name) {
      platform::logLine("config.xml: a preference without a name is ignored");
      return;
    }
    // With lower-cased keys a later entry wins across spellings: Foo=1 followed by foo=2 leaves
    // foo=2, and a later FOO without a value removes it.
    const std::string key = rvdLowercase(*name);
    if (const std::string* value = attribute(attributes, "value")) {
      settings_.insert_or_assign(key, platform::Value(*value));
    } else {
      settings_.erase(key);
    }
  } else if (elementName == "feature") {
    const std::string* name = attribute(attributes, "name");
    // A feature without a name clears the open one, so its param elements are skipped.
    featureName_ = name ? std::optional<std::string>(rvdLowercase(*name)) : std::nullopt;
  } else if (elementName == "param" && featureName_) {
    const std::string* name = attribute(attributes, "name");
    const std::string* value = attribute(attributes, "value");
    const std::string paramName = name ? rvdLowercase(*name) : std::string();
    if (name && paramName == "ios-package") {
      if (value) {
        pluginsDict_.insert_or_assign(*featureName_, *value);
      } else {
        pluginsDict_.erase(*featureName_);
      }
    }
    const std::string* onload = attribute(attributes, "onload");
    // The name/value form needs exactly "true", while the onload attribute takes it in any letter
    // case. A param that fits both adds the service once.
    const bool marked = (name && paramName == "onload" && value && *value == "true") ||
                        (onload && rvdLowercase(*onload) == "true");
    if (marked) startupPluginNames_.push_back(*featureName_);
  } else if (elementName == "content") {
    if (const std::string* src = attribute(attributes, "src")) {
      startPage_ = *src;
    } else {
      startPage_.reset();
    }
  } else if (elementName == "allow-navigation") {
    if (const std::string* href = attribute(attributes, "href")) allowNavigations_.push_back(*href);
  } else if (elementName == "allow-intent") {
    if (const std::string* href = attribute(attributes, "href")) allowIntents_.push_back(*href);
  }
}

void RVDConfigParser::parserDidEndElement(RVDXMLParser&, const std::string& elementName) {
  if (elementName == "feature") featureName_.reset();
  // The depth is still that of the closing element, so an element nested in the name does not end
  // it, and its text is collected too.
  if (inName_ && depth_ == 2) {
    inName_ = false;
    const std::size_t first = nameText_.find_first_not_of(" \t\r\n");
    const std::size_t last = nameText_.find_last_not_of(" \t\r\n");
    // A blank name leaves name_ unset, so a later name element at depth 2 is still read.
    if (first != std::string::npos) {
      std::string name = platform::truncateUtf16(nameText_.substr(first, last - first + 1), kMaxNameLength);
      // The byte limit in parserFoundCharacters can split a character, hence the validity check
      // after the cut.
      if (!platform::isValidUtf8(name)) name = platform::fromUtf16(platform::toUtf16(name));
      name_ = std::move(name);
    }
  }
  --depth_;
}

void RVDConfigParser::parserFoundCharacters(RVDXMLParser&, std::string_view text) {
  // A name longer than a window title can show is cut; a unit takes at
  // most four bytes, so more than this is never needed.
  const std::size_t enough = 4 * (kMaxNameLength + 1);
  if (inName_ && nameText_.size() < enough) nameText_.append(text.substr(0, enough - nameText_.size()));
}

void RVDConfigParser::parserParseErrorOccurred(RVDXMLParser& parser, const platform::Error& error) {
  std::string text = platform::format("config.xml parse error line %ld col %ld", parser.lineNumber(),
                                      parser.columnNumber());
  platform::logf("%s (%s)", text.c_str(), error.description.c_str());
  error_ = platform::Error{kErrorDomain, error.code, std::move(text), error.description};
}
