#pragma once
// A statement of a loaded program: a command (by its opcode, written as a
// decimal string) or a call of a function by name, with its argument
// statements and literals. Statements are immutable once loaded; the
// command is resolved against the opcode table at load time.

#include <span>
#include <string>
#include <string_view>

#include "measurement/script/VAZPValue.h"

namespace measurement {

class VAZPScope;

using VAZPCommandHandler = VAZPValue (*)(VAZPContext& cx, VAZPArgs arguments, VAZPScope* scope);

// How a command's argument statements reach its handler.
enum class VAZPArgumentStyle {
  Eager,        // all evaluated first, in order; the handler checks the count
  EagerPair,    // exactly two (error 9 before anything runs), then evaluated
  Unevaluated,  // handed over as statements; the handler evaluates them
};

// One row of the opcode table. Rows without a handler are opcodes that no
// command implements: a statement carrying one calls a function of that name.
struct VAZPOpcode {
  int code;
  const char* name;
  VAZPArgumentStyle style;
  VAZPCommandHandler handler;
};

// The whole table, in opcode order.
std::span<const VAZPOpcode> VAZPOpcodes();
// The implemented command of a statement name ("0" ... "66"), else nullptr.
const VAZPOpcode* VAZPCommandForFunctionName(std::u16string_view functionName);
// A row by its command name ("Add", "If", "Do" ...), else nullptr.
const VAZPOpcode* VAZPOpcodeNamed(std::string_view name);

class VAZPStatement {
 public:
  VAZPStatement(std::u16string functionName, VAZPValues arguments)
      : functionName_(std::move(functionName)),
        arguments_(std::move(arguments)),
        command_(VAZPCommandForFunctionName(functionName_)) {}

  const std::u16string& functionName() const { return functionName_; }
  const VAZPValues& arguments() const { return arguments_; }
  const VAZPOpcode* command() const { return command_; }

 private:
  std::u16string functionName_;
  VAZPValues arguments_;
  const VAZPOpcode* command_;
};

}  // namespace measurement
