#pragma once
// The core plugin that decides every navigation of the web view from the
// allow-navigation and allow-intent entries of config.xml: a URL on the
// navigation list loads in the web view, one on the intent list only is
// handed to the system, anything else is refused with a log line.

#include "RuvadoLib/Classes/Private/RVDPrivate.h"

#include <memory>
#include <string>
#include <vector>

#include "RuvadoLib/Classes/Public/RVDAllowList.h"
#include "RuvadoLib/Classes/Public/RVDPlugin.h"
#include "RuvadoLib/Classes/Public/RVDPluginHooks.h"
#include "RuvadoLib/Classes/Public/RVDXMLParser.h"

enum class RVDNavigationFilterValue : int { OpenExternally = 0, LoadInWebView = 1, Refuse = 2 };

class RVDIntentAndNavigationFilter : public RVDPlugin,
                                     public RVDXMLParserDelegate,
                                     public RVDNavigationOverriding {
 public:
  // Reads config.xml again, through the view controller, for the two lists.
  void pluginInitialize() override;

  void parserDidStartDocument(RVDXMLParser& parser) override;
  void parserDidStartElement(RVDXMLParser& parser, const std::string& elementName,
                             const Attributes& attributes) override;
  void parserDidEndDocument(RVDXMLParser& parser) override;
  void parserParseErrorOccurred(RVDXMLParser& parser, const platform::Error& error) override;

  RVDNavigationFilterValue filterUrl(const std::string& url) const;
  bool shouldOverrideLoadWithRequest(const platform::webkit::URLRequest& request,
                                     platform::webkit::NavigationType navigationType) override;

  // A missing list covers nothing.
  static RVDNavigationFilterValue filterUrl(const std::string& url, const RVDAllowList* allowIntentsList,
                                            const RVDAllowList* navigationsAllowList);
  static bool shouldOverrideLoadWithRequest(const platform::webkit::URLRequest& request,
                                            platform::webkit::NavigationType navigationType,
                                            RVDNavigationFilterValue filterValue);
  static bool shouldOpenURLRequest(const platform::webkit::URLRequest& request,
                                   platform::webkit::NavigationType navigationType);

  const std::vector<std::string>& allowIntents() const { return allowIntents_; }
  const std::vector<std::string>& allowNavigations() const { return allowNavigations_; }
  // Built when config.xml was read to its end; nullptr before.
  const RVDAllowList* allowIntentsList() const { return allowIntentsList_.get(); }
  const RVDAllowList* allowNavigationsList() const { return allowNavigationsList_.get(); }

 private:
  std::vector<std::string> allowIntents_;
  std::vector<std::string> allowNavigations_;
  std::unique_ptr<RVDAllowList> allowIntentsList_;
  std::unique_ptr<RVDAllowList> allowNavigationsList_;
};
