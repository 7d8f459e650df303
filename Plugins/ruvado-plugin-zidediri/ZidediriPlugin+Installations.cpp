// The installation identity: its id (also the messaging getId action), a
// fresh auth token, deletion, and the notice that tells the page the id
// changed. The id goes into the page's script as a JSON string literal,
// never spliced in raw.

#include <mutex>

#include "Plugins/ruvado-plugin-zidediri/ZidediriPlugin.h"
#include "RuvadoLib/Classes/Public/RVDCommandDelegate.h"
#include "platform/services/VOVInstallations.h"

using services::VOVInstallations;

namespace {

// The id the page was told last; empty in every new process, so that the
// first change notice always reaches the page.
struct NoticeState {
  // Guards the id below, which completions may read and write from different threads.
  std::mutex mutex;
  std::string currentInstallationId;
};

NoticeState& noticeState() {
  static NoticeState state;
  return state;
}

}  // namespace

// Forgets the last id told, so the next notice reaches the page even if the id is the same as
// before.
void ZidediriPlugin::resetInstallationStateForTesting() {
  std::lock_guard lock(noticeState().mutex);
  noticeState().currentInstallationId.clear();
}

void ZidediriPlugin::observeInstallationIDChanges() {
  // The observer is kept in a member of the plugin, so a strong pointer in its callback could keep
  // the plugin alive for as long as it observes.
  std::weak_ptr<ZidediriPlugin> weakPlugin = self();
  installationIDObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      services::VOVInstallationIDDidChangeNotification, nullptr, [weakPlugin](const platform::Notification&) {
        if (auto plugin = weakPlugin.lock()) plugin->sendNewInstallationId();
      });
}

void ZidediriPlugin::getInstallationId(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    VOVInstallations::installations()->installationIDWithCompletion(
        [plugin = self(), command](std::optional<std::string> id, std::optional<platform::Error> error) {
          // The fallback text only fills the string parameter when there is no id. A failure is
          // carried by the error passed beside it.
          plugin->handleStringResultWithPotentialError(error, command, id.value_or(""));
        });
  });
}

void ZidediriPlugin::getId(const RVDInvokedUrlCommand& command) { getInstallationId(command); }

void ZidediriPlugin::getInstallationToken(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    VOVInstallations::installations()->authTokenForcingRefresh(
        true, [plugin = self(), command](std::optional<services::VOVInstallationsAuthTokenResult> result,
                                         std::optional<platform::Error> error) {
          plugin->handleStringResultWithPotentialError(error, command, result ? result->authToken : "");
        });
  });
}

void ZidediriPlugin::deleteInstallationId(const RVDInvokedUrlCommand& command) {
  inBackground(command, [this, command] {
    VOVInstallations::installations()->deleteWithCompletion(
        [plugin = self(), command](std::optional<platform::Error> error) {
          plugin->handleEmptyResultWithPotentialError(error, command);
        });
  });
}

// Runs on a notification and not on a page action, so there is no callback id to answer. Errors go
// to the handlers without context, and without a command delegate nothing is done.
void ZidediriPlugin::sendNewInstallationId() {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->runInBackground([plugin = self()] {
    try {
      VOVInstallations::installations()->installationIDWithCompletion(
          [plugin](std::optional<std::string> id, std::optional<platform::Error> error) {
            if (error || !id) {
              if (error) plugin->handlePluginErrorWithoutContext(*error);
              return;
            }
            {
              // Compare and store happen under one lock, so two notices for the same id that
              // arrive together run the script once. After "a", another "a" stops here, while "b"
              // is stored and sent on. The lock ends before the script is run.
              std::lock_guard lock(noticeState().mutex);
              if (*id == noticeState().currentInstallationId) return;
              noticeState().currentInstallationId = *id;
            }
            // The plugin may have been replaced while the id was being fetched, so the current
            // instance is preferred. The one that started the request serves when there is none.
            auto target = ZidediriPlugin::zidediriPlugin();
            if (!target) target = plugin;
            target->executeGlobalJavascript("ZidediriPlugin._onInstallationIdChangeCallback(" +
                                            javascriptStringLiteral(*id) + ")");
          });
    } catch (const std::exception& e) {
      plugin->handlePluginExceptionWithoutContext(e);
    }
  });
}
