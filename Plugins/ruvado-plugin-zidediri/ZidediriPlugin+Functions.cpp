// Calling a callable function of the service host by name with the page's
// data; the answer is the function's result data, whatever its kind.

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "Plugins/ruvado-plugin-zidediri/ZidediriPluginArguments.h"
#include "platform/services/VOVFunctions.h"

using zidediri::positionalArgument;
using zidediri::stringValueOf;

void ZidediriPlugin::functionsHttpsCallable(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    const std::string name = stringValueOf(positionalArgument(command, 0), "The function name");
    // Refers into the lambda's own copy of the command, so it stays valid until the call has been
    // handed over.
    const platform::Value& data = positionalArgument(command, 1);
    auto callable = services::VOVFunctions::functions()->HTTPSCallableWithName(name);
    // A weak pointer, so a call in progress does not keep the plugin alive. If the plugin is gone
    // when the answer comes, the answer is dropped.
    std::weak_ptr<ZidediriPlugin> weakPlugin = self();
    callable->callWithObject(data, [weakPlugin, command](std::optional<services::VOVHTTPSCallableResult> result,
                                                         std::optional<platform::Error> error) {
      auto plugin = weakPlugin.lock();
      if (!plugin) return;
      // An answer with neither a result nor an error also counts as failed, and gets an error with
      // the unknown code so that the page still hears something.
      if (error || !result) {
        plugin->sendPluginErrorWithError(
            error ? *error : platform::Error{services::kVOVFunctionsErrorDomain, services::VOVFunctionsErrorCodeUnknown,
                                             "The function answered nothing", ""},
            command);
        return;
      }
      // Built straight from the value, so text, numbers, lists and objects all go through this one
      // path.
      plugin->send(RVDPluginResult(RVDCommandStatus_OK, result->data), command.callbackId());
    });
  });
}
