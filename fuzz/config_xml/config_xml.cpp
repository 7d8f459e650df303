// config.xml of a bundle: any text through the parser the shell starts with.

#include "RuvadoLib/Classes/Public/RVDConfigParser.h"
#include "fuzz/FuzzTarget.h"

RUVADO_FUZZ_TARGET(config_xml) {
  RVDConfigParser parser;
  if (parser.parse(std::string(ruvado_fuzz::text(data, size)))) {
    // What the shell reads of a parsed file.
    (void)parser.featureName();
    for (const auto& [name, className] : parser.pluginsDict()) (void)className;
    (void)parser.settings().size();
    (void)parser.startPage();
  }
  return 0;
}
