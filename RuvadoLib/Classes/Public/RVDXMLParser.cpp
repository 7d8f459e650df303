/*
 * Expat's C callbacks are turned into calls on a delegate, all within one synchronous parse. A
 * small callbacks struct on the stack of parse ties the parser, the delegate and the expat handle
 * together, and expat hands it back as user data. The tag callbacks first store the current
 * position in the parser, so the delegate can ask for it while it handles the tag. A run ends with
 * either the end-of-document call or the error call, never both.
 */
#include "RuvadoLib/Classes/Public/RVDXMLParser.h"

#include <expat.h>

#include <algorithm>
#include <climits>

#include "platform/foundation/Log.h"

struct RVDXMLParserCallbacks {
  RVDXMLParser* parser;
  RVDXMLParserDelegate* delegate;
  XML_Parser expat;

  void updatePosition() {
    parser->line_ = static_cast<long>(XML_GetCurrentLineNumber(expat));
    // Expat counts lines from 1 but columns from 0, so only the column is shifted.
    parser->column_ = static_cast<long>(XML_GetCurrentColumnNumber(expat)) + 1;
  }

  static void XMLCALL start(void* userData, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<RVDXMLParserCallbacks*>(userData);
    self->updatePosition();
    RVDXMLParserDelegate::Attributes attributes;
    // Expat passes names and values alternately in a null-terminated array, hence the step of two.
    for (int i = 0; atts && atts[i] && atts[i + 1]; i += 2) attributes.emplace(atts[i], atts[i + 1]);
    self->delegate->parserDidStartElement(*self->parser, name, attributes);
  }

  static void XMLCALL end(void* userData, const XML_Char* name) {
    auto* self = static_cast<RVDXMLParserCallbacks*>(userData);
    self->updatePosition();
    self->delegate->parserDidEndElement(*self->parser, name);
  }

  static void XMLCALL characters(void* userData, const XML_Char* text, int length) {
    auto* self = static_cast<RVDXMLParserCallbacks*>(userData);
    if (length > 0) self->delegate->parserFoundCharacters(*self->parser, std::string_view(text, static_cast<std::size_t>(length)));
  }
};

platform::Result<void> RVDXMLParser::parse(RVDXMLParserDelegate& delegate) {
  XML_Parser expat = XML_ParserCreate(nullptr);
  if (!expat) {
    return platform::Error{kErrorDomain, 1, "Failed to initialize XML parser.", {}};
  }
  RVDXMLParserCallbacks callbacks{this, &delegate, expat};
  XML_SetUserData(expat, &callbacks);
  XML_SetElementHandler(expat, &RVDXMLParserCallbacks::start, &RVDXMLParserCallbacks::end);
  XML_SetCharacterDataHandler(expat, &RVDXMLParserCallbacks::characters);

  line_ = 1;
  column_ = 1;
  delegate.parserDidStartDocument(*this);

  // Fed in pieces: expat takes an int length.
  constexpr std::size_t kChunk = 1 << 20;
  std::string_view rest = data_;
  XML_Status status = XML_STATUS_OK;
  do {
    // With 2.5 MiB of data the pieces are 1048576, 1048576 and 524288 bytes, the last one sent as
    // final. Empty data still makes one final call with 0 bytes, which expat reports as an error
    // because there is no root element.
    const std::size_t n = std::min(rest.size(), kChunk);
    const bool last = n == rest.size();
    status = XML_Parse(expat, rest.data(), static_cast<int>(n), last ? 1 : 0);
    rest.remove_prefix(n);
    if (last) break;
  } while (status == XML_STATUS_OK);

  platform::Result<void> result;
  if (status != XML_STATUS_OK) {
    line_ = static_cast<long>(XML_GetCurrentLineNumber(expat));
    column_ = static_cast<long>(XML_GetCurrentColumnNumber(expat)) + 1;
    platform::Error error{kErrorDomain, static_cast<std::int64_t>(XML_GetErrorCode(expat)),
                          XML_ErrorString(XML_GetErrorCode(expat)),
                          platform::format("line %ld col %ld", line_, column_)};
    delegate.parserParseErrorOccurred(*this, error);
    result = error;
  } else {
    delegate.parserDidEndDocument(*this);
  }
  XML_ParserFree(expat);
  return result;
}
