#pragma once
// Helpers of the message model tests: hex byte strings, captured log lines
// and captured standard output.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/proto/VAZPBMessages.h"
#include "platform/foundation/Hex.h"
#include "platform/foundation/Log.h"

namespace prototest {

// "0a 03 69" -> bytes; spaces are ignored.
inline platform::Data hex(std::string_view text) {
  platform::Data out;
  int high = -1;
  for (char c : text) {
    const int v = platform::hexDigitValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string toHex(const platform::Data& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    platform::appendHex(out, &bytes[i], 1);
  }
  return out;
}

// Collects the log lines written while it lives.
class LogLines {
 public:
  LogLines() {
    previous_ = platform::setLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~LogLines() { platform::setLogSink(previous_); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  platform::LogSink previous_;
};

// Collects what is printed on standard output while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
  }
  ~StdoutCapture() {
    if (!taken_) take();
  }
  std::string take() {
    std::fflush(stdout);
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

// A readable form of an array's elements: 5 (numbers with a kind suffix:
// b bool, i int32, u uint32, l int64, ul uint64, f float, d double),
// "text", <hex bytes>, Name{hex encoding}, null.
inline std::string describe(const NANOArray& values) {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ", ";
    if (const auto* n = std::get_if<NANONumber>(&v)) {
      switch (n->kind()) {
        case NANONumber::Kind::Bool: out += std::to_string(n->boolValue()) + "b"; break;
        case NANONumber::Kind::Int32: out += std::to_string(n->intValue()) + "i"; break;
        case NANONumber::Kind::UInt32: out += std::to_string(n->unsignedIntValue()) + "u"; break;
        case NANONumber::Kind::Int64: out += std::to_string(n->longLongValue()) + "l"; break;
        case NANONumber::Kind::UInt64: out += std::to_string(n->unsignedLongLongValue()) + "ul"; break;
        case NANONumber::Kind::Float: out += std::to_string(n->floatValue()) + "f"; break;
        case NANONumber::Kind::Double: out += std::to_string(n->doubleValue()) + "d"; break;
      }
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      out += "\"" + *s + "\"";
    } else if (const auto* d = std::get_if<platform::Data>(&v)) {
      out += "<" + toHex(*d) + ">";
    } else if (const auto* m = std::get_if<NANOMessageBase>(&v)) {
      auto bytes = m->protoBuffer();
      out += std::string(m->messageID()) + "{" + (bytes ? toHex(*bytes) : "?") + "}";
    } else {
      out += "null";
    }
  }
  return out;
}

inline std::string describe(const std::optional<NANOArray>& values) {
  return values ? describe(*values) : std::string("nil");
}

template <class M>
std::string encodedHex(const M& message) {
  auto bytes = message.protoBuffer();
  return bytes ? toHex(*bytes) : std::string("<encode failed>");
}

}  // namespace prototest
