// The application entry. The web shell is not built yet: until it is, the
// executable reads its options, says what it would run, and exits.

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/foundation/Log.h"

int main(int argc, char** argv) {
  std::string bundle = "app/bundle";
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--bundle") == 0 && hasValue) {
      bundle = argv[++i];
    } else if ((std::strcmp(argv[i], "--data") == 0 || std::strcmp(argv[i], "--exit-after") == 0) &&
               hasValue) {
      ++i;
    } else {
      platform::logf("usage: %s [--bundle DIR] [--data DIR] [--exit-after SECONDS]", argv[0]);
      return EXIT_FAILURE;
    }
  }
  platform::logf("Ruvado: the web shell is not built yet; bundle %s was not opened.", bundle.c_str());
  return EXIT_SUCCESS;
}
