#pragma once
// An event-driven XML reader over expat: element and attribute names are
// reported as written (no namespace processing), in document order.

#include <map>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

class RVDXMLParser;

class RVDXMLParserDelegate {
 public:
  using Attributes = std::map<std::string, std::string, std::less<>>;

  virtual ~RVDXMLParserDelegate() = default;
  virtual void parserDidStartDocument(RVDXMLParser&) {}
  virtual void parserDidEndDocument(RVDXMLParser&) {}
  virtual void parserDidStartElement(RVDXMLParser&, const std::string& /*elementName*/,
                                     const Attributes& /*attributes*/) {}
  virtual void parserDidEndElement(RVDXMLParser&, const std::string& /*elementName*/) {}
  // Text between tags, in pieces as they are read.
  virtual void parserFoundCharacters(RVDXMLParser&, std::string_view /*text*/) {}
  // The document is malformed; parsing stops after this call.
  virtual void parserParseErrorOccurred(RVDXMLParser&, const platform::Error& /*error*/) {}
};

class RVDXMLParser {
 public:
  static constexpr const char* kErrorDomain = "RVDXMLParserErrorDomain";

  explicit RVDXMLParser(std::string data) : data_(std::move(data)) {}

  // Parses the whole document synchronously. On a malformed document the
  // delegate hears parserParseErrorOccurred and the error is returned; its
  // context holds "line <n> col <m>".
  platform::Result<void> parse(RVDXMLParserDelegate& delegate);

  // The position of the event being reported (1-based line and column).
  long lineNumber() const { return line_; }
  long columnNumber() const { return column_; }

 private:
  std::string data_;
  long line_ = 0;
  long column_ = 0;
  friend struct RVDXMLParserCallbacks;
};
